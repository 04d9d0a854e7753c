#include "formats/FieldRecord.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"

namespace velko::formats {

namespace {

constexpr char kEndTag[kFieldTagSize] = {'Z', 'Z', 'Z', 'Z'};
constexpr unsigned char kEndRecord[] = {'Z', 'Z', 'Z', 'Z', ':', ':', 0x00, 0x00};

bool SameTag(const void* a, const void* b) {
  return TagWord(a) == TagWord(b);
}

// Slot of a tag word in an index of `mask` + 1 slots (Fibonacci hashing).
std::size_t TagSlot(std::uint32_t word, std::size_t mask) {
  // The product wraps at 64 bits and its upper half is masked, which works as a remainder only
  // because the slot count is a power of two.
  return static_cast<std::size_t>((std::uint64_t{word} * 0x9E3779B97F4A7C15u) >> 32) & mask;
}

// A packet being built, as a byte stream.
class PacketAppender : public ByteStream {
 public:
  explicit PacketAppender(PacketBuffer& buffer) : buffer_(buffer) {}
  bool Write(const void* bytes, std::size_t count) override {
    buffer_.Append(bytes, static_cast<int>(count));
    return true;
  }

 private:
  PacketBuffer& buffer_;
};

}  // namespace

ByteStream::~ByteStream() = default;

bool MemoryByteStream::Write(const void* bytes, std::size_t count) {
  if (count > 0 && bytes != nullptr) bytes_.append(static_cast<const char*>(bytes), count);
  return true;
}

void FieldValue::Assign(const void* bytes, int count) {
  // The length has to fit in storage_[0], so extra bytes are dropped; null or a count of zero or
  // less gives an empty value.
  const int n = (bytes == nullptr || count <= 0) ? 0 : std::min(count, kFieldValueMax);
  if (n > 0) std::memmove(storage_ + 1, bytes, static_cast<std::size_t>(n));
  storage_[0] = static_cast<unsigned char>(n);
}

void FieldValue::Assign(const char* text) {
  if (text == nullptr) {
    storage_[0] = 0;
    return;
  }
  const void* zero = std::memchr(text, 0, kFieldValueMax);
  const int n = zero ? static_cast<int>(static_cast<const char*>(zero) - text) : kFieldValueMax;
  Assign(text, n);
}

void FieldValue::Append(unsigned char byte) {
  if (storage_[0] >= kFieldValueMax) return;
  storage_[1 + storage_[0]] = byte;
  ++storage_[0];
}

void FieldValue::Append(const void* bytes, int count) {
  if (bytes == nullptr || count <= 0) return;
  // Takes what still fits: a value 5 bytes short of full, given 8, keeps the first 5.
  const int n = std::min(count, kFieldValueMax - Length());
  if (n <= 0) return;
  std::memmove(storage_ + 1 + Length(), bytes, static_cast<std::size_t>(n));
  storage_[0] = static_cast<unsigned char>(Length() + n);
}

void FieldValue::GetText(char* out) const {
  if (out == nullptr) return;
  std::memcpy(out, Bytes(), static_cast<std::size_t>(Length()));
  out[Length()] = '\0';
}

std::string FieldValue::Text() const {
  return std::string(reinterpret_cast<const char*>(Bytes()), static_cast<std::size_t>(Length()));
}

bool FieldValue::operator==(const FieldValue& other) const {
  return Length() == other.Length() &&
         std::memcmp(Bytes(), other.Bytes(), static_cast<std::size_t>(Length())) == 0;
}

FieldRecord::FieldRecord() = default;

FieldRecord::FieldRecord(const char* tag, const FieldValue& value) {
  Assign(tag, value);
}

FieldRecord::~FieldRecord() = default;

void FieldRecord::Assign(const char* tag, const FieldValue& value) {
  std::memcpy(tag_, tag, kFieldTagSize);
  FieldValue::operator=(value);
}

const char* FieldRecord::GetTag() const {
  return tag_;
}

bool FieldRecord::WriteTo(ByteStream& stream) const {
  // The zero byte ends the value in a packet: tag NAME with value Ann becomes NAME:Ann and a zero,
  // 9 bytes.
  return WriteLine(stream, '\0');
}

void FieldRecord::AppendTo(PacketBuffer& buffer) const {
  PacketAppender appender(buffer);
  WriteTo(appender);
}

void FieldRecord::GetValueText(char* out) const {
  GetText(out);
}

bool FieldRecord::WriteValueTab(ByteStream& stream) const {
  const char tab = '\t';
  const bool ok = stream.Write(Bytes(), static_cast<std::size_t>(Length()));
  return stream.Write(&tab, 1) && ok;
}

bool FieldRecord::WriteLine(ByteStream& stream, char separator) const {
  const char colon = ':';
  bool ok = stream.Write(tag_, kFieldTagSize);
  // Write stands before ok so that it runs even after an earlier failure; the result still reports
  // that failure.
  ok = stream.Write(&colon, 1) && ok;
  ok = stream.Write(Bytes(), static_cast<std::size_t>(Length())) && ok;
  return stream.Write(&separator, 1) && ok;
}

bool FieldRecord::WriteTagTab(ByteStream& stream) const {
  const char tab = '\t';
  const bool ok = stream.Write(tag_, kFieldTagSize);
  return stream.Write(&tab, 1) && ok;
}

FieldList::FieldList() {
  records_.reserve(10);
}

FieldList::~FieldList() = default;

FieldList::FieldList(FieldList&&) noexcept = default;

FieldList& FieldList::operator=(FieldList&&) noexcept = default;

FieldRecord* FieldList::Set(const char* tag, const FieldValue& value) {
  if (FieldRecord* record = Find(tag)) {
    // The qualified call copies only the value, leaving the tag, place and address of the record
    // as they were.
    record->FieldValue::operator=(value);
    return record;
  }
  records_.push_back(std::make_unique<FieldRecord>(tag, value));
  const std::size_t count = records_.size();
  if (count >= kIndexFrom) {
    // Keeps the index at most half full; an empty one is built here too. With 64 slots the 33rd
    // record triggers it, and Reindex picks 256, the first doubling of 64 not below 4 * 33 = 132.
    if (2 * count > slots_.size()) {
      Reindex();
    } else {
      Index(count - 1);
    }
  }
  return records_.back().get();
}

void FieldList::Index(std::size_t place) {
  const std::size_t mask = slots_.size() - 1;
  // Steps past taken slots, wrapping at the end; the index is at most half full, so a free one
  // turns up. Slots store place + 1 because 0 marks a free slot.
  std::size_t slot = TagSlot(TagWord(records_[place]->GetTag()), mask);
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(place + 1);
}

void FieldList::Reindex() {
  std::size_t size = 64;
  while (size < 4 * records_.size()) size *= 2;
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < records_.size(); ++i) Index(i);
}

