// bench_service's quick mode, on both engines: small crowds only, to check
// that the benchmark runs and that every call it makes is stored exactly as
// sent (its exit status). Speed is never checked here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/HomeTest.h"
#include "tests/support/PostgresServer.h"

using velko::test::PostgresEnvironment;

namespace {

[[maybe_unused]] ::testing::Environment* const kPrivateServer =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// Runs the command; its exit status, and what it printed in *out.
int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BenchServiceTest, QuickRunOnSqliteStoresEveryCallAsSent) {
  std::string out;
  EXPECT_EQ(RunCommand(std::string(BENCH_SERVICE) + " --quick", &out), 0) << out;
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
  EXPECT_EQ(
      RunCommand(std::string(BENCH_SERVICE) + " --quick --processes 1,2 --store '" + address + "'",
                 &out),
      0)
      << out;
  EXPECT_NE(out.find("unpaced      2       20      40"), std::string::npos) << out;
  EXPECT_NE(out.find("every call was stored as sent\n"), std::string::npos) << out;
}

}  // namespace
