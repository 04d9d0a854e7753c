// A private home for every test case. A PrivateHome makes a fresh folder
// below the temporary folder in force and points HOME, the XDG folders
// (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR) and the
// temporary folders (TMPDIR, and TEST_TMPDIR for testing::TempDir) into
// it, without VELKO_SETTINGS or XDG_DOCUMENTS_DIR; when it goes it puts every variable back and
// removes the folder. HomeTest is the fixture that holds one, so every case
// starts without the data file, store or settings an earlier case left,
// whether CTest runs it alone or its binary runs all its cases.
//
// A fixture of a suite derives from HomeTest (HomeTestWithParam for a table
// of cases); after this header, TEST itself runs its case in a HomeTest, so
// a case without a fixture of its own gets its home too.
//
// Plain C++ over POSIX; on Windows, WindowsHome.h (a private
// HKEY_CURRENT_USER and known folders).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#ifdef _WIN32
#include "tests/support/WindowsHome.h"
#else

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velko::test {

class PrivateHome {
 public:
  PrivateHome() {
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/velko-case-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no private home below " << pattern;
      return;
    }
    root_ = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},  {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"}};
    for (const auto& [name, folder] : folders) {
      const std::string path = root_ + "/" + folder;
      std::error_code ec;
      fs::create_directories(path, ec);
      Set(name, path);
    }
    std::error_code ec;
    fs::permissions(root_ + "/run", fs::perms::owner_all, ec);  // the runtime folder is 0700
    Set("TEST_TMPDIR", root_ + "/tmp/");
    Set("VELKO_SETTINGS", std::nullopt);
    Set("XDG_DOCUMENTS_DIR", std::nullopt);  // a folder of the real home
  }
  ~PrivateHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    if (!root_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  // The folder that holds home, config, data, cache, run and tmp.
  const std::string& Root() const { return root_; }

 private:
  void Set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velko::test
#endif

namespace velko::test {

// The fixture of every case: the home is made before the case's own
// members and removed after them.
class HomeTest : public ::testing::Test {
 protected:
  const PrivateHome& Home() const { return home_; }

 private:
  PrivateHome home_;
};

// The same for a table of cases.
template <typename Row>
class HomeTestWithParam : public HomeTest, public ::testing::WithParamInterface<Row> {};

}  // namespace velko::test

#undef TEST
#define TEST(test_suite_name, test_name)                           \
  GTEST_TEST_(test_suite_name, test_name, ::velko::test::HomeTest, \
              ::testing::internal::GetTypeId<::velko::test::HomeTest>())
