#include "platform/shell/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velko::shell {
namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// The value of an XDG variable, or $HOME/<fallback> when it is unusable.
std::string XdgBase(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return Home() + "/" + fallback;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  // Makes each parent before its child: "/a/b" gives "/a" at pos 2 and "/a/b" at pos 4. Starting
  // at 1 skips the leading slash.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    // EEXIST also comes back for a plain file of that name, which is why the result rests on
    // IsFolder at the end.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(path);
}

std::string DataFolder() {
  std::string folder = XdgBase("XDG_DATA_HOME", ".local/share") + "/Ravencroft";
  MakeFolders(folder);
  return folder;
}

std::string ConfigFolder(const std::string& company) {
  std::string folder = XdgBase("XDG_CONFIG_HOME", ".config") + "/" + company;
  MakeFolders(folder);
  return folder;
}

std::string AutostartFolder() {
  std::string folder = XdgBase("XDG_CONFIG_HOME", ".config") + "/autostart";
  MakeFolders(folder);
  return folder;
}

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error, so a completely filled buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace velko::shell
