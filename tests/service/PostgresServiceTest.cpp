// velko-service and velko-tool on a PostgreSQL store, as a maker with many
// service processes runs them: a private server (started once for this
// program), the password in the settings file or in a password file and
// never on a command line or in a log, several services on one port
// sharing one database, calls made by velko-load's callers (written from
// the wire format) and every registration read back once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/net/Net.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ServiceSupport.h"
#include "tools/velko-load/Crowd.h"
#include "tools/velko-load/Wire.h"

namespace fs = std::filesystem;
using velko::service::Registration;
using velko::test::PostgresEnvironment;
using velko::test::PostgresServer;
using velko::test::ServiceProcess;

namespace {

[[maybe_unused]] ::testing::Environment* const kPrivateServer =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

// A settings file of mode `mode` with these lines.
std::string Settings(const std::string& name, const std::string& lines, mode_t mode = 0600) {
  const std::string path = Temp(name);
  std::ofstream(path) << lines;
  ::chmod(path.c_str(), mode);
  return path;
}

// `calls` registrations from callers named "<name> N", `concurrent` at
// once; the results in call order.
std::vector<velko::load::CallResult> Call(int port, int calls, int concurrent,
                                          const std::string& name) {
  velko::load::CrowdOptions crowd;
  crowd.targets = {{"127.0.0.1", port}};
  crowd.calls = calls;
  crowd.concurrent = concurrent;
  crowd.callTimeoutMs = 30000;
  crowd.plan = [name](int index) {
    velko::load::CallPlan plan;
    plan.packets = velko::load::RegistrationPackets(
        velko::load::SampleRegistration("Ada", name + " " + std::to_string(index)));
    return plan;
  };
  return velko::load::RunCrowd(crowd).calls;
}

// Every registration of the store, by last name.
std::map<std::string, std::vector<Registration>> ByLastName(const std::string& address) {
  std::map<std::string, std::vector<Registration>> out;
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kExisting, &error);
  EXPECT_TRUE(store) << error;
  if (!store) return out;
  EXPECT_TRUE(store->ForEach(
      true,
      [&](const Registration& r) {
        for (const auto& f : r.fields) {
          if (f.tag == "LNAM") out[f.value].push_back(r);
        }
        return true;
      },
      &error))
      << error;
  return out;
}

class PostgresServiceTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    server_ = PostgresEnvironment::Server();
    ASSERT_TRUE(server_) << PostgresEnvironment::StartError();
    database_ = velko::test::FreshPostgresDatabase();
    ASSERT_FALSE(database_.empty());
    passfile_ = Temp("pgpass-" + database_);
    std::string error;
    ASSERT_TRUE(server_->WritePasswordFile(passfile_, &error)) << error;
  }
  // The address without a password, which the password file answers.
  std::string Address() const { return server_->Address(database_) + "?passfile=" + passfile_; }

  PostgresServer* server_ = nullptr;
  std::string database_;
  std::string passfile_;
};

