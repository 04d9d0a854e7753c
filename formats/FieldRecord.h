// Field store: tagged values, their byte forms and record runs.
//
// A field is a 4-byte tag (compared byte by byte, case-sensitive, no
// terminator) and a value of at most 255 bytes. A tag whose first byte is
// 'a'..'z' is internal; one starting with '_' marks the method buttons and
// the number to call. FieldList keeps records in the order their tags were
// first set, each tag once.
//
// Record run (payload of a data packet, from offset 8): records
//   tag(4) ':' value(n) 00
// back to back, closed by an end record with tag "ZZZZ". WriteRecords is
// the one writer of a run; it closes with ZZZZ ':' ':' 00 00 (8 bytes).
// ReadRecords is the one reader, by one of two sets of rules (RunRules):
// leniently, as the wizard and the tools read, or strictly, as the service
// takes a caller's packets. Both recognise an end record by its tag, so
// both read runs closed by the 6 bytes ZZZZ ':' 00 that other writers send.
//
// Filters: SkippedByFilter is the one tag filter of runs and text forms;
// TextFormFilter turns the e-mail and print channels' mask into its bits.
//
// Every `tag` argument points at 4 readable bytes; "FNAM" literals do.
// Longer values are cut to 255 bytes without notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velko::formats {

class PacketBuffer;
class OutputSink;

// Anything that takes bytes: a file, a memory buffer, a mail body.
class ByteStream {
 public:
  virtual ~ByteStream();
  // Returns false when not every byte could be written.
  virtual bool Write(const void* bytes, std::size_t count) = 0;
};

// A ByteStream that collects the bytes in memory.
class MemoryByteStream : public ByteStream {
 public:
  bool Write(const void* bytes, std::size_t count) override;
  const std::string& Bytes() const { return bytes_; }
  void Reset() { bytes_.clear(); }

 private:
  std::string bytes_;
};

inline constexpr int SkipLowercaseTags = 0x01;
inline constexpr int SkipUnderscoreTags = 0x02;

inline constexpr int kFieldTagSize = 4;
inline constexpr int kFieldValueMax = 255;
// Size of a caller's buffer for GetValueText / GetText.
inline constexpr int kFieldTextSize = 256;

// The 4 bytes of a tag as one 32-bit word: tags are compared and hashed
// often, and memcmp is not inlined in the instrumented builds.
inline std::uint32_t TagWord(const void* tag) {
  std::uint32_t word;
  std::memcpy(&word, tag, sizeof word);
  return word;
}

// A length-prefixed value held in 256 bytes inside the object.
class FieldValue {
 public:
  FieldValue() = default;
  FieldValue(const void* bytes, int count) { Assign(bytes, count); }
  explicit FieldValue(const char* text) { Assign(text); }
  virtual ~FieldValue() = default;
  // Copies the length byte and the value only: the bytes past the value
  // mean nothing, and copying all 256 of them is most of what a list's
  // Set and Merge cost.
  FieldValue(const FieldValue& other) { CopyFrom(other); }
  FieldValue& operator=(const FieldValue& other) {
    CopyFrom(other);
    return *this;
  }

  // Keeps min(count, 255) bytes; count <= 0 or null bytes give an empty value.
  void Assign(const void* bytes, int count);
  // Zero-terminated text, at most 255 bytes counted; null gives empty.
  void Assign(const char* text);
  // Does nothing when the value is already 255 bytes long.
  void Append(unsigned char byte);
  // Appends min(count, 255 - Length()) bytes.
  void Append(const void* bytes, int count);
  // Copies the value and a terminating zero into out (kFieldTextSize bytes).
  void GetText(char* out) const;

  int Length() const { return storage_[0]; }
  bool IsEmpty() const { return storage_[0] == 0; }
  // The Length() value bytes (not terminated).
  const unsigned char* Bytes() const { return storage_ + 1; }
  // Length byte followed by the value, as WritePascal takes it.
  const unsigned char* Pascal() const { return storage_; }
  std::string Text() const;

  bool operator==(const FieldValue& other) const;

 private:
  void CopyFrom(const FieldValue& other) {
    std::memmove(storage_, other.storage_, static_cast<std::size_t>(other.Length()) + 1);
  }

  unsigned char storage_[kFieldValueMax + 1] = {};
};

// A tagged value. An untagged record holds "????".
class FieldRecord : public FieldValue {
 public:
  FieldRecord();
  FieldRecord(const char* tag, const FieldValue& value);
  ~FieldRecord() override;
  FieldRecord(const FieldRecord&) = default;
  FieldRecord& operator=(const FieldRecord&) = default;

  using FieldValue::Assign;
  // Replaces tag and value.
  virtual void Assign(const char* tag, const FieldValue& value);
  // The 4 tag bytes (not terminated).
  virtual const char* GetTag() const;
  // Stream form: tag ':' value 00 (Length() + 6 bytes), the line form with
  // a zero separator. Each writer below returns false when the stream
  // refused bytes.
  virtual bool WriteTo(ByteStream& stream) const;
  // Appends the same bytes to a packet being built.
  virtual void AppendTo(PacketBuffer& buffer) const;
  // Value and a terminating zero into out (kFieldTextSize bytes).
  virtual void GetValueText(char* out) const;
  // Value, then a tab.
  virtual bool WriteValueTab(ByteStream& stream) const;
  // Tag ':' value, then the one separator byte (mail text uses '\n').
  virtual bool WriteLine(ByteStream& stream, char separator) const;
  // Tag, then a tab.
  virtual bool WriteTagTab(ByteStream& stream) const;

