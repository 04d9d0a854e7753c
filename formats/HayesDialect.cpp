#include "formats/HayesDialect.h"

#include <cstring>
#include <iterator>

namespace velko::formats {

namespace {

// The order is the search's: the last rows are found first.
constexpr ResultCodeRow kResultCodes[] = {
    {"\r\nOK\r\n", "\r0\r", "0", ResultKind::kOk},
    {"CONNECT", "\r99\r", "99", ResultKind::kConnect},
    {"\r\nCONNECT\r\n", "\r1\r", "1", ResultKind::kConnect},
    {"\r\nRING\r\n", "\r2\r", "2", ResultKind::kRing},
    {"\r\nNO CARRIER\r\n", "\r3\r", "3", ResultKind::kNoCarrier},
    {"\r\nERROR\r\n", "\r4\r", "4", ResultKind::kError},
    {"\r\nCONNECT 1200\r\n", "\r5\r", "5", ResultKind::kConnect},
    {"\r\nNO DIAL TONE\r\n", "\r6\r", "6", ResultKind::kNoDialtone},
    {"\r\nNO DIALTONE\r\n", "\r6\r", "6", ResultKind::kNoDialtone},
    {"\r\nBUSY\r\n", "\r7\r", "7", ResultKind::kBusy},
    {"\r\nNO ANSWER\r\n", "\r8\r", "8", ResultKind::kNoAnswer},
    {"JUNK", "JUNK", "JUNK", ResultKind::kNone},
    {"\r\nCONNECT 2400\r\n", "\r10\r", "10", ResultKind::kConnect},
    {"\r\nCONNECT FAST\r\n", "\r50\r", "50", ResultKind::kConnect},
    {"\r\nRRING\r\n", "\r52\r", "52", ResultKind::kRing},
};

constexpr std::string_view kLineEnds = "\r\n";

// A verbose form that is a whole result line: its text between CR LF.
bool WholeLine(const char* verbose, std::string_view* text) {
  if (!verbose) return false;
  std::string_view v = verbose;
  if (v.size() <= 2 * kLineEnds.size() || v.substr(0, 2) != kLineEnds ||
      v.substr(v.size() - 2) != kLineEnds) {
    return false;
  }
  *text = v.substr(2, v.size() - 4);
  return true;
}

}  // namespace

int ResultCodeValue(const char* text) {
  int v = 0;
  for (const char* p = text; p && *p >= '0' && *p <= '9'; ++p) {
    if (v > 100000000) break;
    v = v * 10 + (*p - '0');
  }
  return v;
}

const ResultCodeRow* ResultCodeTable(size_t* count) {
  *count = std::size(kResultCodes);
  return kResultCodes;
}

ResultMatch MatchResultCode(std::string_view response, const ResultCodeRow* table, size_t count) {
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = count; i-- > 0;) {
      const char* form = pass == 0 ? table[i].verbose : table[i].numeric;
      if (!form || !*form) continue;
      if (response.find(form) != std::string_view::npos) {
        return ResultMatch{ResultCodeValue(table[i].code), table[i].verbose, table[i].kind};
      }
    }
  }
  return {};
}

ResultMatch MatchResultCode(std::string_view response) {
  return MatchResultCode(response, kResultCodes, std::size(kResultCodes));
}

ResultMatch ClassifyResultLine(std::string_view line) {
  // A line holds no line end; one that does is not one line.
  if (line.empty() || line.find_first_of(kLineEnds) != std::string_view::npos) return {};
  std::string framed;
  framed.reserve(line.size() + 4);
  framed.append(kLineEnds).append(line).append(kLineEnds);
  ResultMatch m = MatchResultCode(framed);
  if (m.code < 0) {
    framed.assign("\r").append(line).append("\r");
    m = MatchResultCode(framed);
  }
  // The "JUNK" row is found, but is no result.
  return m.kind == ResultKind::kNone ? ResultMatch{} : m;
}

std::string FormatResult(int code, bool verbose, std::string_view connectText) {
  for (size_t i = std::size(kResultCodes); i-- > 0;) {
    const ResultCodeRow& row = kResultCodes[i];
    std::string_view text;
    if (ResultCodeValue(row.code) != code || !WholeLine(row.verbose, &text)) continue;
    if (!verbose) {
      // The numeric form less the CR before it, which only the search needs.
      std::string_view numeric = row.numeric ? row.numeric : "";
      if (!numeric.empty() && numeric.front() == '\r') numeric.remove_prefix(1);
      return std::string(numeric);
    }
    if (row.kind == ResultKind::kConnect && !connectText.empty()) text = connectText;
    std::string out;
    out.append(kLineEnds).append(text).append(kLineEnds);
    return out;
  }
  return {};
}

bool ResultLineReader::Feed(char c) {
  line_.clear();
  if (c != '\r' && c != '\n') {
    if (partial_.size() < kLongestLine) partial_ += c;
    return false;
  }
  if (partial_.empty()) return false;
  line_.swap(partial_);
  return true;
}

std::string CommandLine(std::string_view body, std::string_view prefix,
                        std::string_view terminator) {
  std::string line;
  line.reserve(prefix.size() + body.size() + terminator.size());
  line.append(prefix).append(body).append(terminator);
  return line;
}

bool DialableNumber(std::string_view number) {
  if (number.empty() || number.size() > 128) return false;
  for (char c : number) {
    if (c == 0 || !std::strchr("0123456789*#,;!@WPTwpt-() +ABCDabcd", c)) return false;
  }
  return true;
}

std::string DialCommand(char mode, std::string_view number) {
  if ((mode != 'T' && mode != 'P') || !DialableNumber(number)) return {};
  std::string body = "D";
  body.append(1, mode).append(number);
  return CommandLine(body);
}

}  // namespace velko::formats
