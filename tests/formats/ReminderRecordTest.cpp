#include "formats/ReminderRecord.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/support/HomeTest.h"

using namespace velko::formats;

namespace {

// Widens each byte to unsigned before shifting, since a byte of 0x80 or more shifted by 24 would
// overflow a signed int. The bytes DC 00 00 00 give 220.
std::int32_t Le32(const ReminderRecord::Bytes& b, int at) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
      static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Returns the field at its full size, zero padding included, so a comparison also covers the bytes
// after the text.
std::string Text(const ReminderRecord::Bytes& b, int at, int size) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, static_cast<std::size_t>(size));
}

// Goes through mktime, so the result follows the zone in force, as the due text does; the tests
// using it therefore hold in any zone. struct tm counts years from 1900 and months from 0, so
// March 1999 becomes 99 and 2.
std::int32_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out whether summer time applies; 0 would claim that it does
  // not.
  tm.tm_isdst = -1;
  return static_cast<std::int32_t>(std::mktime(&tm));
}

constexpr std::int32_t kNow = 1700000000;

}  // namespace

TEST(ReminderRecord, BuildPutsEveryFieldAtItsOffset) {
  setenv("TZ", "UTC0", 1);  // the due text is local time
  // Makes the C library read the changed TZ before the due text is formatted.
  tzset();
  ReminderRecord r;
  // The interval is given in minutes but stored in seconds: 20160 * 60 = 1209600, which is 14
  // days.
  r.Build("KVRA", "Stonewarden Special Edition", "/opt/velko/Velko", 20160, kNow);
  const ReminderRecord::Bytes b = r.ToBytes();
  ASSERT_EQ(b.size(), 220u);
  EXPECT_EQ(Le32(b, 0), 220);
  EXPECT_EQ(Text(b, 4, 4), "RMD1");
  EXPECT_EQ(Text(b, 8, 4), "KVRA");
  // The name has 27 characters, so 5 zeros fill its 32 bytes.
  EXPECT_EQ(Text(b, 12, 32), std::string("Stonewarden Special Edition") + std::string(5, '\0'));
  EXPECT_EQ(Le32(b, 44), kNow);
  EXPECT_EQ(Le32(b, 48), kNow + 1209600);
  EXPECT_EQ(Le32(b, 52), 1209600);
  EXPECT_EQ(Text(b, 56, 11), std::string("2311282213") + '\0');  // 2023-11-28 22:13 UTC
  EXPECT_EQ(Le32(b, 68), 0);
  EXPECT_EQ(Text(b, 72, 16), std::string(16, '\0'));
  EXPECT_EQ(Text(b, 88, 128), std::string("/opt/velko/Velko") + std::string(112, '\0'));
  EXPECT_EQ(b[216], 0x5A);
  EXPECT_EQ(b[217], 0x5A);
  EXPECT_EQ(Text(b, 218, 2), std::string(2, '\0'));
  // Little-endian whatever the machine: the low byte of 220 comes first.
  EXPECT_EQ(b[0], 220);
  EXPECT_EQ(b[1], 0);
  unsetenv("TZ");
  tzset();
}

TEST(ReminderRecord, InitDefaultsIsBlankCodeNoDueTimeAndTrailers) {
  ReminderRecord r;
  // Fills the record with other values first, so the checks below show that InitDefaults really
  // clears them.
  r.Build("ABCD", "name", "cmd", 5, 1);
  r.remindCount = 3;
  r.InitDefaults(kNow);
  const ReminderRecord::Bytes b = r.ToBytes();
  EXPECT_EQ(Text(b, 4, 8), "RMD1    ");
  EXPECT_EQ(r.createdTime, kNow);
  EXPECT_EQ(r.dueTime, 0);
  EXPECT_EQ(r.intervalSeconds, 0);
  EXPECT_EQ(r.remindCount, 0);
  EXPECT_EQ(r.Name(), "");
  EXPECT_EQ(r.Command(), "");
  EXPECT_EQ(r.DueText(), "");
  EXPECT_EQ(b[216], 'Z');
  EXPECT_EQ(b[217], 'Z');
}

// The lengths sit around the field sizes. 31 characters leave room for one zero byte, 32 fill the
// name field with no terminator, and 40 are cut to 32. Readers must therefore stop at the field
// size and not rely on finding a zero.
TEST(ReminderRecord, TextsAreBoundedAndReadBackUpToTheirSize) {
  struct Case {
    std::size_t nameLength, commandLength;
    bool nameTerminated;
  } cases[] = {{0, 0, true}, {5, 1, true}, {31, 127, true}, {32, 128, false}, {40, 300, false}};
  for (const auto& c : cases) {
    const std::string name(c.nameLength, 'n');
    const std::string command(c.commandLength, 'c');
    ReminderRecord r;
    r.Build("KVRA", name, command, 1, kNow);
    ReminderRecord back;
    // The temporary from ToBytes lives until the end of this statement, so its data pointer is
    // valid for the call.
    back.FromBytes(r.ToBytes().data(), 220);
    EXPECT_EQ(back.Name(), name.substr(0, 32)) << c.nameLength;
    EXPECT_EQ(back.Command(), command.substr(0, 128)) << c.commandLength;
    const ReminderRecord::Bytes b = r.ToBytes();
    EXPECT_EQ(std::memchr(b.data() + 12, 0, 32) != nullptr, c.nameTerminated) << c.nameLength;
    EXPECT_EQ(Le32(b, 44), kNow) << "the name never spills into createdTime";
  }
}

