// bench_service's quick mode, on both engines: small crowds only, to check
// that the benchmark runs and that every call it makes is stored exactly as
// sent (its exit status). Speed is never checked here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/HomeTest.h"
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

TEST(BenchServiceTest, QuickRunOnSqliteStoresEveryCallAsSent) {
  std::string out;
  EXPECT_EQ(RunBench(BENCH_SERVICE, {"--quick"}, &out), 0) << out;
  EXPECT_NE(out.find("every call was stored as sent\n"), std::string::npos) << out;
  EXPECT_NE(out.find("9600 bd      1        5"), std::string::npos) << "the paced row ran:\n"
                                                                    << out;
}

TEST(BenchServiceTest, QuickRunOnPostgresWithTwoProcessesStoresEveryCallOnce) {
  velko::test::PostgresServer* server = PostgresEnvironment::Server();
  ASSERT_TRUE(server) << PostgresEnvironment::StartError();
  const std::string database = velko::test::FreshPostgresDatabase();
  ASSERT_FALSE(database.empty());
  const std::string passfile = std::string(std::getenv("TMPDIR")) + "/bench-pgpass";
  std::string error;
  ASSERT_TRUE(server->WritePasswordFile(passfile, &error)) << error;
  std::string out;
  const std::string address = server->Address(database) + "?passfile=" + passfile;
  EXPECT_EQ(RunBench(BENCH_SERVICE, {"--quick", "--processes", "1,2", "--store", address}, &out), 0)
      << out;
  EXPECT_NE(out.find("unpaced      2       20      40"), std::string::npos) << out;
  EXPECT_NE(out.find("every call was stored as sent\n"), std::string::npos) << out;
}

}  // namespace
