#include "formats/OutputSink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/MemorySink.h"

using namespace velko::formats;

namespace {

using velko::test::FakeClock;

using velko::test::MemorySink;

struct WriteCase {
  const char* name;
  bool enabled;
  bool overwrite;
  bool line_end;
  const char* expected;  // medium after writing "one" then "two"
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class SinkWriteTest : public velko::test::HomeTestWithParam<WriteCase> {};

TEST_P(SinkWriteTest, TwoWrites) {
  const WriteCase& c = GetParam();
  MemorySink sink;
  sink.SetEnabled(c.enabled);
  sink.SetOverwrite(c.overwrite);
  // One write goes through the text form and one through the counted form, so both must obey the
  // same switches.
  sink.WriteText("one", c.line_end);
  sink.Write("two", 3, c.line_end);
  EXPECT_EQ(sink.text, c.expected);
}

// Overwriting clears the medium before a write and leaves the line end out even when asked for,
// hence a bare "two". A disabled sink shows nothing in either mode.
INSTANTIATE_TEST_SUITE_P(Sinks, SinkWriteTest,
                         testing::Values(WriteCase{"LineEnds", true, false, true, "one\r\ntwo\r\n"},
                                         WriteCase{"NoLineEnds", true, false, false, "onetwo"},
                                         WriteCase{"OverwriteReplacesWithoutLineEnd", true, true,
                                                   true, "two"},
                                         WriteCase{"Disabled", false, false, true, ""},
                                         WriteCase{"DisabledOverwrite", false, true, true, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

// A single character goes straight to the medium. The text is written before the switches change,
// so a clear would lose "kept" and a disabled sink would lose "x".
TEST(OutputSinkTest, WriteCharIgnoresEnabledAndOverwrite) {
  MemorySink sink;
  sink.WriteText("kept", false);
  sink.SetOverwrite(true);
  sink.SetEnabled(false);
  sink.WriteChar('x');
  EXPECT_EQ(sink.text, "keptx");
  EXPECT_EQ(sink.clears, 0);
}

TEST(OutputSinkTest, TextForms) {
  MemorySink sink;
  // The first byte is the count, so 'd' lies past the text and must not appear.
  const unsigned char pascal[] = {3, 'a', 'b', 'c', 'd'};
  sink.WritePascal(pascal, true);
  sink.WriteNumber(-42);
  sink.WriteNumber(0);
  sink.Write("xy\0z", 4, false);
  // A null text writes nothing at all, not even the requested line end.
  sink.WriteText(nullptr, true);
  sink.WritePascal(nullptr, true);
  sink.Write("ignored", -1, false);
  // 5 + 5 + 3 + 4 = 17 bytes. Numbers bring their own line end, and the counted write keeps its
  // zero byte.
  EXPECT_EQ(sink.text, std::string("abc\r\n-42\r\n0\r\nxy\0z", 17));
}

TEST(OutputSinkTest, SettersReturnPreviousValue) {
  MemorySink sink;
  // The first answers also show the starting state: enabled, not overwriting, spacing 0.
  EXPECT_TRUE(sink.SetEnabled(false));
  EXPECT_FALSE(sink.SetEnabled(true));
  EXPECT_FALSE(sink.SetOverwrite(true));
  EXPECT_TRUE(sink.SetOverwrite(false));
  EXPECT_EQ(sink.SetSpacing(17), 0);
  EXPECT_EQ(sink.SetSpacing(-1), 17);
}

TEST(OutputSinkTest, WriteLastErrorWritesSystemTextAndReturnsCode) {
  MemorySink sink;
  // Set directly before the call, because another library call in between could change errno.
  errno = ENOENT;
  EXPECT_EQ(sink.WriteLastError(), ENOENT);
  EXPECT_EQ(sink.text, std::string(std::strerror(ENOENT)) + "\r\n");
}

struct SpacingCase {
  const char* name;
  // In tenths of a second, so 17 means 1700 ms.
  int16_t spacing;
  std::vector<int64_t> write_at;  // clock time when each write is asked for
  std::vector<int64_t> shown_at;  // clock time when each one reaches the medium
};

void PrintTo(const SpacingCase& c, std::ostream* os) {
  *os << c.name;
}

class SinkSpacingTest : public velko::test::HomeTestWithParam<SpacingCase> {};

TEST_P(SinkSpacingTest, WritesAreHeldApart) {
  const SpacingCase& c = GetParam();
  FakeClock clock;
  MemorySink sink;
  sink.SetClock(&clock);
  // Stamps each write with the same clock the sink waits on, so a delay shows up as a later stamp
  // without real waiting.
  sink.stampClock = &clock;
  sink.SetOverwrite(true);
  sink.SetSpacing(c.spacing);
  std::vector<int64_t> shown;
  for (int64_t at : c.write_at) {
    // A held write may already have moved the clock past the next request: in the back-to-back
    // case it stands at 2700 when the third write, due at 1000, is made. Time must not be turned
    // back then.
    if (at > clock.NowMs()) clock.Advance(at - clock.NowMs());
    sink.WriteText("status", true);
    shown.push_back(sink.stamps.back());
  }
  EXPECT_EQ(shown, c.shown_at);
}

// The gap is counted from when the last write was shown, not from when it was asked for. A write
// asked for at 1500 waits until 1000 + 1700 = 2700, and one at 5000 is past 2700 + 1700 = 4400 and
// goes out at once. Zero and negative spacing mean no wait.
INSTANTIATE_TEST_SUITE_P(
    Sinks, SinkSpacingTest,
    testing::Values(
        // The first message is shown at once, one 0.5 s later only 1.7 s after it.
        SpacingCase{"StatusLine", 17, {1000, 1500, 5000}, {1000, 2700, 5000}},
        SpacingCase{"Back To Back", 17, {1000, 1000, 1000}, {1000, 2700, 4400}},
        SpacingCase{"NoSpacing", 0, {1000, 1001}, {1000, 1001}},
        SpacingCase{"NegativeSpacing", -5, {1000, 1001}, {1000, 1001}}),
    [](const auto& row) {
      std::string name = row.param.name;
      // Test names may not contain spaces, so "Back To Back" becomes "BackToBack".
      std::erase(name, ' ');
      return name;
    });

TEST(OutputSinkTest, SteadyClockSpacingReallyWaits) {
  MemorySink sink;
  sink.SetSpacing(1);
  velko::formats::Clock& clock = velko::formats::Clock::Real();
  const int64_t start = clock.NowMs();
  sink.WriteText("a", false);
  sink.WriteText("b", false);
  EXPECT_GE(clock.NowMs() - start, 100);
  EXPECT_EQ(sink.text, "ab");
}

class FileSinkTest : public velko::test::HomeTest {
 protected:
  std::filesystem::path dir_ = std::filesystem::path(testing::TempDir()) / "filesink";
  void SetUp() override {
    // Clears what an earlier run left behind, so a test does not read old files.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  static std::string Contents(const std::filesystem::path& p) {
    // Binary mode, so that line ends are compared as they were written.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(FileSinkTest, WritesBytesUnchangedAndTruncatesOnOpen) {
  const auto path = dir_ / "ModemDump.txt";
  {
    FileSink sink;
    ASSERT_TRUE(sink.Open(path.string().c_str()));
    sink.WriteText("first run", true);
  }
  EXPECT_EQ(Contents(path), "first run\r\n");
  FileSink sink;
  ASSERT_TRUE(sink.Open(path.string().c_str()));
  sink.Write("a\0\xff", 3, false);
  sink.Clear();
  EXPECT_EQ(Contents(path), std::string("a\0\xff", 3));
}

TEST_F(FileSinkTest, WithoutFileWritesAreDropped) {
  const auto first = dir_ / "first.txt";
  FileSink sink;
  sink.WriteText("nowhere", true);  // never opened
  ASSERT_TRUE(sink.Open(first.string().c_str()));
  EXPECT_FALSE(sink.Open((dir_ / "missing" / "x.txt").string().c_str()));
  EXPECT_FALSE(sink.IsOpen());
  sink.WriteText("lost", true);
  EXPECT_EQ(Contents(first), "") << "the earlier file was closed by the failed open";
}

struct DumpCase {
  const char* name;
  const char* label;
  std::vector<unsigned char> bytes;
  long seconds;
  const char* expected;
};

void PrintTo(const DumpCase& c, std::ostream* os) {
  *os << c.name;
}

class HexDumpTest : public velko::test::HomeTestWithParam<DumpCase> {};

TEST_P(HexDumpTest, Format) {
  const DumpCase& c = GetParam();
  MemorySink target;
  HexDumpSink dump(&target);
  dump.Dump(c.label, c.bytes.data(), static_cast<long>(c.bytes.size()), c.seconds);
  EXPECT_EQ(target.text, c.expected);
}

// A row holds ten bytes, with a gap after the fifth in both columns; hex has no leading zero, and
// characters outside 32 to 126 show as a dot. A null label drops the heading. With no bytes the
// heading has no line end after it, since that comes with the first row.
INSTANTIATE_TEST_SUITE_P(
    Sinks, HexDumpTest,
    testing::Values(DumpCase{"TwoBytes",
                             "Sent",
                             {0x01, 0x41},
                             7,
                             "\r\nSent 2  @ 7\r\n"
                             "   0     1 41     ||  .A\r\n"},
                    DumpCase{"TwelveBytes",
                             "Rcvd",
                             {'0', '1', '2', '3', '4', 0x7F, 0x1F, 0x20, 0x7E, 0xFF, 'a', 'b'},
                             12,
                             "\r\nRcvd 12  @ 12\r\n"
                             "   0    30 31 32 33 34    7f 1f 20 7e ff     ||  01234   .. ~.\r\n"
                             "  10    61 62     ||  ab\r\n"},
                    DumpCase{"NoLabel", nullptr, {0x00}, 0, "\r\n   0     0     ||  .\r\n"},
                    DumpCase{"NoBytes", "Sent", {}, 3, "\r\nSent 0  @ 3"}),
    [](const auto& row) { return std::string(row.param.name); });

// The dump's line form written the printf way; long dumps (offsets of five
// digits, every byte value) must come out exactly like it.
std::string PrintfDump(const std::vector<unsigned char>& bytes) {
  std::string out;
  std::string hex;
  std::string chars;
  char field[64];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 10 == 0) {
      // Ends the previous row before a new one starts. At i = 0 both parts are empty, so this adds
      // the bare line end that closes the heading.
      out += hex + chars + "\r\n";
      std::snprintf(field, sizeof field, "%4zu   ", i);
      hex = field;
      chars = "     ||  ";
    } else if (i % 5 == 0) {
      hex += "   ";
      chars += "   ";
    }
    std::snprintf(field, sizeof field, "%3hx", static_cast<unsigned short>(bytes[i]));
    hex += field;
    chars += (bytes[i] >= 32 && bytes[i] <= 126) ? static_cast<char>(bytes[i]) : '.';
  }
  // The last row has no successor to write it out. With no bytes at all there is no row and
  // nothing is added.
  if (!hex.empty()) out += hex + chars + "\r\n";
  return out;
}

TEST(HexDumpSinkTest, LongDumpsKeepTheLineForm) {
  // 10027 bytes bring offsets past 9999, which outgrow the four-place field, and leave a last row
  // of seven. As 7 is odd, i * 7 runs through all 256 byte values.
  std::vector<unsigned char> bytes(10027);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  MemorySink target;
  HexDumpSink dump(&target);
  dump.Dump("Rcvd", bytes.data(), static_cast<long>(bytes.size()), 4);
  EXPECT_EQ(target.text, "\r\nRcvd 10027  @ 4" + PrintfDump(bytes));
  target.text.clear();
  dump.Dump(nullptr, bytes.data(), -3, 0);
  EXPECT_EQ(target.text, "") << "a negative count dumps nothing";
}

// Counts destructions in an int owned by the test, which has to outlive the sinks.
class CountedSink : public MemorySink {
 public:
  explicit CountedSink(int* deaths) : deaths_(deaths) {}
  ~CountedSink() override { ++*deaths_; }

 private:
  int* deaths_;
};

TEST(HexDumpSinkTest, OwnsTargetOnlyWhenMarked) {
  int deaths = 0;
  {
    HexDumpSink dump(new CountedSink(&deaths), true);
    CountedSink kept(&deaths);
    // Passed without the ownership mark, so the dump must not delete this local object. It is
    // declared after the dump and dies before it, so the dump's destructor must not touch it
    // either.
    dump.SetTarget(&kept);
    EXPECT_EQ(deaths, 1) << "the owned target goes when replaced";
    dump.Dump("x", "a", 1, 0);
    EXPECT_FALSE(kept.text.empty());
  }
  EXPECT_EQ(deaths, 2) << "only the local sink died, once";

  HexDumpSink none;
  none.Dump("Sent", "abc", 3, 0);  // no target: nothing happens
  EXPECT_EQ(none.Target(), nullptr);
}

}  // namespace