TEST_F(PostgresServiceTest, StoresEveryCallWithThePasswordFromTheSettingsFile) {
  const std::string settings =
      Settings("velko.conf", "Service.Store=" + server_->AddressWithPassword(database_) + "\n");
  ServiceProcess service({"--listen", "127.0.0.1:0", "--max-sessions", "40"},
                         {"VELKO_SETTINGS=" + settings});
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  const auto calls = Call(port, 30, 30, "Lovelace");
  for (const auto& c : calls) EXPECT_TRUE(c.completed) << c.failure;
  ASSERT_TRUE(service.WaitForCount(": completed, registration ", 30, 10000)) << service.Log();

  const auto stored = ByLastName(server_->AddressWithPassword(database_));
  ASSERT_EQ(stored.size(), 30u);
  const auto sent = velko::load::SampleRegistration("Ada", "Lovelace 7");
  const Registration& r = stored.at("Lovelace 7").at(0);
  ASSERT_EQ(r.fields.size(), sent.fields.size());
  for (std::size_t i = 0; i < sent.fields.size(); ++i) {
    EXPECT_EQ(r.fields[i].tag, sent.fields[i].tag);
    EXPECT_EQ(r.fields[i].value, sent.fields[i].value);
  }
  EXPECT_EQ(r.productRecords.size(), sent.product.size());
  EXPECT_EQ(r.outcome, "completed");
  EXPECT_EQ(r.reply, calls[7].reply);
  EXPECT_NE(r.reply.find("Thank you, Ada."), std::string::npos) << "the shipped order offer";
  for (const auto& [name, copies] : stored) EXPECT_EQ(copies.size(), 1u) << name;

  EXPECT_NE(service.Log().find("registrations kept in PostgreSQL velko@127.0.0.1:" +
                               std::to_string(server_->Port()) + "/" + database_ + "\n"),
            std::string::npos)
      << service.Log();
  EXPECT_EQ(service.Log().find(server_->Password()), std::string::npos) << "the log shows it";
  EXPECT_EQ(service.Log().find("other users may read it"), std::string::npos) << service.Log();

  // The same file open to others: the service starts, and says so.
  ::chmod(settings.c_str(), 0644);
  ServiceProcess warned({"--listen", "127.0.0.1:0"}, {"VELKO_SETTINGS=" + settings});
  ASSERT_NE(warned.Port(), 0) << warned.Log();
  EXPECT_NE(warned.Log().find("velko-service: the settings file " + settings +
                              " holds the store's password and other users may read it (mode "
                              "0644): make it 0600\n"),
            std::string::npos)
      << warned.Log();
  EXPECT_EQ(warned.Log().find(server_->Password()), std::string::npos);
}

TEST_F(PostgresServiceTest, APasswordFileOpenToOthersIsNotUsedAndThePasswordNeverShows) {
  // Mode 0600: libpq reads it.
  {
    ServiceProcess service({"--listen", "127.0.0.1:0", "--store", Address()},
                           {"VELKO_SETTINGS=" + Settings("empty.conf", "")});
    const int port = service.Port();
    ASSERT_NE(port, 0) << service.Log();
    const auto calls = Call(port, 1, 1, "Hopper");
    ASSERT_TRUE(calls[0].completed) << calls[0].failure;
  }
  // Readable by others: libpq leaves it unread, so the service cannot log
  // in and does not start.
  ::chmod(passfile_.c_str(), 0644);
  ServiceProcess open({"--listen", "127.0.0.1:0", "--store", Address()},
                      {"VELKO_SETTINGS=" + Settings("empty.conf", "")});
  EXPECT_EQ(open.Wait(15000), 1) << open.Log();
  EXPECT_NE(open.Log().find("not started: cannot connect to the PostgreSQL store: "),
            std::string::npos)
      << open.Log();
  EXPECT_EQ(open.Log().find(server_->Password()), std::string::npos) << open.Log();

  // On the command line a password is refused before anything starts.
  ServiceProcess told(
      {"--listen", "127.0.0.1:0", "--store", server_->AddressWithPassword(database_)},
      {"VELKO_SETTINGS=" + Settings("empty.conf", "")});
  EXPECT_EQ(told.Wait(5000), 2);
  EXPECT_NE(told.Log().find("--store carries a password, which every user can read in the "
                            "process list"),
            std::string::npos)
      << told.Log();
  EXPECT_EQ(told.Log().find(server_->Password()), std::string::npos) << told.Log();
}

// Several processes behind one address: one port shared with
// --reuse-port, one database; every call is stored once, and both
// processes took calls.
TEST_F(PostgresServiceTest, ServicesSharingOnePortAndOneDatabaseStoreEveryCallOnce) {
  const int port = velko::net::FreeLoopbackPort();
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  const std::string settings = Settings("shared.conf", "Service.Store=" + Address() + "\n");
  ServiceProcess first({"--listen", listen, "--reuse-port"}, {"VELKO_SETTINGS=" + settings});
  ServiceProcess second({"--listen", listen, "--reuse-port"}, {"VELKO_SETTINGS=" + settings});
  ASSERT_EQ(first.Port(), port) << first.Log();
  ASSERT_EQ(second.Port(), port) << second.Log();
  const auto calls = Call(port, 40, 40, "Shared");
  for (const auto& c : calls) EXPECT_TRUE(c.completed) << c.failure;
  ASSERT_TRUE(first.WaitForLog(": completed, registration ", 10000)) << "no call reached it";
  ASSERT_TRUE(second.WaitForLog(": completed, registration ", 10000)) << "no call reached it";

  const auto stored = ByLastName(Address());
  EXPECT_EQ(stored.size(), 40u);
  for (const auto& [name, copies] : stored) EXPECT_EQ(copies.size(), 1u) << name;

  // Without --reuse-port a second service on a taken port does not start.
  ServiceProcess third({"--listen", listen}, {"VELKO_SETTINGS=" + settings});
  EXPECT_EQ(third.Wait(15000), 1);
  EXPECT_NE(third.Log().find("cannot listen on " + listen), std::string::npos) << third.Log();
}