  // Whether the record's tag is these 4 bytes.
  bool HasTag(const char* tag) const { return TagWord(tag_) == TagWord(tag); }
  std::string TagText() const { return std::string(tag_, kFieldTagSize); }

 private:
  char tag_[kFieldTagSize] = {'?', '?', '?', '?'};
};

// Ordered, owning list of records with unique tags. A short list is
// searched linearly; a long one (a packet or data file read from outside
// can hold thousands of records) keeps a hash index of its tags, so that
// reading it stays linear in its length. A record's tag is never changed
// while the record is in a list.
class FieldList {
 public:
  FieldList();
  ~FieldList();
  FieldList(const FieldList&) = delete;
  FieldList& operator=(const FieldList&) = delete;
  FieldList(FieldList&&) noexcept;
  FieldList& operator=(FieldList&&) noexcept;

  // Replaces the value of the tag's record in place, or appends a new
  // record. Returns the record.
  FieldRecord* Set(const char* tag, const void* bytes, int count);
  FieldRecord* Set(const char* tag, const FieldValue& value);
  FieldRecord* Set(const char* tag, const char* text);

  // The record, or nullptr. position (when given) receives its 1-based
  // place, 0 when absent.
  const FieldRecord* Find(const char* tag, uint16_t* position = nullptr) const;
  FieldRecord* Find(const char* tag, uint16_t* position = nullptr);
  // The value, or a shared empty value for an absent tag.
  const FieldValue& GetValue(const char* tag) const;
  // The value as text into out (kFieldTextSize bytes); empty when absent.
  void GetValueText(const char* tag, char* out) const;
  void RemoveAll();
  // Set(tag, value) for every record of other, in its order.
  void Merge(const FieldList& other);

  int Count() const { return static_cast<int>(records_.size()); }
  bool IsEmpty() const { return records_.empty(); }
  // 0-based; index must be in [0, Count()).
  const FieldRecord& At(int index) const { return *records_[static_cast<std::size_t>(index)]; }

 private:
  // The tags' index: open addressing over a power-of-two table, each slot 0
  // (free) or 1 + the record's place. Empty while the list is short.
  static constexpr std::size_t kIndexFrom = 32;
  const FieldRecord* FindIndexed(const char* tag, uint16_t* position) const;
  void Index(std::size_t place);
  void Reindex();

  std::vector<std::unique_ptr<FieldRecord>> records_;
  std::vector<std::uint32_t> slots_;
};

// True when filter leaves out a record with this tag: SkipLowercaseTags a
// first byte 'a'..'z', SkipUnderscoreTags a first byte '_'; other bits are
// ignored.
bool SkippedByFilter(const char* tag, int filter);

// The mask the sheet gives the text forms (e-mail): leaves out the method
// buttons and the number to call ('_' tags) and internal values.
inline constexpr int kTextFormFilter = 0x63;
// Bits of a text-form mask that leave out tags starting with '_': any bit
// of the sheet's mask.
inline constexpr int kTextFormUnderscoreMask = kTextFormFilter;
// The filter of the text forms for `mask`: any bit of 0x63 leaves out the
// '_' tags, bit 0x01 the lowercase ones.
int TextFormFilter(int mask);

// Appends the records the filter keeps, in list order, then the 8-byte end
// record. Neither starts nor finishes the packet. Does nothing when buffer
// or list is null.
void WriteRecords(PacketBuffer* buffer, const FieldList* list, int filter);

// The trace line of one record, "< TAG >  value" with a line end, in one
// write (so a disabled or overwriting trace treats it as a whole).
void TraceRecord(OutputSink& trace, const char* tag, const FieldValue& value);

// The rules ReadRecords reads a run by.
enum class RunRules {
  // What the wizard and the tools read: whatever the run holds up to its
  // end record. The colon after a tag is not examined, a repeated tag
  // keeps its first place and takes its last value, a value longer than
  // 255 bytes is cut to 255 (the byte after them taken for its zero), and
  // the bytes after the end record are not looked at. A run without an end
  // record keeps the records before the one cut short.
  kLenient,
  // What the service takes from a caller, since the packet's 16-bit sum
  // lets some damage through (two errors that cancel): the packet is a
  // whole data packet; every record is a tag of four printable characters
  // (0x20 to 0x7E), ':', a value of at most 255 bytes and its zero byte,
  // inside the payload; no tag comes twice (a packet is written from one
  // field list); and the end record, ZZZZ:00 or ZZZZ::00 00, closes the
  // payload exactly. Anything else is refused, with the reason, and the
  // list is left empty.
  kStrict,
};

// Parses the record run from offset 8 of buffer. When list is given it is
// emptied first and receives every record in the order read; when trace is
// given each record becomes the line "< TAG >  value" as it is read. Only
// SkipLowercaseTags applies. Never reads past the used length (nor into
// the checksum once appended; in strict mode the packet's last two bytes
// are always its checksum). Returns true when the run is read up to its
// end record by the rules; false when it is not (why, when given, receives
// the reason) or buffer is null (list then untouched). The buffer is not
// changed.
bool ReadRecords(const PacketBuffer* buffer, OutputSink* trace, FieldList* list, int filter,
                 RunRules rules = RunRules::kLenient, std::string* why = nullptr);

}  // namespace velko::formats
