// The byte form of the saved registration data file ("Wrenhollow.dat"):
// what the user entered last time, as a main list and per-product sections.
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
// Plain C++ on bytes; the file object on disk is SavedDataFile
// (store/SavedDataFile.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/FieldRecord.h"

namespace velko::formats {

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

// The lists a data file holds, read from and written to its bytes.
class DataFileContent {
 public:
  // Only this much of a file is read; records beyond it are ignored.
  static constexpr std::size_t kReadLimit = 60000;
  static constexpr std::int16_t kFormatNumber = 256;

  DataFileContent() = default;
  virtual ~DataFileContent();
  DataFileContent(const DataFileContent&) = delete;
  DataFileContent& operator=(const DataFileContent&) = delete;

  // Replaces the lists with what `size` bytes hold (at most kReadLimit are
  // looked at); on damage keeps what comes before it (LastStop says where).
  void LoadBytes(const std::uint8_t* bytes, std::size_t size);
  // The format number, every section holding MFGR and PROD, the main list.
  std::vector<std::uint8_t> Serialize() const;

  FieldList& GetMainList() { return main_; }
  const FieldList& GetMainList() const { return main_; }
  // The section whose MFGR and PROD values begin with the two 4-byte codes;
  // a new one holding just those two fields when there is none.
  FieldList& FindOrAddSection(const char* maker, const char* product);
  // Sets every record of `list` into the main list, in its order.
  void CopyIntoMain(const FieldList& list);

  std::int16_t FormatNumber() const { return formatNumber_; }
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  const FieldList& Section(int index) const { return *sections_[static_cast<std::size_t>(index)]; }
  // How the last LoadBytes ended.
  DataFileStop LastStop() const { return lastStop_; }
  std::size_t LastStopOffset() const { return lastStopOffset_; }

 private:
  FieldList main_;
  std::int16_t formatNumber_ = 0;
  std::vector<std::unique_ptr<FieldList>> sections_;
  DataFileStop lastStop_ = DataFileStop::kEnd;
  std::size_t lastStopOffset_ = 0;
};

}  // namespace velko::formats
