// Runs the built velko-tool's scramble command: the secret on standard
// input goes into the settings file in the form the login script reads,
// and nowhere else.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/settings/Secrets.h"
#include "platform/settings/Settings.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

namespace {

namespace fs = std::filesystem;
namespace cfg = velko::settings;
using testing::HasSubstr;

using Result = velko::test::ToolRun;

fs::path ConfigFolder() {
  return fs::path(std::getenv("XDG_CONFIG_HOME"));
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// velko-tool with `input` on its standard input.
Result Scramble(const std::vector<std::string>& words, const std::string& input) {
  return velko::test::RunTool(VELKO_TOOL_PATH, words, {.input = input});
}

// The clear text of a stored secret.
std::string Unscrambled(const cfg::Settings& s, std::string_view name) {
  auto bytes = cfg::FromHex(s.Get(name));
  if (!bytes) return "(not hexadecimal)";
  cfg::ScrambleBytes(bytes->data(), bytes->size(), s.Get(cfg::kNetworkScramblingKey));
  return std::string(bytes->begin(), bytes->end());
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

const char kSettings[] =
    "# the deployment\n"
    "NetworkScramblingKey=kqjvmtaz\n"
    "NetworkUserId=00\n"
    "DefaultDialNumber=555-0199\n";

}  // namespace

TEST(ToolScramble, WritesTheSecretsScrambledAndKeepsEverythingElse) {
  const fs::path file = ConfigFolder() / "velko.conf";
  std::ofstream(file) << kSettings;
  ::chmod(file.c_str(), 0600);
  Result id = Scramble({"scramble", "NetworkUserId", file.string()}, "QX7vM2PA\r\n");
  EXPECT_EQ(id.status, 0) << id.err;
  EXPECT_EQ(id.out, "NetworkUserId written to " + file.string() + ", scrambled\n");
  EXPECT_EQ(id.err, "");
  // The programs' own file when none is named.
  ::setenv("VELKO_SETTINGS", file.c_str(), 1);
  Result pw = Scramble({"scramble", "NetworkPassword"}, "hqxTr9\nand more that is no secret");
  ::unsetenv("VELKO_SETTINGS");
  EXPECT_EQ(pw.status, 0) << pw.err;

  const std::string text = Slurp(file);
  EXPECT_THAT(text, testing::StartsWith("# the deployment\nNetworkScramblingKey=kqjvmtaz\n"
                                        "NetworkUserId="));
  EXPECT_THAT(text, HasSubstr("\nDefaultDialNumber=555-0199\nNetworkPassword="));
  for (const std::string& output : {text, id.out, id.err, pw.out, pw.err}) {
    EXPECT_THAT(output, testing::Not(HasSubstr("QX7vM2PA")));
    EXPECT_THAT(output, testing::Not(HasSubstr("hqxTr9")));
  }
  auto s = cfg::Settings::ReadFile(file.string());
  ASSERT_TRUE(s);
  EXPECT_EQ(Unscrambled(*s, cfg::kNetworkUserId), "QX7vM2PA");
  EXPECT_EQ(Unscrambled(*s, cfg::kNetworkPassword), "hqxTr9");
  // The 'v' equal to its key character is a zero byte of the stored form.
  EXPECT_EQ(s->Get(cfg::kNetworkUserId).substr(6, 2), "00");
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(ToolScramble, WarnsWhenOthersCanReadTheFile) {
  const fs::path file = ConfigFolder() / "shared.conf";
  std::ofstream(file) << kSettings;
  ::chmod(file.c_str(), 0644);
  Result r = Scramble({"scramble", "NetworkPassword", file.string()}, "hqxTr9\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "velko-tool scramble: warning: other users can read " + file.string() + "\n");
  EXPECT_EQ(ModeOf(file), 0644u) << "the maker's choice stays";
}

TEST(ToolScramble, RefusesAndLeavesTheFileAsItWas) {
  const fs::path file = ConfigFolder() / "velko.conf";
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::string settings;
    int status;
    const char* message;
  } rows[] = {
      {"no key in the file",
       {"scramble", "NetworkUserId", file.string()},
       "QX7vM2PA\n",
       "NetworkUserId=00\n",
       1,
       "sets no NetworkScramblingKey"},
      {"another setting",
       {"scramble", "NetworkScramblingKey", file.string()},
       "x\n",
       kSettings,
       2,
       "NAME is NetworkUserId or NetworkPassword"},
      {"nothing on standard input",
       {"scramble", "NetworkUserId", file.string()},
       "",
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"an empty line",
       {"scramble", "NetworkUserId", file.string()},
       "\nQX7vM2PA\n",
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"a control character",
       {"scramble", "NetworkUserId", file.string()},
       "QX7\tM2PA\n",
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"too long",
       {"scramble", "NetworkUserId", file.string()},
       std::string(256, 'A'),
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"no such file",
       {"scramble", "NetworkUserId", (ConfigFolder() / "none.conf").string()},
       "x\n",
       kSettings,
       1,
       "none.conf"},
      {"no file at all",
       {"scramble", "NetworkUserId"},
       "x\n",
       kSettings,
       1,
       "no settings file found"},
      {"the secret as a word",
       {"scramble", "NetworkUserId", file.string(), "QX7vM2PA"},
       "",
       kSettings,
       2,
       "usage: velko-tool scramble NAME [FILE]"},
  };
  for (const Row& row : rows) {
    std::ofstream(file, std::ios::trunc) << row.settings;
    Result r = Scramble(row.words, row.input);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(row.message)) << row.name;
    EXPECT_EQ(Slurp(file), row.settings) << row.name;
  }
}
