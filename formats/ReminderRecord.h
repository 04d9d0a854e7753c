// The reminder record: the fixed 220-byte form in which the wizard leaves a
// postponed registration for the reminder program, and the reader of the
// stored value that holds such records end to end.
//
// Layout (integers 32-bit little-endian, texts single-byte):
//     0  recordSize        always 220; readers advance by it
//     4  signature         "RMD1" live, "VOID" marked for deletion
//     8  productCode       4 characters, the key of the reminder
//    12  productName       32 bytes, zero-filled; 32 characters have no terminator
//    44  createdTime       seconds since 1970 UTC
//    48  dueTime           seconds since 1970 UTC; 0 never falls due
//    52  intervalSeconds
//    56  dueText           "YYMMDDhhmm" of dueTime in local time, then a zero
//    68  remindCount       times the user chose "Remind Me Later"
//    72  reserved (16)
//    88  commandLine       128 bytes: full path of the wizard, zero-filled
//   216  trailer1, trailer2  'Z' 'Z'
//   218  reserved (2)
// The fields are kept as plain members; ToBytes and FromBytes convert to and
// from the stored form, whatever the byte order of the machine.
//
// Every operation that looks at the clock takes "now" (seconds since 1970)
// so callers and tests choose the time; Now() reads it from a clock.
//
// Plain C++ (no Qt).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Clock.h"

namespace velko::formats {

struct ReminderRecord {
  static constexpr int kSize = 220;
  static constexpr int kNameSize = 32;
  static constexpr int kCommandSize = 128;

  // Offsets of the stored form.
  static constexpr int kOffSize = 0;
  static constexpr int kOffSignature = 4;
  static constexpr int kOffCode = 8;
  static constexpr int kOffName = 12;
  static constexpr int kOffCreated = 44;
  static constexpr int kOffDue = 48;
  static constexpr int kOffInterval = 52;
  static constexpr int kOffDueText = 56;
  static constexpr int kOffRemindCount = 68;
  static constexpr int kOffReserved1 = 72;
  static constexpr int kOffCommand = 88;
  static constexpr int kOffTrailer1 = 216;
  static constexpr int kOffTrailer2 = 217;
  static constexpr int kOffReserved2 = 218;

  using Bytes = std::array<std::uint8_t, kSize>;

  // Seconds since 1970 UTC from `clock`, cut to the record's 32 bits.
  static std::int32_t Now(Clock& clock = Clock::Real());

  std::int32_t recordSize = kSize;
  char signature[4] = {'R', 'M', 'D', '1'};
  char productCode[4] = {' ', ' ', ' ', ' '};
  char productName[kNameSize] = {};
  std::int32_t createdTime = 0;
  std::int32_t dueTime = 0;
  std::int32_t intervalSeconds = 0;
  char dueText[12] = {};
  std::int32_t remindCount = 0;
  std::uint8_t reserved1[16] = {};
  char commandLine[kCommandSize] = {};
  std::uint8_t trailer1 = 0x5A;
  std::uint8_t trailer2 = 0x5A;
  std::uint8_t reserved2[2] = {};

  // Size 220, "RMD1", code of four blanks, created now, everything else
  // empty or 0, both trailers 'Z'.
  void InitDefaults(std::int32_t now = Now());
  // InitDefaults, then the code (at most 4 bytes; a shorter code keeps the
  // blanks after it), the name (cut to 32 bytes) and the command line (cut
  // to 128 bytes), the interval of `minutes`, due one interval after now,
  // and the due text.
  void Build(std::string_view code, std::string_view name, std::string_view command,
             std::int32_t minutes, std::int32_t now = Now());
  // Copies `length` bytes of the stored form over the record (at most 220;
  // fewer leave the rest of the record as it was).
  void FromBytes(const void* bytes, std::size_t length);
  // The stored form.
  Bytes ToBytes() const;

  // True when dueTime is not 0 and `now` is strictly later than it.
  bool IsDue(std::int32_t now = Now()) const;
  // minutes > 0 sets a new interval; due one interval after now; one more
  // reminder counted; the due text follows.
  void Reschedule(std::int32_t minutes, std::int32_t now = Now());
  void MarkVoid();
  bool IsVoid() const;
  // dueText from dueTime in local time ("" when the time cannot be shown).
  void FormatDueText();

  // The texts as readers take them: at most the field's size, ending at a
  // zero byte.
  std::string Code() const { return std::string(productCode, 4); }
  std::string Name() const;
  std::string Command() const;
  std::string DueText() const;
  bool HasCode(std::string_view code) const;
};

// Why reading a stored value ended.
enum class ReminderStop {
  kEnd,        // every byte was read
  kNotLive,    // an entry that does not begin with "RM" ("VOID" or damage)
  kBadSize,    // an entry whose recordSize is not 220
  kTruncated,  // an entry that runs past the end of the value
};

// The records of a stored value, as the store loads them.
struct ReminderValue {
  std::vector<ReminderRecord> records;  // at most kMaxReminders
  int dropped = 0;                      // live entries beyond the twentieth
  ReminderStop stop = ReminderStop::kEnd;
  std::size_t stopOffset = 0;  // where reading ended (the size of the value at kEnd)
};

inline constexpr int kMaxReminders = 20;

// Walks a stored value of `size` bytes: records end to end, each one taken
// while it begins with "RM", says 220 bytes and lies wholly inside the
// value. Reading stops at the first entry that does not; the records before
// it stay. Never reads outside the bytes.
ReminderValue ReadReminderValue(const std::uint8_t* bytes, std::size_t size);

// The stored value of `records`: their stored forms end to end.
std::vector<std::uint8_t> WriteReminderValue(const std::vector<ReminderRecord>& records);

// The numbers of a test-values text, read as "%ld %ld %ld" reads them: up
// to `count` decimal numbers separated by white space, stopping at the
// first that is not a number. A text shorter than three characters gives
// none. Numbers beyond the range of long are clamped.
std::vector<long> ReadTestNumbers(std::string_view text, int count);

}  // namespace velko::formats
