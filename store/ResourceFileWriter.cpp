#include "store/ResourceFileWriter.h"

#include <sys/stat.h>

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
  const auto bytes = velko::res::Bytes(type_ + "/" + name_);
  if (!bytes) return 1;
  // A program that is running can be replaced: the new file takes the name,
  // the running one keeps its own copy.
  if (!velko::shell::ReplaceFile(path_, AsBytes(*bytes))) return 0;
  written_ = velko::shell::MakeExecutable(path_);
  return 0;
}

bool WriteAutostartEntry(const std::string& program, const std::string& title) {
  return velko::logon::StartAtLogOn(program, title);
}