TEST_F(PostgresServiceTest, TheToolListsWhatTheServiceStored) {
  {
    ServiceProcess service({"--listen", "127.0.0.1:0", "--store", Address()},
                           {"VELKO_SETTINGS=" + Settings("empty.conf", "")});
    const int port = service.Port();
    ASSERT_NE(port, 0) << service.Log();
    const auto calls = Call(port, 2, 2, "Listed");
    ASSERT_TRUE(calls[0].completed && calls[1].completed);
    ASSERT_TRUE(service.WaitForCount(": completed, registration ", 2, 10000)) << service.Log();
  }
  const std::string out = Temp("list.txt");
  const std::string command = std::string(VELKO_TOOL) + " registrations --store '" + Address() +
                              "' list > " + out + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("ID  RECEIVED (UTC)  ", 0), 0u) << "the header row";
  lines.erase(lines.begin());
  // The two calls ran at once: either may have been stored first.
  const bool firstIsZero = lines[0].find("Ada Listed 0") != std::string::npos;
  const std::string& zero = firstIsZero ? lines[0] : lines[1];
  const std::string& one = firstIsZero ? lines[1] : lines[0];
  EXPECT_NE(zero.find("  Register  KVRA  Ada Listed 0  completed"), std::string::npos) << zero;
  EXPECT_NE(one.find("  Register  KVRA  Ada Listed 1  completed"), std::string::npos) << one;

  const std::string shown = Temp("show.txt");
  const std::string show = std::string(VELKO_TOOL) + " registrations --store '" + Address() +
                           "' show " + one.substr(0, one.find(' ')) + " > " + shown;
  ASSERT_EQ(std::system(show.c_str()), 0);
  std::ifstream shownIn(shown);
  const std::string text((std::istreambuf_iterator<char>(shownIn)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("  LNAM  Listed 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  PRNM  Stonewarden Special Edition\n"), std::string::npos) << text;
}

}  // namespace

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// velko-tool with `args` on the settings file `settings`.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& settings) {
  const std::string out = Temp("tool.out"), err = Temp("tool.err");
  std::string command = "VELKO_SETTINGS='" + settings + "' '" VELKO_TOOL "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " > '" + out + "' 2> '" + err + "'";
  const int status = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(out), e(err);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

}  // namespace

