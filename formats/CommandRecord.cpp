#include "formats/CommandRecord.h"

#include <array>
#include <cstring>

#include "formats/ByteOrder.h"
#include "formats/PacketBuffer.h"

namespace velko::formats {

namespace {

using P = CommandParameter;

// Records start at arbitrary byte positions, so the value is copied out rather than read through a
// possibly misaligned pointer.
uint32_t Host32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void PutHost32(unsigned char* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

// Where the parameter of a record of `number` starts, from the record.
std::size_t ParameterOffset(int number) {
  const int integers = number == kUnknownCommand ? 0 : kCommandTable[number].integers;
  return kCommandIntegersOffset + 4 * static_cast<std::size_t>(integers);
}

// Checks the record at `rec` with `available` bytes before the end of the
// payload; the length field is read big-endian. On success: its number
// and length L, and where its parameter ends (from the record's start).
bool Measure(const unsigned char* rec, std::size_t available, int* number, uint32_t* length,
             std::size_t* parameterEnd, std::string* why) {
  if (available < static_cast<std::size_t>(kCommandHeaderSize)) {
    *why =
        "holds only " + std::to_string(available) + " of the 8 bytes of a record's name and length";
    return false;
  }
  *number = LookupCommand(rec);
  *length = ReadBig32(rec + 4);
  const std::size_t end = kCommandHeaderSize + static_cast<std::size_t>(*length);
  if (*length > available - kCommandHeaderSize) {
    *why = "says it is " + std::to_string(*length) + " bytes long but only " +
           std::to_string(available - kCommandHeaderSize) + " follow";
    return false;
  }
  if (*number == kUnknownCommand) {
    *parameterEnd = end;
    return true;
  }
  const CommandInfo& info = kCommandTable[*number];
  const std::size_t start = ParameterOffset(*number);
  if (end < start && !info.usesTag) {
    // NSCR or PSCR without its tag, which they never read: whole as it is.
    *parameterEnd = kCommandHeaderSize;
    return true;
  }
  if (end < start) {
    *why = std::string("is too short for the tag") + (info.integers ? " and integers" : "") +
           " of " + info.name;
    return false;
  }
  switch (info.parameter) {
    case P::kNone:
      *parameterEnd = start;
      return true;
    case P::kPicture:
      *parameterEnd = end;
      return true;
    case P::kValue: {
      if (end < start + 1 || start + 1 + rec[start] > end) {
        *why = "has a value that runs past its length";
        return false;
      }
      *parameterEnd = start + 1 + rec[start];
      return true;
    }
    case P::kText: {
      const void* zero = std::memchr(rec + start, 0, end - start);
      if (!zero) {
        *why = "has text without its zero byte";
        return false;
      }
      *parameterEnd = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - rec) + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

const CommandInfo& CommandAt(int number) {
  return kCommandTable[number];
}

namespace {

// The names as 32-bit words: every record is looked up several times on
// its way (reader, walk, page), and memcmp is not inlined in the
// instrumented builds.
constexpr auto kNameWords = [] {
  std::array<uint32_t, kCommandCount> words{};
  for (int i = 0; i < kCommandCount; ++i) {
    words[static_cast<std::size_t>(i)] = ReadBig32(kCommandTable[i].name);
  }
  return words;
}();

}  // namespace

int LookupCommand(const unsigned char* record) {
  const uint32_t word = ReadBig32(record);
  for (int i = 0; i < kCommandCount; ++i) {
    if (word == kNameWords[static_cast<std::size_t>(i)]) return i;
  }
  return kUnknownCommand;
}

int LookupCommandName(std::string_view name) {
  if (name.size() != kCommandNameSize) return kUnknownCommand;
  return LookupCommand(reinterpret_cast<const unsigned char*>(name.data()));
}

Command MakeCommand(int number, std::string_view tag, std::vector<int32_t> integers,
                    std::string_view parameter) {
  Command c;
  c.number = number;
  if (number >= 0 && number < kCommandCount) c.name = kCommandTable[number].name;
  c.tag = std::string(tag);
  c.integers = std::move(integers);
  c.parameter = std::string(parameter);
  return c;
}

bool AppendCommand(std::string& out, const Command& c, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string body;
  std::string name;
  if (c.number == kUnknownCommand) {
    if (c.name.size() != kCommandNameSize) return fail("a command name is 4 bytes");
    name = c.name;
    body = c.parameter;
  } else {
    if (c.number < 0 || c.number >= kCommandCount) return fail("no such command number");
    const CommandInfo& info = kCommandTable[c.number];
    name = info.name;
    if (c.tag.size() != kCommandTagSize && !(c.tag.empty() && !info.usesTag))
      return fail("a tag is 4 bytes");
    if (static_cast<int>(c.integers.size()) != info.integers) {
      return fail(std::string(info.name) + " takes " + std::to_string(info.integers) +
                  (info.integers == 1 ? " integer, not " : " integers, not ") +
                  std::to_string(c.integers.size()));
    }
    body = c.tag;
    for (int32_t v : c.integers) AppendBig32(body, static_cast<uint32_t>(v));
    switch (info.parameter) {
      case P::kNone:
        if (!c.parameter.empty()) return fail(std::string(info.name) + " takes no value");
        break;
      case P::kValue:
        if (c.parameter.size() > 255) return fail("a value holds at most 255 bytes");
        body += static_cast<char>(c.parameter.size());
        body += c.parameter;
        break;
      case P::kPicture:
        body += c.parameter;
        break;
      case P::kText:
        if (c.parameter.find('\0') != std::string::npos)
          return fail("text cannot hold a zero byte");
        body += c.parameter;
        body += '\0';
        break;
    }
    body += c.trailing;
  }
  if (body.size() > 0xFFFFFFF0u) return fail("the record is too long");
  out += name;
  AppendBig32(out, static_cast<uint32_t>(body.size()));
  out += body;
  return true;
}

CommandReader::CommandReader(const unsigned char* bytes, std::size_t size)
    : bytes_(bytes), size_(bytes ? size : 0) {}

bool CommandReader::Next(Command* out) {
  if (!stopReason_.empty() || offset_ >= size_) return false;
  const unsigned char* rec = bytes_ + offset_;
  int number = kUnknownCommand;
  uint32_t length = 0;
  std::size_t parameterEnd = 0;
  std::string why;
  if (!Measure(rec, size_ - offset_, &number, &length, &parameterEnd, &why)) {
    stopReason_ = "the record at byte " + std::to_string(offset_) + " " + why;
    return false;
  }
  const std::size_t end = kCommandHeaderSize + static_cast<std::size_t>(length);
  Command c;
  c.number = number;
  c.name.assign(reinterpret_cast<const char*>(rec), kCommandNameSize);
  const auto* chars = reinterpret_cast<const char*>(rec);
  if (number == kUnknownCommand) {
    c.parameter.assign(chars + kCommandHeaderSize, length);
  } else {
    const CommandInfo& info = kCommandTable[number];
    if (end >= static_cast<std::size_t>(kCommandIntegersOffset)) {
      c.tag.assign(chars + kCommandHeaderSize, kCommandTagSize);
    } else {
      c.tag.clear();  // a record without its tag (NSCR, PSCR)
    }
    for (int i = 0; i < info.integers; ++i) {
      c.integers.push_back(static_cast<int32_t>(ReadBig32(rec + kCommandIntegersOffset + 4 * i)));
    }
    const std::size_t start = ParameterOffset(number);
    switch (info.parameter) {
      case P::kNone:
        break;
      case P::kValue:
        c.parameter.assign(chars + start + 1, rec[start]);
        break;
      case P::kPicture:
        c.parameter.assign(chars + start, end - start);
        break;
      case P::kText:
        c.parameter.assign(chars + start, parameterEnd - 1 - start);
        break;
    }
    c.trailing.assign(chars + parameterEnd, end - parameterEnd);
  }
  offset_ += end;
  *out = std::move(c);
  return true;
}

// Takes Length as the packet's full size. NextCommand uses the same field as its read position, so
// call this before a walk begins.
std::string_view ReplyPayload(const PacketBuffer& packet) {
  const int32_t n = packet.Length();
  if (n < PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize) return {};
  return std::string_view(
      reinterpret_cast<const char*>(packet.Data()) + PacketBuffer::kHeaderSize,
      static_cast<std::size_t>(n - PacketBuffer::kHeaderSize - PacketBuffer::kChecksumSize));
}

bool NextCommand(PacketBuffer* reply, unsigned char** record) {
  if (!reply || !record || !reply->Data()) return false;
  // The end of the packet received, not of the allocation: a reused
  // buffer may still hold the bytes of a longer packet behind it.
  const int64_t end = int64_t{reply->PacketEnd()} - PacketBuffer::kChecksumSize;
  int64_t position = reply->Length();
  if (position >= end) return false;
  if (position < PacketBuffer::kHeaderSize) position = PacketBuffer::kHeaderSize;
  if (position >= end) return false;
  unsigned char* rec = reply->Data() + position;
  int number = kUnknownCommand;
  uint32_t length = 0;
  std::size_t parameterEnd = 0;
  std::string why;
  if (!Measure(rec, static_cast<std::size_t>(end - position), &number, &length, &parameterEnd,
               &why)) {
    return false;
  }
  PutHost32(rec + 4, length);
  if (number != kUnknownCommand) {
    for (int i = 0; i < kCommandTable[number].integers; ++i) {
      unsigned char* p = rec + kCommandIntegersOffset + 4 * i;
      PutHost32(p, ReadBig32(p));
    }
  }
  reply->SetLength(static_cast<int32_t>(position + kCommandHeaderSize + length));
  *record = rec;
  return true;
}

// Expects a record already returned by NextCommand, with its length in host order; the accessors
// below depend on the same.
uint32_t CommandLength(const unsigned char* record) {
  return Host32(record + 4);
}

// The index is not checked against the command's integer count.
int32_t CommandInteger(const unsigned char* record, int index) {
  return static_cast<int32_t>(Host32(record + kCommandIntegersOffset + 4 * index));
}

std::string_view CommandValue(const unsigned char* record) {
  // Works for any command, so the bounds are tested again here; a record with no room for a value
  // gives an empty view. The view points into the packet and lasts only as long as its bytes.
  const std::size_t start = ParameterOffset(LookupCommand(record));
  const std::size_t end = kCommandHeaderSize + CommandLength(record);
  if (end <= start || start + 1 + record[start] > end) return {};
  return std::string_view(reinterpret_cast<const char*>(record) + start + 1, record[start]);
}

std::string_view CommandText(const unsigned char* record) {
  const std::size_t start = ParameterOffset(LookupCommand(record));
  const std::size_t end = kCommandHeaderSize + CommandLength(record);
  if (end <= start) return {};
  const auto* text = reinterpret_cast<const char*>(record) + start;
  // Text without a zero byte runs to the record's end instead of beyond it.
  const void* zero = std::memchr(text, 0, end - start);
  return std::string_view(text, zero ? static_cast<const char*>(zero) - text : end - start);
}

std::string_view CommandPicture(const unsigned char* record) {
  // Starts right behind the tag, which suits SETP because it has no integers; for a command with
  // integers the view would include them.
  const std::size_t end = kCommandHeaderSize + CommandLength(record);
  if (end <= static_cast<std::size_t>(kCommandIntegersOffset)) return {};
  return std::string_view(reinterpret_cast<const char*>(record) + kCommandIntegersOffset,
                          end - kCommandIntegersOffset);
}

}  // namespace velko::formats
