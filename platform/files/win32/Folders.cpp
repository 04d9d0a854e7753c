// The per-user folders on Windows: the user's known folders.
#include "platform/files/Folders.h"

#include <shlobj.h>
#include <windows.h>

#include <vector>

#include "platform/files/win32/Wide.h"

namespace velko::shell {
namespace {

// A known folder's path, created when `create`; "" when the system has none.
std::string Known(REFKNOWNFOLDERID id, bool create = false) {
  PWSTR path = nullptr;
  const HRESULT hr =
      ::SHGetKnownFolderPath(id, create ? DWORD{KF_FLAG_CREATE} : DWORD{0}, nullptr, &path);
  std::string out;
  if (SUCCEEDED(hr) && path) out = win32::Utf8(path);
  ::CoTaskMemFree(path);
  return out;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FolderBelow(const std::string& base, const std::string& name) {
  if (base.empty()) return {};
  std::string folder = base + (base.back() == '\\' ? "" : "/") + name;
  MakeFolders(folder);
  return folder;
}

}  // namespace

std::string HomeFolder() {
  return Known(FOLDERID_Profile);
}

std::string ConfigHome() {
  return Known(FOLDERID_RoamingAppData, true);
}

std::string DataHome() {
  return ConfigHome();
}

std::string MachineConfigHome() {
  return Known(FOLDERID_ProgramData);
}

std::string DocumentsFolder() {
  return Known(FOLDERID_Documents);
}

std::string PerUserFoldersMissing() {
  if (!ConfigHome().empty()) return {};
  return "There is no application data folder for this user, so the registration cannot keep "
         "its files. Sign in with a user profile and start again.";
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::wstring wide = win32::Wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // SHCreateDirectoryEx wants a full path; a relative one is taken from here.
  if (!(wide.size() > 1 && wide[1] == L':') && !(wide.size() > 1 && wide[0] == L'\\')) {
    std::vector<wchar_t> full(MAX_PATH * 4);
    const DWORD n =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return false;
    wide.assign(full.data(), n);
  }
  ::SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr);
  return IsFolder(path);
}

std::string DataFolder() {
  return FolderBelow(DataHome(), "Ravencroft");
}

std::string ConfigFolder(const std::string& company) {
  return FolderBelow(ConfigHome(), company);
}

std::string AutostartFolder() {
  return Known(FOLDERID_Startup, true);
}

std::string ProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win32::Utf8(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace velko::shell
