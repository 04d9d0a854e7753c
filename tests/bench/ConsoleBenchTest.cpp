// bench_console's quick mode on PostgreSQL (its SQLite run is a test of
// its own): a small store in a private server's fresh database, every
// page answering with what it should hold (its exit status). Speed is
// never checked here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/PostgresServer.h"
#include "tests/support/RunTool.h"

using velko::test::PostgresEnvironment;

namespace {

[[maybe_unused]] ::testing::Environment* const kPrivateServer =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// Runs the benchmark with `args`; its exit status, and what it printed
// (output and errors together) in *out.
int RunBench(const std::string& program, const std::vector<std::string>& args, std::string* out) {
  const velko::test::ToolRun run =
      velko::test::RunTool(program, args, {.limitMs = 200000, .errToOut = true});
  *out = run.out + run.err;
  return run.status;
}

TEST(ConsoleBenchTest, QuickRunOnPostgresAnswersEveryPageWithWhatItShouldHold) {
  velko::test::PostgresServer* server = PostgresEnvironment::Server();
  ASSERT_TRUE(server) << PostgresEnvironment::StartError();
  const std::string database = velko::test::FreshPostgresDatabase();
  ASSERT_FALSE(database.empty());
  const std::string passfile = std::string(std::getenv("TMPDIR")) + "/console-bench-pgpass";
  std::string error;
  ASSERT_TRUE(server->WritePasswordFile(passfile, &error)) << error;
  const std::string address = server->Address(database) + "?passfile=" + passfile;
  std::string out;
  EXPECT_EQ(RunBench(BENCH_CONSOLE, {"--quick", "--no-sqlite", "--postgres", address}, &out), 0)
      << out;
  EXPECT_NE(out.find("PostgreSQL, 3000 registrations"), std::string::npos) << out;
  EXPECT_NE(out.find("dashboard"), std::string::npos) << out;
  EXPECT_EQ(out.find("wrong answers"), std::string::npos) << out;
}

}  // namespace
