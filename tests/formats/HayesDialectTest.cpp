// The Hayes dialect: the Modem's search of the result-code table, result
// lines read out of modem output (good, damaged and foreign ones), result
// codes written as a modem writes them and read back, and command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/HayesDialect.h"
#include "tests/support/HomeTest.h"

using namespace velko::formats;

namespace {

const char* KindName(ResultKind kind) {
  switch (kind) {
    case ResultKind::kNone:
      return "None";
    case ResultKind::kOk:
      return "Ok";
    case ResultKind::kConnect:
      return "Connect";
    case ResultKind::kRing:
      return "Ring";
    case ResultKind::kNoCarrier:
      return "NoCarrier";
    case ResultKind::kError:
      return "Error";
    case ResultKind::kNoDialtone:
      return "NoDialtone";
    case ResultKind::kBusy:
      return "Busy";
    case ResultKind::kNoAnswer:
      return "NoAnswer";
  }
  return "?";
}

// The results in `output`, fed a byte at a time, as "Kind:code" words.
std::string ResultsIn(const std::string& output) {
  ResultLineReader reader;
  std::string results;
  for (char c : output) {
    if (!reader.Feed(c)) continue;
    const ResultMatch m = ClassifyResultLine(reader.Line());
    if (m.code < 0) continue;
    if (!results.empty()) results += ' ';
    results += KindName(m.kind) + (":" + std::to_string(m.code));
  }
  return results;
}

}  // namespace

struct MatchRow {
  const char* name;
  std::string response;
  int code;
};

void PrintTo(const MatchRow& row, std::ostream* os) {
  *os << row.name;
}

class MatchResultTable : public velko::test::HomeTestWithParam<MatchRow> {};

