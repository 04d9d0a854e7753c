#include "store/ResourceFileWriter.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "resources/Resources.h"

namespace velko::store {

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
  const auto bytes = velko::res::Bytes(type_ + "/" + name_);
  if (!bytes) {
    failure_ = "the resource " + type_ + "/" + name_ + " is missing";
    return kNotDone;
  }
  // A program that is running can be replaced: the new file takes the name,
  // the running one keeps its own copy.
  if (!velko::shell::ReplaceFile(path_, AsBytes(*bytes))) {
    failure_ = path_ + " could not be written";
    return kDone;
  }
  written_ = velko::shell::MakeExecutable(path_);
  if (!written_) failure_ = path_ + " could not be made executable";
  return kDone;
}

bool WriteAutostartEntry(const std::string& program, const std::string& title, std::string* why) {
  return velko::logon::StartAtLogOn(program, title, why);
}

std::string InstalledScheduler(const std::string& wizardPath) {
  const std::filesystem::path wizard(wizardPath);
  if (!wizard.is_absolute() || !wizard.has_parent_path()) return {};
  const std::string scheduler = (wizard.parent_path() / VELKO_INSTALLED_SCHEDULER).string();
  return velko::shell::MayRun(scheduler) ? scheduler : std::string();
}

}  // namespace velko::store
