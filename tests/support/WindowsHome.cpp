// PrivateHome on Windows (WindowsHome.h); windows.h stays in here, out of
// the suites' own sources.
#include "tests/support/WindowsHome.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace velko::test {

PrivateHome::PrivateHome() {
  namespace fs = std::filesystem;
  static std::atomic<int> cases{0};
  const char* base = std::getenv("VELKO_TEST_HOME");
  std::error_code ec;
  const fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path(ec);
  const std::string unique =
      "velko-case-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(cases++);
  root_ = (parent / unique).string();
  fs::remove_all(root_, ec);
  for (const char* folder : {"roaming", "local", "startup", "tmp"}) {
    fs::create_directories(fs::path(root_) / folder, ec);
  }
  key_ = L"Software\\VelkoTests\\" + std::wstring(unique.begin(), unique.end());
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  HKEY user = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &user, nullptr) != ERROR_SUCCESS ||
      ::RegOverridePredefKey(HKEY_CURRENT_USER, user) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no private HKEY_CURRENT_USER";
    if (user) ::RegCloseKey(user);
    return;
  }
  user_ = user;
  HKEY folders = nullptr;
  ::RegCreateKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                    0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr);
  const std::pair<const wchar_t*, const char*> shellFolders[] = {
      {L"AppData", "roaming"}, {L"Local AppData", "local"}, {L"Startup", "startup"}};
  for (const auto& [name, folder] : shellFolders) {
    const std::wstring path = (fs::path(root_) / folder).wstring();
    ::RegSetValueExW(folders, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  }
  ::RegCloseKey(folders);
  const std::string tmp = (fs::path(root_) / "tmp").string();
  // Suites find the user's folders by the XDG names on both systems: here
  // they name the roaming folder that the known folders give.
  const std::string roaming = (fs::path(root_) / "roaming").string();
  Set("XDG_CONFIG_HOME", roaming);
  Set("XDG_DATA_HOME", roaming);
  Set("TMPDIR", tmp);
  Set("TMP", tmp);
  Set("TEMP", tmp);
  Set("TEST_TMPDIR", tmp + "\\");
  Set("VELKO_SETTINGS", std::nullopt);
}

PrivateHome::~PrivateHome() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    ::_putenv_s(it->first.c_str(), it->second ? it->second->c_str() : "");
  }
  if (user_) {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(static_cast<HKEY>(user_));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  }
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

void PrivateHome::Set(const char* name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name);
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::_putenv_s(name, value ? value->c_str() : "");
}

}  // namespace velko::test