TEST(ReminderRecord, ShortCodeKeepsBlanksAndLongCodeIsCut) {
  struct Case {
    const char* code;
    const char* stored;
  } cases[] = {{"KV", "KV  "}, {"KVRA", "KVRA"}, {"KVRAXX", "KVRA"}, {"", "    "}};
  for (const auto& c : cases) {
    ReminderRecord r;
    r.Build(c.code, "n", "c", 1, kNow);
    EXPECT_EQ(r.Code(), c.stored) << c.code;
  }
  // Views without any characters behind them are empty texts.
  ReminderRecord none;
  // Blanks pad the code, while the name and command are padded with zeros and so read back empty.
  none.Build({}, {}, {}, 1, kNow);
  EXPECT_EQ(none.Code(), "    ");
  EXPECT_EQ(none.Name(), "");
  EXPECT_EQ(none.Command(), "");
}

TEST(ReminderRecord, DueTextIsTheLocalDueTime) {
  const std::int32_t due = LocalTime(1999, 3, 3, 14, 5);
  ReminderRecord r;
  // Created 600 seconds before the due time with a 10 minute interval, so the two cancel out and
  // the text shows 1999-03-03 14:05.
  r.Build("KVRA", "n", "c", 10, due - 600);
  EXPECT_EQ(r.DueText(), "9903031405");
  // Zero minutes keeps the 600 second interval, which moves 23:49 to 23:59.
  r.Reschedule(0, LocalTime(2026, 12, 31, 23, 49));
  EXPECT_EQ(r.DueText(), "2612312359");
}

// A due time of 0 means none is set, so it is not due even at INT32_MAX. Other values need now to
// be greater than due: equality is not enough, and a negative due time such as -5 counts as set.
TEST(ReminderRecord, IsDueOnlyStrictlyAfterANonZeroDueTime) {
  struct Case {
    std::int32_t due, now;
    bool isDue;
  } cases[] = {{0, kNow, false},       {0, INT32_MAX, false},   {kNow, kNow, false},
               {kNow, kNow + 1, true}, {kNow, kNow - 1, false}, {-5, 0, true}};
  for (const auto& c : cases) {
    ReminderRecord r;
    r.dueTime = c.due;
    EXPECT_EQ(r.IsDue(c.now), c.isDue) << c.due << " at " << c.now;
  }
}

// The new due time is counted from the moment of rescheduling, not from the old due time, which
// was kNow - 5000 + 1209600. Zero or negative minutes keep the stored interval. INT32_MAX minutes
// do not fit in 32-bit seconds, so both interval and due time stop at INT32_MAX instead of
// wrapping to a negative value.
TEST(ReminderRecord, RescheduleMovesOnOneIntervalAndCounts) {
  struct Case {
    const char* name;
    std::int32_t minutes;
    std::int32_t interval, due;
  } cases[] = {
      {"own interval", 0, 1209600, kNow + 1209600},
      {"negative keeps interval", -4, 1209600, kNow + 1209600},
      {"new interval", 5, 300, kNow + 300},
      {"huge interval saturates", INT32_MAX, INT32_MAX, INT32_MAX},
  };
  for (const auto& c : cases) {
    ReminderRecord r;
    r.Build("KVRA", "n", "c", 20160, kNow - 5000);
    r.Reschedule(c.minutes, kNow);
    EXPECT_EQ(r.intervalSeconds, c.interval) << c.name;
    EXPECT_EQ(r.dueTime, c.due) << c.name;
    EXPECT_EQ(r.remindCount, 1) << c.name;
    EXPECT_EQ(r.createdTime, kNow - 5000) << c.name;
  }
}

