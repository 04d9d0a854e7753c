#include "store/SavedDataFile.h"

#include <cstdint>
#include <vector>

#include "platform/files/Folders.h"

namespace velko::store {

std::string SavedDataFile::DefaultPath() {
  const std::string folder = velko::shell::DataFolder();
  return folder.empty() ? std::string() : folder + "/" + kFileName;
}

SavedDataFile::SavedDataFile(std::string path) : path_(std::move(path)) {
  if (!path_.empty()) velko::shell::CreateFileIfMissing(path_);
}

bool SavedDataFile::Load() {
  std::vector<std::uint8_t> bytes;
  bool read = !path_.empty() && velko::shell::ReadFileBytes(path_, kReadLimit, bytes);
  // Also runs when path_ is empty: zero bytes are then loaded, which replaces what the lists held.
  LoadBytes(bytes.data(), bytes.size());
  return read;
}

bool SavedDataFile::Save() const {
  return !path_.empty() && velko::shell::ReplaceFile(path_, Serialize(), &faults_);
}

}  // namespace velko::store