FieldRecord* FieldList::Set(const char* tag, const void* bytes, int count) {
  return Set(tag, FieldValue(bytes, count));
}

FieldRecord* FieldList::Set(const char* tag, const char* text) {
  return Set(tag, FieldValue(text));
}

FieldRecord* FieldList::Find(const char* tag, uint16_t* position) {
  // as_const selects the const overload; without it this call would repeat itself forever.
  return const_cast<FieldRecord*>(std::as_const(*this).Find(tag, position));
}

const FieldRecord* FieldList::Find(const char* tag, uint16_t* position) const {
  if (!slots_.empty()) return FindIndexed(tag, position);
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i]->HasTag(tag)) {
      // Positions count from 1, leaving 0 for a tag not found.
      if (position) *position = static_cast<uint16_t>(i + 1);
      return records_[i].get();
    }
  }
  if (position) *position = 0;
  return nullptr;
}

const FieldRecord* FieldList::FindIndexed(const char* tag, uint16_t* position) const {
  const std::size_t mask = slots_.size() - 1;
  // The first free slot proves the tag absent. That holds as long as entries are not removed
  // singly; RemoveAll drops the whole index.
  for (std::size_t slot = TagSlot(TagWord(tag), mask); slots_[slot] != 0;
       slot = (slot + 1) & mask) {
    const std::size_t i = slots_[slot] - 1;
    if (records_[i]->HasTag(tag)) {
      if (position) *position = static_cast<uint16_t>(i + 1);
      return records_[i].get();
    }
  }
  if (position) *position = 0;
  return nullptr;
}

const FieldValue& FieldList::GetValue(const char* tag) const {
  static const FieldValue kEmpty;
  const FieldRecord* record = Find(tag);
  return record ? *record : kEmpty;
}

void FieldList::GetValueText(const char* tag, char* out) const {
  GetValue(tag).GetText(out);
}

void FieldList::RemoveAll() {
  records_.clear();
  // Must go with the records: Find uses the index whenever it is not empty, and old slots would
  // point past the end of records_.
  slots_.clear();
}

void FieldList::Merge(const FieldList& other) {
  if (&other == this) return;
  for (const auto& record : other.records_) Set(record->GetTag(), *record);
}

bool SkippedByFilter(const char* tag, int filter) {
  const char first = tag[0];
  if ((filter & SkipLowercaseTags) && first >= 'a' && first <= 'z') return true;
  if ((filter & SkipUnderscoreTags) && first == '_') return true;
  return false;
}

int TextFormFilter(int mask) {
  return (mask & SkipLowercaseTags) | ((mask & kTextFormUnderscoreMask) ? SkipUnderscoreTags : 0);
}

void WriteRecords(PacketBuffer* buffer, const FieldList* list, int filter) {
  if (buffer == nullptr || list == nullptr) return;
  for (int i = 0; i < list->Count(); ++i) {
    const FieldRecord& record = list->At(i);
    if (!SkippedByFilter(record.GetTag(), filter)) record.AppendTo(*buffer);
  }
  // Written even when no record passed, so ReadRecords can tell an empty run from a broken one.
  buffer->Append(kEndRecord, sizeof kEndRecord);
}

