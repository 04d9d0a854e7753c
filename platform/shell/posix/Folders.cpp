#include "platform/shell/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velko::shell {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The home folder the password database gives the user; "" when it gives
// none that exists.
std::string PasswordHome() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/' || !IsFolder(found->pw_dir)) {
    return {};
  }
  return found->pw_dir;
}

// The value of an XDG variable, or <home>/<fallback> when it is unusable;
// "" when there is no home either.
std::string XdgBase(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + (home.back() == '/' ? "" : "/") + fallback;
}

// <base>/<name> created when missing, or "" without a base.
std::string FolderBelow(const std::string& base, const std::string& name) {
  if (base.empty()) return {};
  std::string folder = base + "/" + name;
  MakeFolders(folder);
  return folder;
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  return PasswordHome();
}

std::string ConfigHome() {
  return XdgBase("XDG_CONFIG_HOME", ".config");
}

std::string DataHome() {
  return XdgBase("XDG_DATA_HOME", ".local/share");
}

std::string MachineConfigHome() {
  return "/etc/xdg";
}

std::string PerUserFoldersMissing() {
  if (!ConfigHome().empty() && !DataHome().empty()) return {};
  return "There is no home folder for this user, so the registration cannot keep its files. "
         "Set HOME (or XDG_CONFIG_HOME and XDG_DATA_HOME) to a folder and start again.";
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(path);
}

std::string DataFolder() {
  return FolderBelow(DataHome(), "Ravencroft");
}

std::string ConfigFolder(const std::string& company) {
  return FolderBelow(ConfigHome(), company);
}

std::string AutostartFolder() {
  return FolderBelow(ConfigHome(), "autostart");
}

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace velko::shell
