// Log-on start on each system: what is written for a program in the
// start-up folder and for one elsewhere, what is read back, and that
// stopping leaves nothing that would start it.
#include "platform/logon/LogOnStart.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>

#include "platform/files/Folders.h"
#include "tests/support/HomeTest.h"

namespace fs = std::filesystem;
using velko::logon::LogOnCommand;
using velko::logon::StartAtLogOn;
using velko::logon::StopStartingAtLogOn;

namespace {

constexpr const char* kTitle = "Wrenhollow Scheduler";

std::string ProgramPath(const std::string& folder) {
  return folder + "/" + kTitle + ".exe";
}

void WriteProgram(const std::string& program) {
  std::ofstream(program, std::ios::binary) << "MZ";
}

}  // namespace

TEST(LogOnStart, AProgramInTheStartUpFolderStartsUntilStopped) {
  const std::string program = ProgramPath(velko::shell::AutostartFolder());
  EXPECT_FALSE(LogOnCommand(program, kTitle)) << "nothing there yet";
  WriteProgram(program);
  ASSERT_TRUE(StartAtLogOn(program, kTitle));
#ifdef _WIN32
  // The shell starts what the Startup folder holds: no Run value as well,
  // which would start it twice.
  EXPECT_EQ(LogOnCommand(program, kTitle), program);
  DWORD size = 0;
  EXPECT_NE(::RegGetValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           kTitle, RRF_RT_ANY, nullptr, nullptr, &size),
            ERROR_SUCCESS);
#else
  const fs::path entry = fs::path(velko::shell::AutostartFolder()) / "Wrenhollow Scheduler.desktop";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ((fs::status(entry).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(LogOnCommand(program, kTitle), velko::logon::DesktopEntryExec(program));
#endif
  EXPECT_TRUE(StopStartingAtLogOn(program, kTitle));
  EXPECT_FALSE(LogOnCommand(program, kTitle));
  EXPECT_TRUE(StopStartingAtLogOn(program, kTitle)) << "nothing left to stop is no failure";
}

#ifdef _WIN32
TEST(LogOnStart, AProgramElsewhereGetsARunValueOfItsQuotedPath) {
  const std::string program = ProgramPath(velko::shell::DataFolder());
  WriteProgram(program);
  EXPECT_FALSE(LogOnCommand(program, kTitle)) << "a program elsewhere starts by no folder";
  ASSERT_TRUE(StartAtLogOn(program, kTitle));
  char value[1024];
  DWORD size = sizeof value;
  DWORD type = 0;
  ASSERT_EQ(::RegGetValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           kTitle, RRF_RT_ANY, &type, value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(value), "\"" + program + "\"");
  EXPECT_EQ(LogOnCommand(program, kTitle), "\"" + program + "\"");
  EXPECT_TRUE(StopStartingAtLogOn(program, kTitle));
  EXPECT_FALSE(LogOnCommand(program, kTitle));
  EXPECT_TRUE(fs::exists(program)) << "the program stays";
}
#else
TEST(LogOnStart, AProgramElsewhereGetsAnEntryInTheStartUpFolder) {
  const std::string program = ProgramPath(velko::shell::DataFolder());
  WriteProgram(program);
  EXPECT_FALSE(LogOnCommand(program, kTitle));
  ASSERT_TRUE(StartAtLogOn(program, kTitle));
  const fs::path entry = fs::path(velko::shell::AutostartFolder()) / "Wrenhollow Scheduler.desktop";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(fs::path(velko::shell::DataFolder()) / "Wrenhollow Scheduler.desktop"))
      << "none beside the program";
  EXPECT_EQ(LogOnCommand(program, kTitle), velko::logon::DesktopEntryExec(program));
  EXPECT_TRUE(StopStartingAtLogOn(program, kTitle));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(program)) << "the program stays";
  std::string why;
  EXPECT_FALSE(StartAtLogOn("Wrenhollow Scheduler.exe", kTitle, &why)) << "no full path";
  EXPECT_FALSE(why.empty());
}
#endif
