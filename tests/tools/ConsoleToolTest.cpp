// velko-tool console user: the console's users as an administrator keeps
// them, the password on standard input only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/Access.h"
#include "console/ConsoleStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

namespace {

using velko::test::ToolRun;

class ConsoleToolTest : public velko::test::HomeTest {
 protected:
  std::string Store() const {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/console.sqlite";
  }
  ToolRun Tool(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "console");
    args.push_back("--console-store");
    args.push_back(Store());
    return velko::test::RunTool(VELKO_TOOL_PATH, args, {.input = input});
  }
};

TEST_F(ConsoleToolTest, UsersAreAddedChangedAndRemovedWithThePasswordOnStandardInput) {
  struct Step {
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* says;  // in the output, or in the errors when it failed
  } const steps[] = {
      {{"user", "add", "anna", "--role", "editor"}, "a long password\n", 0, "user anna: add done"},
      {{"user", "add", "ben"}, "another password\n", 0, "user ben: add done"},
      {{"user", "add", "ben"}, "another password\n", 1, "a user ben exists"},
      {{"user", "add", "cat"}, "short\n", 1, "at least 10 characters; nothing changed"},
      {{"user", "add", "dan"}, "", 1, "no password on standard input"},
      {{"user", "add", "no/such name"}, "a long password\n", 2, "a user name is"},
      {{"user", "add", "eve", "--role", "admin"}, "a long password\n", 2, "usage"},
      {{"user", "role", "ben", "editor"}, "", 0, "user ben: role done"},
      {{"user", "password", "ben"}, "a third password\n", 0, "user ben: password done"},
      {{"user", "remove", "nobody"}, "", 1, "no user nobody"},
      {{"user", "list"}, "", 0, "anna  editor\nben  editor\n"},
      {{"user", "remove", "anna"}, "", 0, "user anna: remove done"},
      {{"user", "list"}, "", 0, "ben  editor\n"},
  };
  for (const Step& step : steps) {
    const ToolRun run = Tool(step.args, step.input);
    std::string what;
    for (const auto& a : step.args) what += a + " ";
    EXPECT_EQ(run.status, step.status) << what << run.err;
    const std::string& text = run.status == 0 ? run.out : run.err;
    EXPECT_NE(text.find(step.says), std::string::npos) << what << ": " << run.out << run.err;
  }
  // What was stored is a hash that takes the last password and no other.
  ASSERT_TRUE(velko::console::InitAccess());
  std::string error;
  auto store = velko::console::ConsoleStore::Open(Store(), &error);
  ASSERT_TRUE(store) << error;
  velko::console::User ben;
  bool found = false;
  ASSERT_TRUE(store->FindUser("ben", &ben, &found, &error)) << error;
  ASSERT_TRUE(found);
  EXPECT_TRUE(velko::console::VerifyPassword(ben.passwordHash, "a third password"));
  EXPECT_FALSE(velko::console::VerifyPassword(ben.passwordHash, "another password"));
  EXPECT_EQ(ben.passwordHash.find("third"), std::string::npos);
}

}  // namespace
