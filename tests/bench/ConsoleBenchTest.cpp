// bench_console's quick mode on PostgreSQL (its SQLite run is a test of
// its own): a small store in a private server's fresh database, every
// page answering with what it should hold (its exit status). Speed is
// never checked here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/PostgresServer.h"

using velko::test::PostgresEnvironment;

namespace {

[[maybe_unused]] ::testing::Environment* const kPrivateServer =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  EXPECT_EQ(
      RunCommand(std::string(BENCH_CONSOLE) + " --quick --no-sqlite --postgres '" + address + "'",
                 &out),
      0)
      << out;
  EXPECT_NE(out.find("PostgreSQL, 3000 registrations"), std::string::npos) << out;
  EXPECT_NE(out.find("dashboard"), std::string::npos) << out;
  EXPECT_EQ(out.find("wrong answers"), std::string::npos) << out;
}

}  // namespace
