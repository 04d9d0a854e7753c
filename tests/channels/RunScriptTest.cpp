// scripts/with-service.sh, with which scripts/run.sh starts the wizard:
// run as run.sh runs it, with register-once in the wizard's place, on a
// machine whose user has a settings file of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/net/Net.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"
#include "tests/support/SourceDir.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using ScriptRun = velko::test::ToolRun;

// A script run by bash, as run.sh runs it; at most 100 seconds.
ScriptRun RunScriptAt(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> words = {script};
  words.insert(words.end(), args.begin(), args.end());
  return velko::test::RunTool("/bin/bash", words, {.limitMs = 100000});
}

ScriptRun RunScript(const std::vector<std::string>& args) {
  return RunScriptAt(velko::test::SourceDir() + "/scripts/with-service.sh", args);
}

std::string LineAfter(const std::string& text, const std::string& start) {
  const size_t at = text.find(start);
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at);
  return text.substr(at + start.size(), end == std::string::npos ? end : end - at - start.size());
}

class WithServiceScript : public velko::test::HomeTestWithParam<bool> {};

TEST_P(WithServiceScript, ARegistrationReachesTheServiceItStartedWhichEndsWithTheProgram) {
  const bool emulator = GetParam();
  const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Ravencroft";
  fs::create_directories(config);
  // The user's own numbers: the wizard dials this toll-free number, so the
  // run's route must be made from it.
  const std::string userSettings =
      "# mine\nTollFreeNumber=1-800-555-0111\nOrderTelephoneNumber=1-800-555-0999";
  std::ofstream(config / "velko.conf") << userSettings;

  std::vector<std::string> args;
  if (emulator) args.push_back("--modem-emulator");
  args.push_back(VELKO_BUILD_TREE);
  args.push_back(VELKO_REGISTER_ONCE);
  const ScriptRun run = RunScript(args);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(LineAfter(run.out, "number "), "1-800-555-0111");
  EXPECT_NE(run.out.find("\nregistered\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("status Connection"), std::string::npos) << run.out;

  // The settings of the run held the user's values and lived for the run
  // only; the user's file is as it was.
  const std::string settings = LineAfter(run.out, "settings ");
  ASSERT_FALSE(settings.empty());
  EXPECT_NE(settings, (config / "velko.conf").string());
  EXPECT_FALSE(fs::exists(settings)) << "the run's folder is removed";
  EXPECT_EQ(Slurp(config / "velko.conf"), userSettings);

  // The service stored the registration below the user's data folder and
  // stopped when the program ended.
  EXPECT_NE(run.err.find("velko-service: stopped"), std::string::npos) << run.err;
  const fs::path store = fs::path(std::getenv("XDG_DATA_HOME")) / "Ravencroft/registrations.sqlite";
  std::string error;
  auto opened = velko::service::OpenStore(store, velko::service::StoreOpen::kExisting, &error);
  ASSERT_NE(opened, nullptr) << error;
  std::vector<velko::service::Registration> all;
  opened->ForEach(
      true,
      [&](const velko::service::Registration& r) {
        all.push_back(r);
        return true;
      },
      &error);
  ASSERT_EQ(all.size(), 1u) << run.err;
  EXPECT_EQ(all[0].recordType, "Register");
  EXPECT_EQ(all[0].outcome, velko::service::kOutcomeCompleted);
  bool ada = false;
  for (const auto& r : all[0].fields) ada = ada || (r.tag == "FNAM" && r.value == "Ada");
  EXPECT_TRUE(ada);
}

// A maker trying their own replies names the folder in the settings; what
// another try left there (a route to a port that is gone, a modem device,
// another way into the service) takes nothing of the run's call.
TEST_P(WithServiceScript, TheMakersOwnScriptsAnswerAndLeftoverLinesTakeNothing) {
  const bool emulator = GetParam();
  const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Ravencroft";
  fs::create_directories(config);
  const fs::path replies = fs::path(std::getenv("HOME")) / "my replies";
  fs::create_directories(replies);
  std::ofstream(replies / "maker.reply")
      << "# The maker's own thanks\nTXTL ____ 300 20 16 230 0 \"Maker here, thanks {FNAM}.\"\n";
  const int gone = velko::net::FreeLoopbackPort();
  ASSERT_NE(gone, 0);
  std::string userSettings = "TollFreeNumber=1-800-555-0111\n";
  userSettings += "Service.Scripts=" + replies.string() + "\n";
  userSettings += "  Telephony.Route.18005550111 = 127.0.0.1:" + std::to_string(gone) + "\n";
  userSettings += "Telephony.ModemDevice=" + (replies / "no-such-modem").string() + "\n";
  userSettings += "Service.Serial=" + (replies / "no-such-line").string() + "\n";
  std::ofstream(config / "velko.conf") << userSettings;

  std::vector<std::string> args;
  if (emulator) args.push_back("--modem-emulator");
  args.push_back(VELKO_BUILD_TREE);
  args.push_back(VELKO_REGISTER_ONCE);
  const ScriptRun run = RunScript(args);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nregistered\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(Slurp(config / "velko.conf"), userSettings);

  // The run says where each came from.
  EXPECT_NE(run.err.find("  scripts " + replies.string() + ", from your settings file " +
                         (config / "velko.conf").string() + " (Service.Scripts)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("  store SQLite " + std::string(std::getenv("XDG_DATA_HOME")) +
                         "/Ravencroft/registrations.sqlite, from the built-in default\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(emulator ? "  route every number through the modem emulator on "
                                  : "  route 1-800-555-0111 and "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("  set aside from your settings for this run: Service.Serial, "
                         "Telephony.ModemDevice, Telephony.Route.18005550111\n"),
            std::string::npos)
      << run.err;

  // The maker's script answered the call.
  const fs::path store = fs::path(std::getenv("XDG_DATA_HOME")) / "Ravencroft/registrations.sqlite";
  std::string error;
  auto opened = velko::service::OpenStore(store, velko::service::StoreOpen::kExisting, &error);
  ASSERT_NE(opened, nullptr) << error;
  std::vector<velko::service::Registration> all;
  opened->ForEach(
      true,
      [&](const velko::service::Registration& r) {
        all.push_back(r);
        return true;
      },
      &error);
  ASSERT_EQ(all.size(), 1u) << run.err;
  EXPECT_EQ(all[0].outcome, velko::service::kOutcomeCompleted);
  EXPECT_EQ(all[0].replyScript, "maker.reply");
  EXPECT_NE(all[0].reply.find("Maker here, thanks Ada."), std::string::npos);
}

TEST(WithServiceScriptHelp, SaysTheOrderOfPrecedence) {
  for (const char* script : {"/scripts/with-service.sh", "/scripts/run.sh"}) {
    const std::string path = velko::test::SourceDir() + script;
    const ScriptRun run = RunScriptAt(path, {"--help"});
    EXPECT_EQ(run.status, 0) << script << run.err;
    for (const char* line : {"Where things come from, the first that gives one wins:",
                             "  reply scripts   --scripts; Service.Scripts in your settings file;",
                             "  store           --store; Service.Store in your settings file;",
                             "  the call        this run's lines, always:"}) {
      EXPECT_NE(run.out.find(line), std::string::npos) << script << ": " << line << "\n" << run.out;
    }
    const ScriptRun bad = RunScriptAt(path, {"--bogus"});
    EXPECT_EQ(bad.status, 2) << script;
    EXPECT_NE(bad.err.find("unknown option --bogus (see --help)"), std::string::npos)
        << script << bad.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, WithServiceScript, testing::Values(false, true),
                         [](const auto& row) { return row.param ? "ModemEmulator" : "TcpRoute"; });

}  // namespace