void TraceRecord(OutputSink& trace, const char* tag, const FieldValue& value) {
  std::string line = "< ";
  line.append(tag, kFieldTagSize);
  line += " >  ";
  line.append(reinterpret_cast<const char*>(value.Bytes()),
              static_cast<std::size_t>(value.Length()));
  trace.Write(line.data(), static_cast<int>(line.size()), true);
}

namespace {

std::string RecordAt(int32_t position) {
  return "the record at byte " + std::to_string(position);
}

bool PrintableTag(const unsigned char* tag) {
  for (int i = 0; i < kFieldTagSize; ++i) {
    if (tag[i] < 0x20 || tag[i] > 0x7E) return false;
  }
  return true;
}

// The two spellings of the end record after its tag, which strict reading
// wants to close the payload exactly.
bool ClosesRun(const unsigned char* rest, int32_t size) {
  return (size == 2 && rest[0] == ':' && rest[1] == 0) ||
         (size == 4 && std::memcmp(rest, "::\0\0", 4) == 0);
}

}  // namespace

bool ReadRecords(const PacketBuffer* buffer, OutputSink* trace, FieldList* list, int filter,
                 RunRules rules, std::string* why) {
  if (buffer == nullptr) {
    if (why) *why = "there is no packet";
    return false;
  }
  const bool strict = rules == RunRules::kStrict;
  const auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    if (strict && list) list->RemoveAll();  // nothing is kept from a refused run
    return false;
  };
  if (list) list->RemoveAll();
  const unsigned char* data = buffer->Data();
  // The run ends where the used bytes end, or before the checksum once it
  // is appended, so a run without its end record cannot run into it.
  int32_t limit = buffer->Length();
  if (strict) {
    if (limit < PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize ||
        buffer->PacketType() != PacketBuffer::kData) {
      return refuse("it is no data packet");
    }
    limit -= PacketBuffer::kChecksumSize;
  } else if (buffer->CheckAppended() &&
             limit >= PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize) {
    limit -= PacketBuffer::kChecksumSize;
  }
  std::unordered_set<std::uint32_t> seen;  // strict: the tags read so far
  int32_t position = PacketBuffer::kHeaderSize;
  for (;;) {
    if (position + kFieldTagSize > limit) return refuse("its record run has no end record");
    const unsigned char* tag = data + position;
    if (strict && !PrintableTag(tag)) {
      return refuse(RecordAt(position) + " has a tag that is not four printable characters");
    }
    if (SameTag(tag, kEndTag)) {
      if (!strict || ClosesRun(tag + kFieldTagSize, limit - position - kFieldTagSize)) return true;
      return refuse("the end record at byte " + std::to_string(position) +
                    " is neither ZZZZ:00 nor ZZZZ::00 00 closing the packet");
    }
    // tag, colon (examined in strict mode only), value, zero byte
    const int32_t value_start = position + kFieldTagSize + 1;
    if (strict && (value_start > limit || tag[kFieldTagSize] != ':')) {
      return refuse(RecordAt(position) + " has no ':' after its tag");
    }
    if (value_start >= limit && !strict) {
      return refuse(RecordAt(position) + " runs past the end of the packet");
    }
    // The zero byte of a value of at most 255 bytes lies within 256.
    const int32_t room = limit - value_start;
    const void* zero =
        std::memchr(data + value_start, 0,
                    static_cast<std::size_t>(std::min<int32_t>(room, kFieldValueMax + 1)));
    // Without a zero byte in reach, a lenient read cuts a longer value to
    // 255 bytes and takes the byte after them for its zero.
    int32_t value_length = kFieldValueMax;
    if (zero != nullptr) {
      value_length =
          static_cast<int32_t>(static_cast<const unsigned char*>(zero) - (data + value_start));
    } else if (strict) {
      return refuse(RecordAt(position) + (room <= kFieldValueMax
                                              ? " runs past the end of the packet"
                                              : " has a value longer than 255 bytes"));
    } else if (room < kFieldValueMax) {
      return refuse(RecordAt(position) + " runs past the end of the packet");
    }
    if (strict && !seen.insert(TagWord(tag)).second) {
      return refuse(RecordAt(position) + " repeats the tag " +
                    std::string(reinterpret_cast<const char*>(tag), kFieldTagSize));
    }
    position = value_start + value_length + 1;
    const char* tag_chars = reinterpret_cast<const char*>(tag);
    if (SkippedByFilter(tag_chars, filter & SkipLowercaseTags)) continue;
    const FieldValue value(data + value_start, value_length);
    if (trace) TraceRecord(*trace, tag_chars, value);
    if (list) list->Set(tag_chars, value);
  }
}

}  // namespace velko::formats
