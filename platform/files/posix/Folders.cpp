#include "platform/files/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/files/Files.h"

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

// The folder a documents value names, without trailing slashes (the root
// stays "/").
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// XDG_DOCUMENTS_DIR in the text of user-dirs.dirs: the last line that sets
// it in the file's own form, XDG_DOCUMENTS_DIR="$HOME/Path" or "/Path" (a
// backslash keeps the next byte as it is). "" when no line does, or when
// the line needs a home and there is none.
std::string UserDirsDocuments(std::string_view text, const std::string& home) {
  constexpr std::string_view kName = "XDG_DOCUMENTS_DIR";
  constexpr std::string_view kHome = "$HOME";
  std::string found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto skipBlanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    if (line.substr(0, kName.size()) != kName) continue;
    line.remove_prefix(kName.size());
    skipBlanks();
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skipBlanks();
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);
    std::string path;
    if (line.substr(0, kHome.size()) == kHome &&
        (line.size() == kHome.size() || line[kHome.size()] == '/' || line[kHome.size()] == '"')) {
      if (home.empty()) continue;
      path = home;
      line.remove_prefix(kHome.size());
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      path += line[i];
    }
    if (closed && !path.empty()) found = WithoutTrailingSlash(std::move(path));
  }
  return found;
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

std::string DocumentsFolder() {
  // A desktop's user-dirs.dirs is a few lines; a larger file is no such file.
  constexpr std::size_t kUserDirsLimit = 64 * 1024;
  const std::string home = HomeFolder();
  const std::string config = ConfigHome();
  std::vector<std::uint8_t> bytes;
  if (!config.empty() && ReadFileBytes(config + "/user-dirs.dirs", kUserDirsLimit + 1, bytes) &&
      bytes.size() <= kUserDirsLimit) {
    const std::string path = UserDirsDocuments(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), home);
    if (!path.empty() && IsFolder(path)) return path;
  }
  const char* value = std::getenv("XDG_DOCUMENTS_DIR");
  if (value && value[0] == '/' && IsFolder(value)) return WithoutTrailingSlash(value);
  return home;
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
    if (::mkdir(part.c_str(), 0700) == 0) {
      // 0700 whatever the umask: the owner must be able to use it.
      ::chmod(part.c_str(), 0700);
    } else if (errno != EEXIST) {
      return false;
    }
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