TEST_P(MatchResultTable, FindsTheEntrySearchedFirst) {
  size_t n = 0;
  const ResultCodeRow* table = ResultCodeTable(&n);
  ASSERT_EQ(n, 15u);
  EXPECT_EQ(MatchResultCode(GetParam().response, table, n).code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MatchResultTable,
    ::testing::Values(
        MatchRow{"Ok", "\r\nOK\r\n", 0}, MatchRow{"OkAfterEcho", "ATE0Q0E0\r\r\nOK\r\n", 0},
        MatchRow{"Connect2400BeforePlainConnect", "\r\nCONNECT 2400\r\n", 10},
        MatchRow{"UnknownSpeedIsTheBareWord", "\r\nCONNECT 9600\r\n", 99},
        MatchRow{"PlainConnect", "\r\nCONNECT\r\n", 1},
        MatchRow{"Connect1200", "\r\nCONNECT 1200\r\n", 5},
        MatchRow{"NoDialTone", "\r\nNO DIAL TONE\r\n", 6},
        MatchRow{"NoDialtone", "\r\nNO DIALTONE\r\n", 6},
        MatchRow{"BusyOutranksOk", "\r\nOK\r\n\r\nBUSY\r\n", 7},
        MatchRow{"DoubleRing", "\r\nRRING\r\n", 52}, MatchRow{"NumericBusy", "\r7\r", 7},
        MatchRow{"NumericConnect2400", "\r10\r", 10}, MatchRow{"JunkEntryHasCodeZero", "JUNK", 0},
        MatchRow{"PastAZeroByte", std::string("\0\r\nBUSY\r\n", 9), 7},
        MatchRow{"TruncatedOk", "\r\nOK", -1}, MatchRow{"LowerCase", "\r\nok\r\n", -1},
        MatchRow{"Garbage", "\x01\xff~~", -1}, MatchRow{"Empty", "", -1}),
    [](const ::testing::TestParamInfo<MatchRow>& p) { return std::string(p.param.name); });

TEST(MatchResult, SkipsMalformedRowsAndReadsCodesAsDecimalText) {
  const ResultCodeRow table[] = {
      {nullptr, "\r1\r", "1"},   // no verbose form
      {"HELLO", "", "12abc"},    // leading digits count
      {"", nullptr, "3"},        // no form at all: never matches
      {"WORLD", "\r9\r", "-5"},  // no digits: 0
  };
  EXPECT_EQ(MatchResultCode("\r1\r", table, 4).code, 1);
  EXPECT_EQ(MatchResultCode("say HELLO", table, 4).code, 12);
  EXPECT_EQ(MatchResultCode("WORLD", table, 4).code, 0);
  EXPECT_STREQ(MatchResultCode("WORLD", table, 4).name, "WORLD");
  EXPECT_EQ(MatchResultCode("anything", table, 4).code, -1);
  EXPECT_EQ(MatchResultCode("anything", table, 4).name, nullptr);
  EXPECT_EQ(ResultCodeValue("JUNK"), 0);
  EXPECT_EQ(ResultCodeValue("52"), 52);
  EXPECT_EQ(ResultCodeValue(nullptr), 0);
}

struct OutputRow {
  const char* name;
  std::string output;   // bytes from the modem
  const char* results;  // what they hold, in order
};

void PrintTo(const OutputRow& row, std::ostream* os) {
  *os << row.name;
}

class ResultLines : public velko::test::HomeTestWithParam<OutputRow> {};

TEST_P(ResultLines, AreReadOutOfTheModemsOutput) {
  EXPECT_EQ(ResultsIn(GetParam().output), GetParam().results);
}

const std::string kOverlong(300, 'O');

INSTANTIATE_TEST_SUITE_P(
    Rows, ResultLines,
    ::testing::Values(
        OutputRow{"Ok", "\r\nOK\r\n", "Ok:0"},
        OutputRow{"Connect2400", "\r\nCONNECT 2400\r\n", "Connect:10"},
        OutputRow{"ConnectAtAnotherSpeed", "\r\nCONNECT 14400/ARQ\r\n", "Connect:99"},
        OutputRow{"PlainConnect", "\r\nCONNECT\r\n", "Connect:1"},
        OutputRow{"ConnectFast", "\r\nCONNECT FAST\r\n", "Connect:50"},
        OutputRow{"Busy", "\r\nBUSY\r\n", "Busy:7"},
        OutputRow{"NoCarrier", "\r\nNO CARRIER\r\n", "NoCarrier:3"},
        OutputRow{"NoDialtoneBothSpellings", "\r\nNO DIALTONE\r\n\r\nNO DIAL TONE\r\n",
                  "NoDialtone:6 NoDialtone:6"},
        OutputRow{"NoAnswer", "\r\nNO ANSWER\r\n", "NoAnswer:8"},
        OutputRow{"Error", "\r\nERROR\r\n", "Error:4"},
        OutputRow{"Rings", "\r\nRING\r\n\r\nRRING\r\n", "Ring:2 Ring:52"},
        OutputRow{"NumericResults", "0\r7\r10\r", "Ok:0 Busy:7 Connect:10"},
        OutputRow{"EchoedCommandsAreNoResults", "ATZ\r\r\nOK\r\nATDT5550100\r3\r",
                  "Ok:0 NoCarrier:3"},
        OutputRow{"LineFeedsAlone", "\nBUSY\n", "Busy:7"}, OutputRow{"TruncatedOk", "\r\nOK", ""},
        OutputRow{"LowerCase", "\r\nok\r\n", ""}, OutputRow{"TrailingBlank", "\r\nOK \r\n", ""},
        OutputRow{"ZeroByteInside", std::string("\r\nO\0K\r\n", 7), ""},
        OutputRow{"Garbage", "\x01\xff~~\r\n", ""},
        OutputRow{"JunkRowIsNoResult", "\r\nJUNK\r\n", ""},
        OutputRow{"UnknownNumericCode", "\r11\r", ""},
        OutputRow{"CodeInsideText", "\r\nLINE 7\r\n", ""},
        OutputRow{"OverlongLineThenOk", kOverlong + "\r\nOK\r\n", "Ok:0"},
        OutputRow{"OverlongOkIsCutNotRead", "OK" + kOverlong + "\r\n", ""}),
    [](const ::testing::TestParamInfo<OutputRow>& p) { return std::string(p.param.name); });

TEST(ResultLineReader, KeepsTheFirstCharactersOfAnOverlongLine) {
  ResultLineReader reader;
  bool ended = false;
  for (char c : kOverlong + "\r") ended = reader.Feed(c);
  EXPECT_TRUE(ended);
  EXPECT_EQ(reader.Line(), std::string(ResultLineReader::kLongestLine, 'O'));
  EXPECT_FALSE(reader.Feed('\n'));  // the CR LF's second half ends nothing
  EXPECT_EQ(reader.Line(), "");
}

struct FormatRow {
  const char* name;
  int code;
  bool verbose;
  const char* connectText;
  const char* bytes;
};

void PrintTo(const FormatRow& row, std::ostream* os) {
  *os << row.name;
}

class FormatResults : public velko::test::HomeTestWithParam<FormatRow> {};

TEST_P(FormatResults, AreWrittenAsAModemWritesThem) {
  const FormatRow& r = GetParam();
  EXPECT_EQ(FormatResult(r.code, r.verbose, r.connectText), r.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FormatResults,
    ::testing::Values(
        FormatRow{"Ok", 0, true, "", "\r\nOK\r\n"}, FormatRow{"NumericOk", 0, false, "", "0\r"},
        FormatRow{"NoCarrier", 3, true, "", "\r\nNO CARRIER\r\n"},
        FormatRow{"NoDialtoneSpellingSearchedFirst", 6, true, "", "\r\nNO DIALTONE\r\n"},
        FormatRow{"NumericNoDialtone", 6, false, "", "6\r"},
        FormatRow{"Connect2400", 10, true, "", "\r\nCONNECT 2400\r\n"},
        FormatRow{"ConnectText", 10, true, "CONNECT 9600", "\r\nCONNECT 9600\r\n"},
        FormatRow{"NumericConnectKeepsItsCode", 10, false, "CONNECT 9600", "10\r"},
        FormatRow{"PlainConnect", 1, true, "", "\r\nCONNECT\r\n"},
        FormatRow{"ConnectTextOnlyForConnect", 7, true, "CONNECT 9600", "\r\nBUSY\r\n"},
        FormatRow{"BareConnectRowIsNoLine", 99, true, "", ""},
        FormatRow{"UnknownCode", 11, true, "", ""}, FormatRow{"NegativeCode", -1, false, "", ""}),
    [](const ::testing::TestParamInfo<FormatRow>& p) { return std::string(p.param.name); });

// What a modem of ours writes, the kit reads back as the same result: every
// whole-line row of the table, verbose and numeric.
TEST(FormatResult, ReadsBackAsTheSameCodeForEveryResultLine) {
  size_t n = 0;
  const ResultCodeRow* table = ResultCodeTable(&n);
  int lines = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string verboseForm = table[i].verbose;
    if (verboseForm.size() < 5 || verboseForm.compare(0, 2, "\r\n") != 0) continue;
    const int code = ResultCodeValue(table[i].code);
    for (bool verbose : {true, false}) {
      const std::string bytes = FormatResult(code, verbose);
      SCOPED_TRACE(testing::PrintToString(bytes));
      ++lines;
      const std::string expected = KindName(table[i].kind) + (":" + std::to_string(code));
      // A numeric result follows the CR of an echo or of an earlier one.
      EXPECT_EQ(ResultsIn(verbose ? bytes : "\r" + bytes), expected);
    }
  }
  EXPECT_EQ(lines, 2 * 13);  // all rows but the bare CONNECT and JUNK
}

struct CommandRow {
  const char* name;
  std::string command;
  std::string bytes;
};

void PrintTo(const CommandRow& row, std::ostream* os) {
  *os << row.name;
}

class CommandLines : public velko::test::HomeTestWithParam<CommandRow> {};

TEST_P(CommandLines, AreComposedOrRefused) {
  EXPECT_EQ(GetParam().command, GetParam().bytes);
}

const std::string kLongestNumber(128, '5');

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLines,
    ::testing::Values(
        CommandRow{"Reset", CommandLine("Z"), "ATZ\r"},
        CommandRow{"Attention", CommandLine(""), "AT\r"},
        CommandRow{"OwnPrefixAndEnd", CommandLine("E0Q0S0=0", "AAT", "\r\n"), "AATE0Q0S0=0\r\n"},
        CommandRow{"SettingsCommandWithItsOwnAt", CommandLine("ATZ", ""), "ATZ\r"},
        CommandRow{"ToneDial", DialCommand('T', "1-800-555-0142"), "ATDT1-800-555-0142\r"},
        CommandRow{"PulseDialWithPauseAndWait", DialCommand('P', "9,W5550100"), "ATDP9,W5550100\r"},
        CommandRow{"LongestNumber", DialCommand('T', kLongestNumber),
                   "ATDT" + kLongestNumber + "\r"},
        CommandRow{"NumberTooLong", DialCommand('T', kLongestNumber + "5"), ""},
        CommandRow{"EmptyNumber", DialCommand('T', ""), ""},
        CommandRow{"CarriageReturnSmuggled", DialCommand('T', "555\rATZ"), ""},
        CommandRow{"EscapeSmuggled", DialCommand('T', "555;+++ATH"), ""},
        CommandRow{"ZeroByte", DialCommand('T', std::string("555\0", 4)), ""},
        CommandRow{"UnknownDialMode", DialCommand('X', "5550100"), ""}),
    [](const ::testing::TestParamInfo<CommandRow>& p) { return std::string(p.param.name); });
