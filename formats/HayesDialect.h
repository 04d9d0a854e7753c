// The Hayes AT dialect that the kit speaks to modems and that the modem
// emulator speaks back: command lines, the result-code table, and results
// read out of a modem's output. Text in, text or results out; the ports
// and the emulator's terminal only feed it.
//
// The result-code table is the modem's: per row a verbose form, a numeric
// form, a code (decimal text; a text without digits means 0) and what the
// result means to a call. A verbose form framed by CR LF is a whole result
// line as a modem sends it; the unframed rows ("CONNECT", "JUNK") are
// patterns of the search alone. The table is read three ways:
//   MatchResultCode  a response as the Modem reads it: the verbose forms
//                    from the last row down, then the numeric forms, for
//                    the first one contained anywhere in it;
//   ClassifyResultLine  one line of modem output, as the telephony
//                    provider and the service's answerer read it;
//   FormatResult     the bytes a modem sends for a code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velko::formats {

// What a result means to a call. kNone: no result (or the "JUNK" row).
enum class ResultKind {
  kNone,
  kOk,
  kConnect,
  kRing,
  kNoCarrier,
  kError,
  kNoDialtone,
  kBusy,
  kNoAnswer
};

struct ResultCodeRow {
  const char* verbose;
  const char* numeric;
  const char* code;  // decimal text; a non-numeric text means 0
  ResultKind kind = ResultKind::kNone;
};

struct ResultMatch {
  int code = -1;               // -1: no row matched
  const char* name = nullptr;  // the row's verbose form
  ResultKind kind = ResultKind::kNone;
};

// The decimal value of a code text: leading digits, 0 when there are none.
int ResultCodeValue(const char* text);

// The modem's result-code table (15 rows).
const ResultCodeRow* ResultCodeTable(size_t* count);

// Searches `table` for `response` (all its bytes, zero bytes included).
// Rows with a missing form are skipped; no match gives code -1.
ResultMatch MatchResultCode(std::string_view response, const ResultCodeRow* table, size_t count);
// The same on the modem's table.
ResultMatch MatchResultCode(std::string_view response);

// One line of modem output without its line ends ("BUSY", "CONNECT 9600",
// "7"): the modem's table searched as for the line framed as a verbose
// result, then as a numeric one. Code -1 and kNone when it is no result
// (the "JUNK" row is none either).
ResultMatch ClassifyResultLine(std::string_view line);

// The bytes a modem sends for result `code`: "\r\n<text>\r\n" verbose,
// "<code>\r" numeric; the text is that of the whole-line row of the code
// that the search meets first. A non-empty `connectText` replaces the text
// of a CONNECT code. Empty for a code that has no whole-line row.
std::string FormatResult(int code, bool verbose, std::string_view connectText = {});

// Splits a modem's output into lines, a byte at a time (a caller that
// reads what follows CONNECT itself takes no byte too many). A line ends
// at CR or LF; empty lines are skipped; a line keeps its first
// kLongestLine characters and drops the rest.
class ResultLineReader {
 public:
  static constexpr size_t kLongestLine = 256;
  // True when `c` ended a line that is not empty; Line() holds it until
  // the next Feed.
  bool Feed(char c);
  const std::string& Line() const { return line_; }

 private:
  std::string partial_;
  std::string line_;
};

// Command lines.
inline constexpr char kAttention[] = "AT";
inline constexpr char kCommandEnd[] = "\r";
// Back to command mode from a call, between two guard times of silence.
inline constexpr char kEscape[] = "+++";

// prefix + body + terminator: CommandLine("Z") is "ATZ\r".
std::string CommandLine(std::string_view body, std::string_view prefix = kAttention,
                        std::string_view terminator = kCommandEnd);

// True for a number of at most 128 characters that a dial command may
// carry: digits, dial modifiers and separators. Anything else (a carriage
// return above all) could smuggle commands to the modem.
bool DialableNumber(std::string_view number);

// "ATD", tone ('T') or pulse ('P'), the number, CR; empty when the number
// is not dialable or the mode is neither.
std::string DialCommand(char mode, std::string_view number);

}  // namespace velko::formats
