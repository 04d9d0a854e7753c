// A PostgreSQL store backed up and restored as the maker's guide says: pg_dump in
// its custom format while the service runs, pg_restore into a new
// database, and the service and velko-tool on that one, numbering on where
// the first left off. The private server of tests/support (one for this
// program); velko-tool's own backup refuses such a store and names
// pg_dump.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/HomeTest.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/RunTool.h"
#include "tests/support/ServiceSupport.h"

using velko::test::Call;
using velko::test::PostgresEnvironment;
using velko::test::PostgresServer;
using velko::test::RecordRun;
using velko::test::ServiceProcess;

namespace {

[[maybe_unused]] ::testing::Environment* const kPrivateServer =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

bool Registers(int port, const std::string& last) {
  Call call(port);
  std::string reply, error;
  return call.Register(
      {RecordRun({{"TYPE", "Register"}}), RecordRun({{"MFGR", "NDRW"}, {"PROD", "TEST"}}),
       RecordRun({{"FNAM", "Ada"}, {"LNAM", last}})},
      &reply, &error);
}

class PostgresBackupTest : public velko::test::HomeTest {};

TEST_F(PostgresBackupTest, PgDumpWhileTheServiceRunsAndPgRestoreIntoANewDatabase) {
  PostgresServer* server = PostgresEnvironment::Server();
  ASSERT_TRUE(server) << PostgresEnvironment::StartError();
  const std::string database = velko::test::FreshPostgresDatabase();
  ASSERT_FALSE(database.empty());
  const std::string passfile = Temp("pgpass");
  std::string error;
  ASSERT_TRUE(server->WritePasswordFile(passfile, &error)) << error;
  const std::string address = server->Address(database) + "?passfile=" + passfile;
  const std::string port = std::to_string(server->Port());
  const std::vector<std::string> env = {"PGPASSFILE=" + passfile};
  // An empty folder of scripts: every reply is empty.
  const std::string scripts = Temp("scripts");
  std::filesystem::create_directories(scripts);
  auto tool = [&](const std::string& program, const std::vector<std::string>& args) {
    return velko::test::RunTool(program, args, {.limitMs = 60000, .setEnv = env});
  };

  ServiceProcess service({"--listen", "127.0.0.1:0", "--store", address, "--scripts", scripts});
  const int calls = service.Port();
  ASSERT_NE(calls, 0) << service.Log();
  for (const char* last : {"One", "Two"}) EXPECT_TRUE(Registers(calls, last));

  auto run = tool(VELKO_TOOL, {"registrations", "--store", address, "backup", Temp("copy.sqlite")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "velko-tool registrations: a PostgreSQL store is backed up with pg_dump, not here (the "
            "maker's guide's page on backups says how)\n");

  // The maker's guide's commands.
  const std::string dump = Temp("velko.dump");
  run =
      tool(server->BinDir() + "/pg_dump", {"--format=custom", "--host=127.0.0.1", "--port=" + port,
                                           "--username=velko", "--file=" + dump, database});
  ASSERT_EQ(run.status, 0) << run.err;
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(15000), 0) << service.Log();
  const std::string restored = database.substr(0, 50) + "_restored";
  ASSERT_TRUE(server->CreateDatabase(restored, &error)) << error;
  run = tool(server->BinDir() + "/pg_restore",
             {"--no-owner", "--exit-on-error", "--host=127.0.0.1", "--port=" + port,
              "--username=velko", "--dbname=" + restored, dump});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string restoredAddress = server->Address(restored) + "?passfile=" + passfile;
  ServiceProcess again(
      {"--listen", "127.0.0.1:0", "--store", restoredAddress, "--scripts", scripts});
  const int port2 = again.Port();
  ASSERT_NE(port2, 0) << again.Log();
  EXPECT_TRUE(Registers(port2, "Three"));
  EXPECT_TRUE(again.WaitForLog(": completed, registration 3 ", 10000)) << again.Log();
  run = tool(VELKO_TOOL, {"registrations", "--store", restoredAddress, "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* last : {"One", "Two", "Three"})
    EXPECT_NE(run.out.find(std::string("Ada ") + last), std::string::npos) << run.out;
}

}  // namespace
