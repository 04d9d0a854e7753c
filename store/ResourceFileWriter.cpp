#include "store/ResourceFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <span>

#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "resources/Resources.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderPath(int folderId) {
  if (folderId == ResourceFileWriter::kStartupFolder) return velko::shell::AutostartFolder();
  return {};
}

std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ResourceFileWriter::ResourceFileWriter(std::string type, std::string name)
    : type_(std::move(type)), name_(std::move(name)) {}

int ResourceFileWriter::SetTarget(int folderId, const std::string& fileName) {
  path_.clear();
  const std::string folder = FolderPath(folderId);
  if (!IsFolder(folder)) return 1;
  path_ = folder + (folder.back() == '/' ? "" : "/") + fileName;
  return 0;
}

int ResourceFileWriter::WriteToFile() {
  written_ = false;
  if (type_.empty() || name_.empty() || path_.empty()) return 1;
  const auto bytes = velko::res::Load(QString::fromStdString(type_ + "/" + name_));
  if (!bytes) return 1;
  const std::span<const std::uint8_t> data(
      reinterpret_cast<const std::uint8_t*>(bytes->constData()),
      static_cast<std::size_t>(bytes->size()));
  // A program that is running can be replaced: the new file takes the name,
  // the running one keeps its own copy.
  if (!velko::shell::ReplaceFile(path_, data)) return 0;
  written_ = ::chmod(path_.c_str(), 0755) == 0;
  return 0;
}

std::string DesktopEntryExec(const std::string& program) {
  // Quoting rule of the Exec key first...
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // ...then the escapes of every string value, and the field-code percent.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string AutostartEntryText(const std::string& program, const std::string& title) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         title +
         "\n"
         "Comment=Reminds you to register your product\n"
         "Exec=" +
         DesktopEntryExec(program) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool WriteAutostartEntry(const std::string& program, const std::string& title) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return false;
  return WriteAutostartEntryIn(program.substr(0, slash), program, title);
}

bool WriteAutostartEntryIn(const std::string& folder, const std::string& program,
                           const std::string& title) {
  if (folder.empty()) return false;
  const std::string entry = folder + (folder.back() == '/' ? "" : "/") + title + ".desktop";
  return velko::shell::ReplaceFile(entry, AsBytes(AutostartEntryText(program, title))) &&
         ::chmod(entry.c_str(), 0644) == 0;
}

std::string InstalledScheduler(const std::string& wizardPath) {
  const std::size_t slash = wizardPath.rfind('/');
  if (slash == std::string::npos || wizardPath[0] != '/') return {};
  const std::string scheduler = wizardPath.substr(0, slash + 1) + VELKO_INSTALLED_SCHEDULER;
  struct stat st {};
  if (::stat(scheduler.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(scheduler.c_str(), X_OK) != 0) {
    return {};
  }
  return scheduler;
}
