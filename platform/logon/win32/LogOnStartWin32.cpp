// Log-on start on Windows: the Startup folder, or the user's Run key.
#include <windows.h>

#include <vector>

#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "platform/files/win32/Wide.h"
#include "platform/logon/LogOnStart.h"

namespace velko::logon {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// True when `program` lies in the user's Startup folder, which the shell
// starts by itself at log-on.
bool InStartupFolder(const std::string& program) {
  const std::string startup = velko::shell::AutostartFolder();
  const std::size_t slash = program.find_last_of("\\/");
  if (startup.empty() || slash == std::string::npos) return false;
  const std::wstring folder = win32::Wide(program.substr(0, slash));
  return ::CompareStringOrdinal(folder.c_str(), -1, win32::Wide(startup).c_str(), -1, TRUE) ==
         CSTR_EQUAL;
}

std::optional<std::wstring> RunValue(const std::wstring& name) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1);
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text.data());
}

}  // namespace

bool StartAtLogOn(const std::string& program, const std::string& title, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (program.empty() || title.empty()) return fail("no program or no title to start it under");
  if (InStartupFolder(program)) {
    return velko::shell::FileExists(program) ||
           fail(program + " is missing from the Startup folder");
  }
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    return fail("the user's Run key could not be opened");
  }
  const std::wstring command = L"\"" + win32::Wide(program) + L"\"";
  const LONG r = ::RegSetValueExW(key, win32::Wide(title).c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(command.c_str()),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return r == ERROR_SUCCESS || fail("the Run value " + title + " could not be set");
}

std::optional<std::string> LogOnCommand(const std::string& program, const std::string& title) {
  if (InStartupFolder(program)) {
    if (velko::shell::FileExists(program)) return program;
    return std::nullopt;
  }
  if (auto value = RunValue(win32::Wide(title))) return win32::Utf8(*value);
  return std::nullopt;
}

bool StopStartingAtLogOn(const std::string& program, const std::string& title) {
  if (InStartupFolder(program)) {
    return !velko::shell::FileExists(program) || ::DeleteFileW(win32::Wide(program).c_str());
  }
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return true;  // no Run key: nothing starts
  }
  const LONG r = ::RegDeleteValueW(key, win32::Wide(title).c_str());
  ::RegCloseKey(key);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

}  // namespace velko::logon
