#include "platform/shell/Shell.h"

#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

namespace velko::shell {

namespace {
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}
}  // namespace

bool OpenAddress(const std::string& address) {
  if (address.empty()) return false;
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", Wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean the handler was started.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool StartProgram(const std::string& path) {
  if (path.empty()) return false;
  // The whole text is the program: quoted on the command line, so blanks
  // stay part of it.
  std::wstring command = L"\"" + Wide(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(Wide(path).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace velko::shell