TEST(ReminderRecord, VoidAndBytesRoundTrip) {
  ReminderRecord r;
  r.Build("KVRA", "Stonewarden", "/bin/velko", 1, kNow);
  r.remindCount = 7;
  // Reserved bytes must survive the round trip as well, so one is given a value.
  r.reserved1[3] = 9;
  EXPECT_FALSE(r.IsVoid());
  r.MarkVoid();
  EXPECT_TRUE(r.IsVoid());
  ReminderRecord back;
  back.FromBytes(r.ToBytes().data(), 220);
  EXPECT_EQ(back.ToBytes(), r.ToBytes());
  EXPECT_TRUE(back.IsVoid());

  // A short copy changes only the bytes it covers.
  ReminderRecord partial;
  partial.Build("ABCD", "other", "/x", 2, 5);
  const auto before = partial.ToBytes();
  partial.FromBytes(r.ToBytes().data(), 12);
  const auto after = partial.ToBytes();
  // Twelve bytes cover the size, the tag and the code; the remaining 208 must stay as they were.
  EXPECT_EQ(Text(after, 0, 12), Text(r.ToBytes(), 0, 12));
  EXPECT_EQ(Text(after, 12, 208), Text(before, 12, 208));
}

// ---- The stored value

namespace {

// Builds a stored value whose records differ in code and creation time. Adding 1000 and dropping
// the first digit pads the number to three places: 7 becomes 1007, then C007. The codes are
// distinct for indexes below 1000.
std::vector<std::uint8_t> Value(int records) {
  std::vector<ReminderRecord> list;
  for (int i = 0; i < records; ++i) {
    ReminderRecord r;
    std::string code = "C" + std::to_string(1000 + i).substr(1);  // C000, C001, ...
    r.Build(code.c_str(), "n", "c", 1, kNow + i);
    list.push_back(r);
  }
  return WriteReminderValue(list);
}

}  // namespace

TEST(ReminderValue, ReadsRecordsAndStopsAtDamage) {
  auto voidAt1 = Value(3);
  // Overwrites the tag of the second record. Reading must stop there, although the third record is
  // still live.
  std::memcpy(&voidAt1[220 + 4], "VOID", 4);
  auto badSize = Value(2);
  // The size is little-endian and 220 fits in its low byte, so changing this byte alone makes the
  // size 219.
  badSize[220] = 219;
  auto zeroSize = Value(1);
  zeroSize[0] = 0;
  auto truncated = Value(2);
  // Leaves one whole record and 80 bytes of the second.
  truncated.resize(300);
  auto tail = Value(1);
  tail.insert(tail.end(), {'x', 'y', 'z'});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t records;
    int dropped;
    ReminderStop stop;
    std::size_t offset;
  } cases[] = {
      {"empty", {}, 0, 0, ReminderStop::kEnd, 0},
      {"one", Value(1), 1, 0, ReminderStop::kEnd, 220},
      {"twenty", Value(20), 20, 0, ReminderStop::kEnd, 4400},
      {"twenty-one", Value(21), 20, 1, ReminderStop::kEnd, 4620},
      {"void entry", voidAt1, 1, 0, ReminderStop::kNotLive, 220},
      {"bad size", badSize, 1, 0, ReminderStop::kBadSize, 220},
      {"zero size", zeroSize, 0, 0, ReminderStop::kBadSize, 0},
      {"cut short", truncated, 1, 0, ReminderStop::kTruncated, 220},
      {"stray tail", tail, 1, 0, ReminderStop::kTruncated, 220},
  };
  // At most 20 records are kept, but the walk goes on to count the rest: 21 records give one
  // dropped and an offset of 21 * 220 = 4620. On damage the offset is the start of the entry that
  // could not be used.
  for (const auto& c : cases) {
    ReminderValue v = ReadReminderValue(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(v.records.size(), c.records) << c.name;
    EXPECT_EQ(v.dropped, c.dropped) << c.name;
    EXPECT_EQ(v.stop, c.stop) << c.name;
    EXPECT_EQ(v.stopOffset, c.offset) << c.name;
  }
  ReminderValue twenty = ReadReminderValue(Value(21).data(), 21 * 220);
  // The first twenty are kept, C000 to C019, and the last one is dropped.
  EXPECT_EQ(twenty.records.back().Code(), "C019");
  EXPECT_EQ(WriteReminderValue(twenty.records), Value(20));
}

// Reading stops at the requested count or at the first character that is not part of a number,
// keeping what it has: "  7x 8" gives just 7. Numbers too large for a long are held at its limits,
// and reading then continues with the next one.
TEST(ReminderValue, TestNumbersReadLikeTheirFormat) {
  struct Case {
    const char* text;
    int count;
    std::vector<long> numbers;
  } cases[] = {
      {"0 0 5", 3, {0, 0, 5}},
      {"1 3 5", 2, {1, 3}},
      {"0 0", 3, {0, 0}},
      {"12", 3, {}},  // shorter than three characters: ignored
      {"", 3, {}},
      {"  7x 8", 3, {7}},
      {"-1 +2\t3 4", 3, {-1, 2, 3}},
      {"abc", 3, {}},
      {"99999999999999999999 1", 3, {LONG_MAX, 1}},
      {"-99999999999999999999", 3, {LONG_MIN}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTestNumbers(c.text, c.count), c.numbers) << c.text;
}
