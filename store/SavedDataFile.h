// The saved registration data file, "Wrenhollow.dat" in the per-user data
// folder: what the user entered last time, shared by every product built on
// the engine, so the next registration starts filled in. Its byte form is
// formats/DataFile.h.
//
// A file object lives for one operation (Load or Save). Saving replaces the
// file whole (written beside it, flushed, renamed over it), so a crash or a
// full disk leaves the old file as it was.
#pragma once

#include <string>

#include "formats/DataFile.h"
#include "platform/files/Files.h"

namespace velko::store {

class SavedDataFile : public velko::formats::DataFileContent {
 public:
  static constexpr const char* kFileName = "Wrenhollow.dat";

  // DataFolder()/Wrenhollow.dat; "" when there is no data folder.
  static std::string DefaultPath();

  // Creates an empty file at `path` when none exists there. An empty path
  // names no file: Load and Save then fail (LoadBytes still works).
  explicit SavedDataFile(std::string path = DefaultPath());

  // Reads the file into the main list and the sections (replacing what they
  // held). A missing, empty, unreadable or damaged file loads what can be
  // read before the damage; returns false when the file could not be read
  // at all (the lists are then empty).
  bool Load();
  // Writes the format number, every section holding MFGR and PROD, and the
  // main list. Returns false, leaving the old file whole, when the file
  // could not be replaced (read-only, folder missing, disk full).
  bool Save() const;

  const std::string& Path() const { return path_; }

  // Test seam: faults injected into Save's write.
  void SetWriteFaults(const velko::shell::WriteFaults& faults) { faults_ = faults; }

 private:
  std::string path_;
  velko::shell::WriteFaults faults_;
};

}  // namespace velko::store
