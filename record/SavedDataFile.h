// The saved registration data file, "Wrenhollow.dat" in the per-user data
// folder: what the user entered last time, shared by every product built on
// the engine, so the next registration starts filled in.
//
// Format: records back to back, every number 16-bit signed little-endian,
// each record starting with type (2) and length (2, the whole record):
//   type 1, length 8+n   field: tag (4), n value bytes (no terminator)
//   type 2, length 6     format number (written as 256)
//   type 3, length 12    section start: maker code (4), product code (4)
//   type 4, length 4     section end
// Fields outside a section form the main list; fields between a section
// start and the next section end belong to that section. Written as: the
// format number, every section, then the main list. No padding, no checksum.
//
// A file object lives for one operation (Load or Save). Saving replaces the
// file whole (written beside it, flushed, renamed over it), so a crash or a
// full disk leaves the old file as it was.
//
// Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/Files.h"
#include "record/FieldRecord.h"

// ---- The byte form, apart from any file

// One record of the file, as read.
struct DataFileEntry {
  enum Type : std::int16_t { kField = 1, kFormat = 2, kSectionStart = 3, kSectionEnd = 4 };
  std::size_t offset = 0;
  std::int16_t type = 0;
  std::int16_t length = 0;
  char tag[4] = {};         // kField
  std::string value;        // kField: the value bytes as stored (may exceed 255)
  std::int16_t number = 0;  // kFormat
  char maker[4] = {};       // kSectionStart
  char product[4] = {};     // kSectionStart
};

// Why reading ended.
enum class DataFileStop {
  kEnd,        // every byte was read
  kBadLength,  // a record length below the 4-byte header (0 and negative included)
  kPastEnd,    // a record (or its header) running past the bytes read
  kTooShort,   // a field, format or section-start record shorter than its fixed part
};

struct DataFileScan {
  std::vector<DataFileEntry> entries;  // in file order, unknown types included
  DataFileStop stop = DataFileStop::kEnd;
  std::size_t stopOffset = 0;  // where reading ended (the size at kEnd)
};

// Walks `size` bytes of a data file. Never reads outside them; on damage it
// keeps the records before it and says where it stopped.
DataFileScan ScanDataFile(const std::uint8_t* bytes, std::size_t size);

const char* DataFileStopText(DataFileStop stop);

// ---- The file object

class SavedDataFile {
 public:
  static constexpr const char* kFileName = "Wrenhollow.dat";
  // Only this much of a file is read; records beyond it are ignored.
  static constexpr std::size_t kReadLimit = 60000;
  static constexpr std::int16_t kFormatNumber = 256;

  // DataFolder()/Wrenhollow.dat.
  static std::string DefaultPath();

  // Creates an empty file at `path` when none exists there. An empty path
  // names no file: Load and Save then fail (LoadBytes still works).
  explicit SavedDataFile(std::string path = DefaultPath());
  SavedDataFile(const SavedDataFile&) = delete;
  SavedDataFile& operator=(const SavedDataFile&) = delete;

  // Reads the file into the main list and the sections (replacing what they
  // held). A missing, empty, unreadable or damaged file loads what can be
  // read before the damage; returns false when the file could not be read
  // at all (the lists are then empty).
  bool Load();
  // Load's work on bytes already read (at most kReadLimit are looked at).
  void LoadBytes(const std::uint8_t* bytes, std::size_t size);
  // Writes the format number, every section holding MFGR and PROD, and the
  // main list. Returns false, leaving the old file whole, when the file
  // could not be replaced (read-only, folder missing, disk full).
  bool Save() const;

  FieldList& GetMainList() { return main_; }
  const FieldList& GetMainList() const { return main_; }
  // The section whose MFGR and PROD values begin with the two 4-byte codes;
  // a new one holding just those two fields when there is none.
  FieldList& FindOrAddSection(const char* maker, const char* product);
  // Sets every record of `list` into the main list, in its order.
  void CopyIntoMain(const FieldList& list);

  const std::string& Path() const { return path_; }
  std::int16_t FormatNumber() const { return formatNumber_; }
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  const FieldList& Section(int index) const { return *sections_[static_cast<std::size_t>(index)]; }
  // How the last Load ended.
  DataFileStop LastStop() const { return lastStop_; }
  std::size_t LastStopOffset() const { return lastStopOffset_; }

  // The bytes Save writes.
  std::vector<std::uint8_t> Serialize() const;

  // Test seam: faults injected into Save's write.
  void SetWriteFaults(const velko::shell::WriteFaults& faults) { faults_ = faults; }

 private:
  std::string path_;
  FieldList main_;
  std::int16_t formatNumber_ = 0;
  std::vector<std::unique_ptr<FieldList>> sections_;
  DataFileStop lastStop_ = DataFileStop::kEnd;
  std::size_t lastStopOffset_ = 0;
  velko::shell::WriteFaults faults_;
};