// libpq's keyword form is a PostgreSQL address, not a file name: with a
// password it is refused on the command line of the service and of the
// tool, like the URI form; without one, or from the settings file, it is
// the store. No log, output or file name ever holds the password.
TEST_F(PostgresServiceTest, TheKeywordFormIsAPostgresAddressAndNoPasswordEverShows) {
  const std::string password = server_->Password();
  const std::string port = std::to_string(server_->Port());
  const std::string keywords = "host=127.0.0.1 port=" + port + " user=velko dbname=" + database_;
  const std::string empty = Settings("empty.conf", "");
  for (const std::string& address :
       {keywords + " password=" + password, server_->AddressWithPassword(database_)}) {
    SCOPED_TRACE(address.substr(0, 10));
    ServiceProcess told({"--listen", "127.0.0.1:0", "--store", address},
                        {"VELKO_SETTINGS=" + empty});
    EXPECT_EQ(told.Wait(5000), 2) << told.Log();
    EXPECT_EQ(velko::test::Messages(told.Log()),
              "velko-service: " + std::string(velko::service::kPasswordOnCommandLine) + "\n");
    const ToolRun tool = RunTool({"registrations", "--store", address, "list"}, empty);
    EXPECT_EQ(tool.status, 2);
    EXPECT_EQ(tool.err, "velko-tool registrations: " +
                            std::string(velko::service::kPasswordOnCommandLine) + "\n");
  }

  // Mistyped, the address is no file name either.
  const std::string mistyped = "postgresql//velko:" + password + "@127.0.0.1:" + port + "/x";
  ServiceProcess typo({"--listen", "127.0.0.1:0", "--store", mistyped},
                      {"VELKO_SETTINGS=" + empty});
  EXPECT_EQ(typo.Wait(5000), 1) << typo.Log();
  EXPECT_NE(
      typo.Log().find("not started: the store address postgresql//velko:***@127.0.0.1:" + port +
                      "/x holds a password, and is no PostgreSQL address: a file of "
                      "that name is not made\n"),
      std::string::npos)
      << typo.Log();
  EXPECT_EQ(typo.Log().find(password), std::string::npos);

  // The password file answers for the address without one.
  {
    ServiceProcess service(
        {"--listen", "127.0.0.1:0", "--store", keywords + " passfile=" + passfile_},
        {"VELKO_SETTINGS=" + empty});
    const int listening = service.Port();
    ASSERT_NE(listening, 0) << service.Log();
    EXPECT_NE(service.Log().find("registrations kept in PostgreSQL velko@127.0.0.1:" + port + "/" +
                                 database_ + "\n"),
              std::string::npos)
        << service.Log();
    const auto calls = Call(listening, 1, 1, "Keyword");
    ASSERT_TRUE(calls[0].completed) << calls[0].failure;
  }

  // From the settings file, password and all, in either form; whatever
  // shows the setting shows *** in its place.
  const struct {
    std::string address, shown;
  } forms[] = {
      {keywords + " password=" + password, keywords + " password=***"},
      {server_->AddressWithPassword(database_),
       "postgresql://velko:***@127.0.0.1:" + port + "/" + database_},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.shown);
    const std::string settings = Settings("store.conf", "Service.Store=" + form.address + "\n");
    ServiceProcess service({"--listen", "127.0.0.1:0"}, {"VELKO_SETTINGS=" + settings});
    ASSERT_NE(service.Port(), 0) << service.Log();
    EXPECT_EQ(service.Log().find(password), std::string::npos) << service.Log();
    const ToolRun list = RunTool({"registrations", "list"}, settings);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("  Ada Keyword 0  completed\n"), std::string::npos) << list.out;
    const ToolRun shown = RunTool({"settings", "Service.Store"}, settings);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "Service.Store=" + form.shown + "\n");
    EXPECT_EQ(shown.err.find(password) + list.out.find(password) + list.err.find(password),
              3 * std::string::npos);
  }
  for (const std::string& folder : {fs::current_path().string(), Temp("")}) {
    for (const auto& entry :
         fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
      EXPECT_EQ(entry.path().filename().string().find(password), std::string::npos) << entry.path();
    }
  }
}

// A database that takes no writes (here one set read-only, as a standby
// server is) keeps the service from starting, where it would take every
// call only to fail it; the tool still reads it.
TEST_F(PostgresServiceTest, ADatabaseThatCannotBeWrittenKeepsTheServiceFromStarting) {
  const std::string empty = Settings("empty.conf", "");
  {
    ServiceProcess first({"--listen", "127.0.0.1:0", "--store", Address()},
                         {"VELKO_SETTINGS=" + empty});
    ASSERT_NE(first.Port(), 0) << first.Log();
  }
  std::string error;
  ASSERT_TRUE(server_->Execute(
      database_, "ALTER DATABASE " + database_ + " SET default_transaction_read_only = on", &error))
      << error;
  ServiceProcess service({"--listen", "127.0.0.1:0", "--store", Address()},
                         {"VELKO_SETTINGS=" + empty});
  EXPECT_EQ(service.Wait(15000), 1) << service.Log();
  EXPECT_NE(service.Log().find("velko-service: not started: cannot use the store PostgreSQL "
                               "velko@127.0.0.1:" +
                               std::to_string(server_->Port()) + "/" + database_ +
                               ": the database does not let this user write the store (a "
                               "read-only server or database, or no right to add to "
                               "registrations and records)\n"),
            std::string::npos)
      << service.Log();
  EXPECT_EQ(service.Log().find("listening"), std::string::npos) << service.Log();
  const ToolRun list = RunTool({"registrations", "--store", Address(), "list"}, empty);
  EXPECT_EQ(list.status, 0) << list.err;
}
