#include "formats/DataFile.h"

#include <cstring>

#include "formats/ByteOrder.h"

namespace velko::formats {

namespace {

std::int16_t Get16(const std::uint8_t* at) {
  return static_cast<std::int16_t>(ReadLittle16(at));
}

void Put16(std::vector<std::uint8_t>& out, int v) {
  AppendLittle16(out, static_cast<std::uint16_t>(v));
}

void Put(std::vector<std::uint8_t>& out, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  out.insert(out.end(), p, p + n);
}

// The first four bytes of a value, zero-padded when it is shorter.
void FirstFour(const FieldValue& value, char out[4]) {
  std::memset(out, 0, 4);
  std::memcpy(out, value.Bytes(),
              static_cast<std::size_t>(value.Length() < 4 ? value.Length() : 4));
}

bool BeginsWith(const FieldValue& value, const char* code) {
  return value.Length() >= 4 && std::memcmp(value.Bytes(), code, 4) == 0;
}

void WriteField(std::vector<std::uint8_t>& out, const FieldRecord& record) {
  Put16(out, DataFileEntry::kField);
  Put16(out, 8 + record.Length());
  Put(out, record.GetTag(), 4);
  Put(out, record.Bytes(), static_cast<std::size_t>(record.Length()));
}

}  // namespace

DataFileScan ScanDataFile(const std::uint8_t* bytes, std::size_t size) {
  DataFileScan scan;
  if (!bytes) size = 0;
  std::size_t pos = 0;
  // pos still stands on the record that failed, so stopOffset names its start, and the entries
  // already pushed stay in the result.
  auto stop = [&](DataFileStop why) {
    scan.stop = why;
    scan.stopOffset = pos;
    return scan;
  };
  while (pos < size) {
    if (size - pos < 4) return stop(DataFileStop::kPastEnd);
    DataFileEntry e;
    e.offset = pos;
    e.type = Get16(bytes + pos);
    e.length = Get16(bytes + pos + 2);
    // The length counts its own header. Refusing anything below 4 catches zero and negative values
    // before the cast to size_t, where -1 would become huge, and makes each round advance pos.
    if (e.length < 4) return stop(DataFileStop::kBadLength);
    const auto length = static_cast<std::size_t>(e.length);
    if (length > size - pos) return stop(DataFileStop::kPastEnd);
    const std::uint8_t* body = bytes + pos + 4;
    switch (e.type) {
      case DataFileEntry::kField:
        if (length < 8) return stop(DataFileStop::kTooShort);
        std::memcpy(e.tag, body, 4);
        // Length 11 leaves 3 value bytes; length 8 is a valid field with an empty value.
        e.value.assign(reinterpret_cast<const char*>(body + 4), length - 8);
        break;
      case DataFileEntry::kFormat:
        if (length < 6) return stop(DataFileStop::kTooShort);
        e.number = Get16(body);
        break;
      case DataFileEntry::kSectionStart:
        if (length < 12) return stop(DataFileStop::kTooShort);
        std::memcpy(e.maker, body, 4);
        std::memcpy(e.product, body + 4, 4);
        break;
      default:  // section end, and unknown types skipped by their length
        break;
    }
    scan.entries.push_back(std::move(e));
    pos += length;
  }
  scan.stopOffset = pos;
  return scan;
}

const char* DataFileStopText(DataFileStop stop) {
  switch (stop) {
    case DataFileStop::kEnd:
      return "end of file";
    case DataFileStop::kBadLength:
      return "record length below 4";
    case DataFileStop::kPastEnd:
      return "record runs past the end of the bytes read";
    case DataFileStop::kTooShort:
      return "record too short for its type";
  }
  return "unknown";
}

DataFileContent::~DataFileContent() = default;

void DataFileContent::LoadBytes(const std::uint8_t* bytes, std::size_t size) {
  main_.RemoveAll();
  sections_.clear();
  formatNumber_ = 0;
  // A record crossing kReadLimit is reported as kPastEnd even when the file itself holds all of
  // it.
  DataFileScan scan = ScanDataFile(bytes, size < kReadLimit ? size : kReadLimit);
  // Fields before any section start belong to the main list. The pointer stays good while
  // sections_ grows, because each section's list is allocated on its own.
  FieldList* current = &main_;
  for (const DataFileEntry& e : scan.entries) {
    switch (e.type) {
      case DataFileEntry::kField:
        current->Set(e.tag, e.value.data(), static_cast<int>(e.value.size()));
        break;
      case DataFileEntry::kFormat:
        formatNumber_ = e.number;
        break;
      case DataFileEntry::kSectionStart:
        current = &FindOrAddSection(e.maker, e.product);
        break;
      case DataFileEntry::kSectionEnd:
        current = &main_;
        break;
      default:
        break;
    }
  }
  lastStop_ = scan.stop;
  lastStopOffset_ = scan.stopOffset;
}

std::vector<std::uint8_t> DataFileContent::Serialize() const {
  std::vector<std::uint8_t> out;
  Put16(out, DataFileEntry::kFormat);
  Put16(out, 6);
  Put16(out, kFormatNumber);
  for (const auto& section : sections_) {
    const FieldRecord* maker = section->Find("MFGR");
    const FieldRecord* product = section->Find("PROD");
    if (!maker || !product) continue;
    char codes[8];
    FirstFour(*maker, codes);
    FirstFour(*product, codes + 4);
    Put16(out, DataFileEntry::kSectionStart);
    Put16(out, 12);
    Put(out, codes, 8);
    // MFGR and PROD go out again as ordinary fields: the start record carries only four bytes of
    // each, and loading these fields restores the full values.
    for (int i = 0; i < section->Count(); ++i) WriteField(out, section->At(i));
    Put16(out, DataFileEntry::kSectionEnd);
    Put16(out, 4);
  }
  for (int i = 0; i < main_.Count(); ++i) WriteField(out, main_.At(i));
  return out;
}

FieldList& DataFileContent::FindOrAddSection(const char* maker, const char* product) {
  for (auto& section : sections_) {
    // Only the first four bytes count, so a stored value ABCD12 matches the code ABCD; a value
    // shorter than four bytes matches nothing.
    if (BeginsWith(section->GetValue("MFGR"), maker) &&
        BeginsWith(section->GetValue("PROD"), product)) {
      return *section;
    }
  }
  auto section = std::make_unique<FieldList>();
  section->Set("MFGR", maker, 4);
  section->Set("PROD", product, 4);
  sections_.push_back(std::move(section));
  return *sections_.back();
}

void DataFileContent::CopyIntoMain(const FieldList& list) {
  main_.Merge(list);
}

}  // namespace velko::formats
