// velko-tool settings, run as a user runs it, on a settings file of the
// user's own.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/HomeTest.h"

// The test points VELKO_SETTINGS at a file it has written, runs the settings command as a child
// process and compares what is printed with the file's values and the built-in defaults. Tool puts
// the command word in front of the arguments and collects both outputs from files. The environment
// is handed to the child, so setting or unsetting the variable decides which file the tool sees.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun Tool(const std::vector<std::string>& args) {
  const fs::path dir = testing::TempDir();
  const fs::path out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The strings must be complete before argv takes pointers into them.
  std::vector<std::string> words = {VELKO_TOOL_PATH, "settings"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ToolRun run;
  pid_t pid = -1;
  if (::posix_spawn(&pid, VELKO_TOOL_PATH, &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream o(out), e(err);
  // Both outputs are read whole, and a file that cannot be opened gives an empty string.
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

TEST(SettingsTool, PrintsTheFilesValueOrTheDefaultInTheFilesOwnForm) {
  const fs::path file = fs::path(testing::TempDir()) / "mine.conf";
  // The postal address holds a backslash and an n as two characters, not a line break.
  std::ofstream(file) << "TollFreeNumber = 1-800-555-0111\n"
                         "RegistrationPostalAddress=PO Box 1\\nSalem\n"
                         "NetworkPassword=hunter2\n";
  ::setenv("VELKO_SETTINGS", file.c_str(), 1);

  ToolRun run = Tool({"--file", "TollFreeNumber", "DirectDialNumber", "RegistrationPostalAddress"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The blanks around the equals sign are gone, while the backslash and n come back as they stand
  // in the file.
  EXPECT_EQ(run.out, file.string() + "\n" +
                         "TollFreeNumber=1-800-555-0111\n"
                         "DirectDialNumber=1-503-555-0199\n"  // the built-in default
                         "RegistrationPostalAddress=PO Box 1\\nSalem\n");

  // The network login's secrets are never shown, not even with others.
  for (const char* secret : {"NetworkPassword", "NetworkUserId", "NetworkScramblingKey"}) {
    // The harmless name comes first, yet nothing may be printed, so one secret name refuses the
    // whole request. Two of the three names are not set in the file and are refused all the same.
    run = Tool({"TollFreeNumber", secret});
    EXPECT_EQ(run.status, 1) << secret;
    EXPECT_EQ(run.out, "") << secret;
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
  }

  run = Tool({"NoSuchSetting"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("NoSuchSetting is not set"), std::string::npos) << run.err;
  // Status 2 marks wrong use: no name at all, or an unknown option.
  EXPECT_EQ(Tool({}).status, 2);
  EXPECT_EQ(Tool({"--all"}).status, 2);

  // Without a settings file there is no file to name.
  ::unsetenv("VELKO_SETTINGS");
  run = Tool({"--file", "TollFreeNumber"});
  // The line for the file is empty but still printed, so the values always start on the second
  // line. The default ends in 0142 and the file's value in 0111, which shows that the file was not
  // read.
  EXPECT_EQ(run.out, "\nTollFreeNumber=1-800-555-0142\n");
}

}  // namespace
