#include "store/ResourceFileWriter.h"

#include <sys/stat.h>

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
  failure_.clear();
  const std::string folder = FolderPath(folderId);
  if (!IsFolder(folder)) {
    failure_ =
        folder.empty() ? "the folder is not known" : "the folder " + folder + " does not exist";
    return kNotDone;
  }
  path_ = folder + (folder.back() == '/' ? "" : "/") + fileName;
  return kDone;
}

int ResourceFileWriter::WriteToFile() {
  written_ = false;
  if (path_.empty()) {
    if (failure_.empty()) failure_ = "no target";  // else SetTarget's reason stands
    return kNotDone;
  }
  failure_.clear();
  if (type_.empty() || name_.empty()) {
    failure_ = "no resource type or name";
    return kNotDone;
  }
  const auto bytes = velko::res::Load(QString::fromStdString(type_ + "/" + name_));
  if (!bytes) {
    failure_ = "the resource " + type_ + "/" + name_ + " is missing";
    return kNotDone;
  }
  const std::span<const std::uint8_t> data(
      reinterpret_cast<const std::uint8_t*>(bytes->constData()),
      static_cast<std::size_t>(bytes->size()));
  // A program that is running can be replaced: the new file takes the name,
  // the running one keeps its own copy.
  if (!velko::shell::ReplaceFile(path_, data)) {
    failure_ = path_ + " could not be written";
    return kDone;
  }
  written_ = ::chmod(path_.c_str(), 0755) == 0;
  if (!written_) failure_ = path_ + " could not be made executable";
  return kDone;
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

bool WriteAutostartEntry(const std::string& program, const std::string& title, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return fail(program + " lies in no folder");
  const std::string entry = program.substr(0, slash + 1) + title + ".desktop";
  if (!velko::shell::ReplaceFile(entry, AsBytes(AutostartEntryText(program, title))))
    return fail(entry + " could not be written");
  if (::chmod(entry.c_str(), 0644) != 0) return fail(entry + " could not be given its mode");
  return true;
}
