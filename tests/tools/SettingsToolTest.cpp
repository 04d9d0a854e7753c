// velko-tool settings, run as a user runs it, on a settings file of the
// user's own.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

namespace {

namespace fs = std::filesystem;

using velko::test::ToolRun;

// velko-tool settings with `args`.
ToolRun Tool(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"settings"};
  words.insert(words.end(), args.begin(), args.end());
  return velko::test::RunTool(VELKO_TOOL_PATH, words);
}

TEST(SettingsTool, PrintsTheFilesValueOrTheDefaultInTheFilesOwnForm) {
  const fs::path file = fs::path(testing::TempDir()) / "mine.conf";
  std::ofstream(file) << "TollFreeNumber = 1-800-555-0111\n"
                         "RegistrationPostalAddress=PO Box 1\\nSalem\n"
                         "NetworkPassword=hunter2\n";
  ::setenv("VELKO_SETTINGS", file.c_str(), 1);

  ToolRun run = Tool({"--file", "TollFreeNumber", "DirectDialNumber", "RegistrationPostalAddress"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, file.string() + "\n" +
                         "TollFreeNumber=1-800-555-0111\n"
                         "DirectDialNumber=1-503-555-0199\n"  // the built-in default
                         "RegistrationPostalAddress=PO Box 1\\nSalem\n");

  // The network login's secrets are never shown, not even with others.
  for (const char* secret : {"NetworkPassword", "NetworkUserId", "NetworkScramblingKey"}) {
    run = Tool({"TollFreeNumber", secret});
    EXPECT_EQ(run.status, 1) << secret;
    EXPECT_EQ(run.out, "") << secret;
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
  }

  // A setting of the platform layer has the table's default, as the
  // programs take it.
  run = Tool({"Telephony.ModemDevice", "MailProgram"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Telephony.ModemDevice=COM1:\nMailProgram=sendmail\n");

  run = Tool({"NoSuchSetting"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("NoSuchSetting is not set"), std::string::npos) << run.err;
  EXPECT_EQ(Tool({}).status, 2);
  EXPECT_EQ(Tool({"--all"}).status, 2);

  // Without a settings file there is no file to name.
  ::unsetenv("VELKO_SETTINGS");
  run = Tool({"--file", "TollFreeNumber"});
  EXPECT_EQ(run.out, "\nTollFreeNumber=1-800-555-0142\n");
}

}  // namespace
