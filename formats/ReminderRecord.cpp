#include "formats/ReminderRecord.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>

#include "formats/ByteOrder.h"
#include "formats/Clock.h"

namespace velko::formats {

namespace {

// Clamping keeps a time too large for 32 bits at 2147483647; wrapping would turn it negative, a
// date long past.
std::int32_t Saturate(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

void PutInt(std::uint8_t* at, std::int32_t v) {
  WriteLittle32(at, static_cast<std::uint32_t>(v));
}

std::int32_t GetInt(const std::uint8_t* at) {
  return static_cast<std::int32_t>(ReadLittle32(at));
}

// Copies at most `size` bytes of `text` and zero-fills the rest.
void CopyBounded(char* field, std::size_t size, std::string_view text) {
  std::memset(field, 0, size);
  // An empty view may carry no pointer at all.
  if (!text.empty()) std::memcpy(field, text.data(), std::min(size, text.size()));
}

std::string ReadBounded(const char* field, std::size_t size) {
  // The search is bounded because a text that fills its field has no zero byte to end it.
  const char* end = static_cast<const char*>(std::memchr(field, 0, size));
  return std::string(field, end ? static_cast<std::size_t>(end - field) : size);
}

}  // namespace

std::int32_t ReminderRecord::Now(Clock& clock) {
  return Saturate(clock.WallSeconds());
}

void ReminderRecord::InitDefaults(std::int32_t now) {
  *this = ReminderRecord();
  createdTime = now;
}

void ReminderRecord::Build(std::string_view code, std::string_view name, std::string_view command,
                           std::int32_t minutes, std::int32_t now) {
  InitDefaults(now);
  // Written over the blanks from InitDefaults, so "AB" is stored as "AB" and two blanks.
  if (!code.empty()) std::memcpy(productCode, code.data(), std::min<std::size_t>(4, code.size()));
  CopyBounded(productName, sizeof productName, name);
  CopyBounded(commandLine, sizeof commandLine, command);
  // Multiplied in 64 bits: 40000000 minutes make 2400000000 seconds, which is cut to 2147483647
  // instead of overflowing.
  intervalSeconds = Saturate(static_cast<std::int64_t>(minutes) * 60);
  dueTime = Saturate(static_cast<std::int64_t>(createdTime) + intervalSeconds);
  FormatDueText();
}

ReminderRecord::Bytes ReminderRecord::ToBytes() const {
  Bytes b{};
  PutInt(&b[kOffSize], recordSize);
  std::memcpy(&b[kOffSignature], signature, 4);
  std::memcpy(&b[kOffCode], productCode, 4);
  std::memcpy(&b[kOffName], productName, kNameSize);
  PutInt(&b[kOffCreated], createdTime);
  PutInt(&b[kOffDue], dueTime);
  PutInt(&b[kOffInterval], intervalSeconds);
  std::memcpy(&b[kOffDueText], dueText, sizeof dueText);
  PutInt(&b[kOffRemindCount], remindCount);
  std::memcpy(&b[kOffReserved1], reserved1, sizeof reserved1);
  std::memcpy(&b[kOffCommand], commandLine, kCommandSize);
  b[kOffTrailer1] = trailer1;
  b[kOffTrailer2] = trailer2;
  std::memcpy(&b[kOffReserved2], reserved2, sizeof reserved2);
  return b;
}

void ReminderRecord::FromBytes(const void* bytes, std::size_t length) {
  if (!bytes) return;
  // Starting from the current stored form lets short input overlay it. With 50 bytes, dueTime at
  // offset 48 takes its low two bytes from the input and keeps its high two.
  Bytes b = ToBytes();
  std::memcpy(b.data(), bytes, std::min<std::size_t>(length, kSize));
  recordSize = GetInt(&b[kOffSize]);
  std::memcpy(signature, &b[kOffSignature], 4);
  std::memcpy(productCode, &b[kOffCode], 4);
  std::memcpy(productName, &b[kOffName], kNameSize);
  createdTime = GetInt(&b[kOffCreated]);
  dueTime = GetInt(&b[kOffDue]);
  intervalSeconds = GetInt(&b[kOffInterval]);
  std::memcpy(dueText, &b[kOffDueText], sizeof dueText);
  remindCount = GetInt(&b[kOffRemindCount]);
  std::memcpy(reserved1, &b[kOffReserved1], sizeof reserved1);
  std::memcpy(commandLine, &b[kOffCommand], kCommandSize);
  trailer1 = b[kOffTrailer1];
  trailer2 = b[kOffTrailer2];
  std::memcpy(reserved2, &b[kOffReserved2], sizeof reserved2);
}

bool ReminderRecord::IsDue(std::int32_t now) const {
  // The signature plays no part here, so a voided record can still be due; IsVoid is a separate
  // test.
  return dueTime != 0 && now > dueTime;
}

void ReminderRecord::Reschedule(std::int32_t minutes, std::int32_t now) {
  if (minutes > 0) intervalSeconds = Saturate(static_cast<std::int64_t>(minutes) * 60);
  // Counted from now, not from the old due time: with an interval of 600 and now at 5000 the
  // result is 5600, however long the reminder was overdue.
  dueTime = Saturate(static_cast<std::int64_t>(now) + intervalSeconds);
  remindCount = Saturate(static_cast<std::int64_t>(remindCount) + 1);
  FormatDueText();
}

void ReminderRecord::MarkVoid() {
  std::memcpy(signature, "VOID", 4);
}

bool ReminderRecord::IsVoid() const {
  return std::memcmp(signature, "VOID", 4) == 0;
}

void ReminderRecord::FormatDueText() {
  std::memset(dueText, 0, sizeof dueText);
  std::tm local{};
  if (!LocalTime(dueTime, &local)) return;
  // Ten digits: year modulo 100, month, day, hour, minute, two each.
  const int parts[5] = {(local.tm_year + 1900) % 100, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour, local.tm_min};
  for (int i = 0; i < 5; ++i) {
    int v = parts[i] < 0 ? -parts[i] : parts[i];
    dueText[2 * i] = static_cast<char>('0' + (v / 10) % 10);
    dueText[2 * i + 1] = static_cast<char>('0' + v % 10);
  }
}

std::string ReminderRecord::Name() const {
  return ReadBounded(productName, kNameSize);
}
std::string ReminderRecord::Command() const {
  return ReadBounded(commandLine, kCommandSize);
}
std::string ReminderRecord::DueText() const {
  return ReadBounded(dueText, sizeof dueText);
}

bool ReminderRecord::HasCode(std::string_view code) const {
  // Blanks count: a code stored from "AB" matches only when the caller passes both trailing blanks
  // as well.
  return code.size() == 4 && std::memcmp(productCode, code.data(), 4) == 0;
}

ReminderValue ReadReminderValue(const std::uint8_t* bytes, std::size_t size) {
  ReminderValue value;
  if (!bytes) size = 0;
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t left = size - pos;
    // The length test comes first so that the two signature bytes are read only when they exist.
    if (left < 6 || bytes[pos + 4] != 'R' || bytes[pos + 5] != 'M') {
      value.stop = left < 6 ? ReminderStop::kTruncated : ReminderStop::kNotLive;
      break;
    }
    if (GetInt(bytes + pos) != ReminderRecord::kSize) {
      value.stop = ReminderStop::kBadSize;
      break;
    }
    if (left < static_cast<std::size_t>(ReminderRecord::kSize)) {
      value.stop = ReminderStop::kTruncated;
      break;
    }
    // Entries past the limit are still checked and walked: 23 good ones give 20 records, dropped 3
    // and a stopOffset of 5060.
    if (static_cast<int>(value.records.size()) < kMaxReminders) {
      ReminderRecord r;
      r.FromBytes(bytes + pos, ReminderRecord::kSize);
      value.records.push_back(r);
    } else {
      ++value.dropped;
    }
    pos += ReminderRecord::kSize;
  }
  // After a break this is the start of the refused entry, for example 440 when two good records
  // precede it.
  value.stopOffset = pos;
  return value;
}

std::vector<std::uint8_t> WriteReminderValue(const std::vector<ReminderRecord>& records) {
  std::vector<std::uint8_t> out;
  out.reserve(records.size() * ReminderRecord::kSize);
  // Records go out as they are, voided ones included, and ReadReminderValue will stop at the first
  // of those.
  for (const ReminderRecord& r : records) {
    ReminderRecord::Bytes b = r.ToBytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<long> ReadTestNumbers(std::string_view text, int count) {
  std::vector<long> numbers;
  if (text.size() < 3) return numbers;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (static_cast<int>(numbers.size()) < count) {
    while (i < text.size() && space(text[i])) ++i;
    bool negative = false;
    // Takes one sign only; in "+-5" the minus is then no digit and ends the reading.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
    long n = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      int d = text[i] - '0';
      // Tested before multiplying, so n never overflows. Once clamped, the remaining digits are
      // still consumed, or they would be read as another number.
      if (!clamped && n > (LONG_MAX - d) / 10) clamped = true;
      if (!clamped) n = n * 10 + d;
    }
    if (clamped)
      n = negative ? LONG_MIN : LONG_MAX;
    else if (negative)
      n = -n;
    numbers.push_back(n);
  }
  return numbers;
}

}  // namespace velko::formats
