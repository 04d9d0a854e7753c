// The shell on Windows: a program started by its whole path, blanks and
// all, without arguments, with this program's environment; and what
// cannot be started is refused.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/shell/Shell.h"
#include "tests/support/HomeTest.h"

namespace {

// Started as the child: writes its argument count to the file the
// environment names and ends before any test runs.
const bool kChild = [] {
  const char* mark = std::getenv("VELKO_SHELL_CHILD_MARK");
  if (!mark || !*mark) return false;
  int argc = 0;
  LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));
  std::ofstream(mark) << "started with " << argc << " argument(s)";
  std::exit(0);
}();

std::string ThisProgram() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).string();
}

TEST(ShellWin32, StartsAProgramByItsWholePathWithTheEnvironment) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path();
  const fs::path folder = home / "Program Files" / "Velko Kit";
  fs::create_directories(folder);
  const fs::path copy = folder / "shell child.exe";
  fs::copy_file(ThisProgram(), copy, fs::copy_options::overwrite_existing);
  const fs::path mark = home / "started.txt";
  setenv("VELKO_SHELL_CHILD_MARK", mark.string().c_str(), 1);
  const bool started = velko::shell::StartProgram(copy.string());
  setenv("VELKO_SHELL_CHILD_MARK", "", 1);
  ASSERT_TRUE(started);
  std::string said;
  for (int i = 0; i < 200 && said.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::getline(std::ifstream(mark), said);
  }
  // One argument: the program's own name, nothing split off the path.
  EXPECT_EQ(said, "started with 1 argument(s)");
}

TEST(ShellWin32, WhatCannotBeStartedIsRefused) {
  namespace fs = std::filesystem;
  EXPECT_FALSE(velko::shell::StartProgram(""));
  EXPECT_FALSE(velko::shell::StartProgram((fs::temp_directory_path() / "no such.exe").string()));
  EXPECT_FALSE(velko::shell::OpenAddress(""));
}

}  // namespace
