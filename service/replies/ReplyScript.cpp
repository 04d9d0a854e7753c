#include "service/replies/ReplyScript.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "service/replies/Bytes.h"

using namespace velko::formats;

namespace velko::service {
namespace {

using Piece = ReplyScript::Piece;

struct Token {
  enum Kind { kWord, kQuoted, kHex, kPicture } kind = kWord;
  int column = 0;
  std::string text;           // word, hex bytes, picture name, quoted bytes
  std::vector<Piece> pieces;  // quoted: literals and {TAG}s
  bool HasTags() const {
    return std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.isTag; });
  }
};

struct Failure {
  int column;
  std::string message;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte that may stand inside {TAG}.
bool TagByte(unsigned char c) {
  return c >= 0x20 && c != 0x7F && c != '{' && c != '}' && c != '"' && c != '\\';
}

void AddLiteral(std::vector<Piece>& pieces, std::string_view bytes) {
  if (pieces.empty() || pieces.back().isTag) pieces.push_back({false, {}});
  pieces.back().bytes += bytes;
}

// Bytes of a quoted text that stand for themselves.
constexpr auto kPlainInQuotes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c)
    plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && c != '{';
  return plain;
}();

// The steps of Lex. Each takes one part of the line at `i`, leaves `i`
// after it, and returns false with the failure when the part is bad.

// A backslash escape inside quotes (the backslash is at `i`, a byte
// follows it).
bool TakeEscape(std::string_view line, std::size_t& i, std::vector<Piece>& pieces,
                Failure* failure) {
  const std::size_t n = line.size();
  const char e = line[i + 1];
  char value = 0;
  std::size_t used = 2;
  switch (e) {
    case '"':
    case '\\':
    case '{':
      value = e;
      break;
    case 'n':
      value = '\n';
      break;
    case 'r':
      value = '\r';
      break;
    case 't':
      value = '\t';
      break;
    case 'x': {
      const int hi = i + 2 < n ? HexDigit(line[i + 2]) : -1;
      const int lo = i + 3 < n ? HexDigit(line[i + 3]) : -1;
      if (hi < 0 || lo < 0) {
        *failure = {static_cast<int>(i) + 1, "\\x needs two hex digits"};
        return false;
      }
      value = static_cast<char>(hi * 16 + lo);
      used = 4;
      break;
    }
    default:
      *failure = {static_cast<int>(i) + 1,
                  "unknown escape \\" + ShowBytes(std::string(1, e)) +
                      " (the escapes are \\\" \\\\ \\n \\r \\t \\xHH \\{)"};
      return false;
  }
  AddLiteral(pieces, std::string_view(&value, 1));
  i += used;
  return true;
}

// {TAG} at `i`: four tag bytes between braces. False (nothing taken) when
// the bytes there are no {TAG}.
bool TakeTagPiece(std::string_view line, std::size_t& i, std::vector<Piece>& pieces) {
  const std::size_t n = line.size();
  if (line[i] != '{' || i + 5 >= n || line[i + 5] != '}') return false;
  if (!std::all_of(line.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   line.begin() + static_cast<std::ptrdiff_t>(i) + 5,
                   [](char b) { return TagByte(static_cast<unsigned char>(b)); }))
    return false;
  pieces.push_back({true, std::string(line.substr(i + 1, 4))});
  i += 6;
  return true;
}

// The byte at `i` and the run of bytes after it that stand for
// themselves, in whole.
void TakeLiteralRun(std::string_view line, std::size_t& i, std::vector<Piece>& pieces) {
  std::size_t run = i + 1;
  while (run < line.size() && kPlainInQuotes[static_cast<unsigned char>(line[run])]) ++run;
  AddLiteral(pieces, line.substr(i, run - i));
  i = run;
}

// "...": literals, escapes and {TAG}s up to the closing quote.
bool LexQuoted(std::string_view line, std::size_t& i, Token& t, Failure* failure) {
  const std::size_t n = line.size();
  t.kind = Token::kQuoted;
  ++i;
  while (i < n && line[i] != '"') {
    if (line[i] == '\\') {
      if (i + 1 >= n) break;  // it escapes the end of the line: no closing quote
      if (!TakeEscape(line, i, t.pieces, failure)) return false;
    } else if (!TakeTagPiece(line, i, t.pieces)) {
      TakeLiteralRun(line, i, t.pieces);
    }
  }
  if (i >= n || line[i] != '"') {
    *failure = {t.column, "this text has no closing quote"};
    return false;
  }
  ++i;
  for (const Piece& p : t.pieces) {
    t.text += p.isTag ? "{" + p.bytes + "}" : p.bytes;
  }
  return true;
}

// x"...": pairs of hex digits, blanks between them ignored.
bool LexHex(std::string_view line, std::size_t& i, Token& t, Failure* failure) {
  const std::size_t n = line.size();
  t.kind = Token::kHex;
  i += 2;
  int high = -1;
  bool closed = false;
  while (i < n) {
    const char c = line[i];
    if (c == '"') {
      closed = true;
      ++i;
      break;
    }
    if (!IsBlank(c)) {
      const int d = HexDigit(c);
      if (d < 0) {
        *failure = {static_cast<int>(i) + 1, "x\"...\" holds only hex digits and blanks"};
        return false;
      }
      if (high < 0) {
        high = d;
      } else {
        t.text += static_cast<char>(high * 16 + d);
        high = -1;
      }
    }
    ++i;
  }
  if (!closed) {
    *failure = {t.column, "these hex bytes have no closing quote"};
    return false;
  }
  if (high >= 0) {
    *failure = {t.column, "x\"...\" needs an even number of hex digits"};
    return false;
  }
  return true;
}

// A word, or @name of a picture: up to a blank, a '#' or a quote.
bool LexWord(std::string_view line, std::size_t& i, Token& t, Failure* failure) {
  const std::size_t n = line.size();
  t.kind = line[i] == '@' ? Token::kPicture : Token::kWord;
  if (t.kind == Token::kPicture) ++i;
  const std::size_t start = i;
  while (i < n && !IsBlank(line[i]) && line[i] != '#' && line[i] != '"') ++i;
  t.text = std::string(line.substr(start, i - start));
  if (t.kind == Token::kPicture && t.text.empty()) {
    *failure = {t.column, "@ needs the name of a bitmap file beside the script"};
    return false;
  }
  return true;
}

// Splits one line into tokens; a '#' outside quotes ends it.
bool Lex(std::string_view line, std::vector<Token>* tokens, Failure* failure) {
  const std::size_t n = line.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n || line[i] == '#') return true;
    Token t;
    t.column = static_cast<int>(i) + 1;
    bool taken = false;
    if (line[i] == '"') {
      taken = LexQuoted(line, i, t, failure);
    } else if (line[i] == 'x' && i + 1 < n && line[i + 1] == '"') {
      taken = LexHex(line, i, t, failure);
    } else {
      taken = LexWord(line, i, t, failure);
    }
    if (!taken) return false;
    tokens->push_back(std::move(t));
  }
}

bool ParseInteger(const std::string& word, int32_t* out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  if (i >= word.size()) return false;
  int64_t v = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    v = v * 10 + (word[i] - '0');
    if (v > int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool LooksNumeric(const std::string& word) {
  std::size_t i = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
  return i < word.size() && std::all_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a whole regular file of at most `limit` bytes. A symbolic link is
// not followed: a script and its pictures are the files of their folder,
// never what a link there points to elsewhere.
bool ReadWhole(const std::string& path, std::size_t limit, std::string* out, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    struct stat st {};
    *why = errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
               ? "it is a symbolic link, and only the folder's own files are read"
               : std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    *why = "larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    out->append(buf, static_cast<std::size_t>(r));
    if (out->size() > limit) {
      *why = "larger than " + std::to_string(limit) + " bytes";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

std::string Quoted(std::string_view name) {
  return ShowQuoted(name);
}

// A tag token: 4 bytes, bare or quoted (without {TAG}).
bool TakeTag(const Token& t, std::string* tag) {
  if ((t.kind != Token::kWord && t.kind != Token::kQuoted) || t.HasTags()) return false;
  if (t.text.size() != kCommandTagSize) return false;
  *tag = t.text;
  return true;
}

// The largest the bytes of a value can become with the caller's values.
std::size_t WorstSize(const std::vector<Piece>& pieces) {
  std::size_t n = 0;
  for (const Piece& p : pieces) n += p.isTag ? 255 : p.bytes.size();
  return n;
}

// "product CODE" or "type TYPE": what the script answers.
bool CompileSelector(const std::vector<Token>& tokens, int lineNumber, ReplyScript* script,
                     Failure* failure, int endColumn) {
  const Token& first = tokens[0];
  const bool isProduct = first.text == "product";
  std::optional<std::string>& slot = isProduct ? script->product : script->type;
  if (slot) {
    *failure = {first.column, "a second " + first.text + " line"};
    return false;
  }
  if (tokens.size() < 2) {
    *failure = {endColumn, first.text + " needs " +
                               (isProduct ? "the product code" : "the record type") + " after it"};
    return false;
  }
  const Token& value = tokens[1];
  if ((value.kind != Token::kWord && value.kind != Token::kQuoted) || value.HasTags()) {
    *failure = {value.column, first.text + " takes a word or quoted text, without {TAG}"};
    return false;
  }
  if (tokens.size() > 2) {
    *failure = {tokens[2].column,
                "unexpected " + Quoted(tokens[2].text) + " after the " + first.text};
    return false;
  }
  slot = value.text;
  if (script->selectorLine == 0) script->selectorLine = lineNumber;
  return true;
}

// The tokens of a command line after the command's name, as the steps of
// CompileCommand take them in turn: the tag, the integers, the parameter.
struct CommandTokens {
  const std::vector<Token>& tokens;
  const CommandInfo& info;
  const std::string name;  // the command's
  int endColumn;           // the column just after the line
  std::size_t next = 1;

  bool AtEnd() const { return next >= tokens.size(); }
  // The token to take next (not at the end).
  const Token& Next() const { return tokens[next]; }
  // Where the next token stands, or the end of the line.
  int Column() const { return AtEnd() ? endColumn : tokens[next].column; }
};

std::string IntegerCount(int count) {
  return std::to_string(count) + (count == 1 ? " integer" : " integers");
}

bool TakeCommandTag(CommandTokens& at, std::string* tag, Failure* failure) {
  if (!at.AtEnd() && TakeTag(at.Next(), tag)) {
    // A tag given to the wizard comes back in its fields, and the intake
    // refuses a tag that is not printable.
    for (const char c : *tag) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        *failure = {at.Next().column, "a tag is four printable characters (bytes 0x20 to 0x7E)"};
        return false;
      }
    }
    ++at.next;
  } else if (at.info.usesTag) {
    *failure = {at.Column(),
                at.name + " needs a tag (4 characters, or 4 bytes in quotes) after it"};
    return false;
  }
  return true;
}

bool TakeIntegers(CommandTokens& at, std::vector<int32_t>* integers, Failure* failure) {
  const int wanted = at.info.integers;
  while (!at.AtEnd() && at.Next().kind == Token::kWord && LooksNumeric(at.Next().text)) {
    const Token& t = at.Next();
    if (static_cast<int>(integers->size()) == wanted) {
      *failure = {t.column, at.name + " takes " + IntegerCount(wanted) + "; this is one more"};
      return false;
    }
    int32_t v = 0;
    if (!ParseInteger(t.text, &v)) {
      *failure = {t.column, "the integer " + t.text + " is outside -2147483648 .. 2147483647"};
      return false;
    }
    integers->push_back(v);
    ++at.next;
  }
  if (static_cast<int>(integers->size()) < wanted) {
    if (!at.AtEnd() && at.Next().kind == Token::kWord) {
      *failure = {at.Next().column, "expected an integer, found " + Quoted(at.Next().text)};
    } else {
      *failure = {at.Column(), at.name + " takes " + IntegerCount(wanted) + ", " +
                                   std::to_string(integers->size()) + " given"};
    }
    return false;
  }
  return true;
}

// A value (at most 255 bytes of its own) or a text (no zero byte), in
// quotes with {TAG}s or as hex bytes. *size grows by the most it can
// become with the caller's values.
bool TakeValueOrText(CommandTokens& at, ReplyScript::Line* line, std::size_t* size,
                     Failure* failure) {
  const bool isValue = at.info.parameter == CommandParameter::kValue;
  if (at.AtEnd() || (at.Next().kind != Token::kQuoted && at.Next().kind != Token::kHex)) {
    *failure = {at.Column(), at.name + " needs " + (isValue ? "a value" : "its text") +
                                 " in quotes (or x\"...\")"};
    return false;
  }
  const Token& t = at.tokens[at.next++];
  if (t.kind == Token::kHex) {
    line->pieces.push_back({false, t.text});
  } else {
    line->pieces = t.pieces;
  }
  std::size_t literal = 0;
  for (const Piece& p : line->pieces) {
    if (!p.isTag) literal += p.bytes.size();
    if (!isValue && !p.isTag && p.bytes.find('\0') != std::string::npos) {
      *failure = {t.column, "text cannot hold a zero byte"};
      return false;
    }
  }
  if (isValue && literal > 255) {
    *failure = {t.column,
                "a value holds at most 255 bytes; this one has " + std::to_string(literal)};
    return false;
  }
  *size += isValue ? 1 + std::min<std::size_t>(255, WorstSize(line->pieces))
                   : WorstSize(line->pieces) + 1;
  return true;
}

// A picture: @name of a bitmap file beside the script, or its bytes in hex.
bool TakePicture(CommandTokens& at, const std::string& folder, std::string* picture,
                 std::size_t* size, Failure* failure) {
  if (at.AtEnd() || (at.Next().kind != Token::kPicture && at.Next().kind != Token::kHex)) {
    *failure = {at.Column(), at.name + " needs a picture: @name of a bitmap file, or x\"...\""};
    return false;
  }
  const Token& t = at.tokens[at.next++];
  if (t.kind == Token::kPicture) {
    if (t.text.find('/') != std::string::npos || t.text == "." || t.text == "..") {
      *failure = {t.column, "a picture is a file beside the script: a name without '/'"};
      return false;
    }
    std::string why;
    if (!ReadWhole(folder + "/" + t.text, kMaxReplyPayload, picture, &why)) {
      *failure = {t.column, "cannot read the picture " + Quoted(t.text) + ": " + why};
      return false;
    }
    if (picture->compare(0, 2, "BM") != 0) {
      *failure = {t.column, Quoted(t.text) + " is not a bitmap file (it does not begin with BM)"};
      return false;
    }
  } else {
    *picture = t.text;
  }
  *size += picture->size();
  return true;
}

bool TakeParameter(CommandTokens& at, const std::string& folder, ReplyScript::Line* line,
                   std::size_t* size, Failure* failure) {
  switch (at.info.parameter) {
    case CommandParameter::kNone:
      if (!at.AtEnd()) {
        *failure = {at.Next().column,
                    at.name + " takes nothing more, found " + Quoted(at.Next().text)};
        return false;
      }
      return true;
    case CommandParameter::kValue:
    case CommandParameter::kText:
      return TakeValueOrText(at, line, size, failure);
    case CommandParameter::kPicture:
      return TakePicture(at, folder, &line->command.parameter, size, failure);
  }
  return true;
}

bool TakeLineEnd(const CommandTokens& at, Failure* failure) {
  if (at.AtEnd()) return true;
  *failure = {at.Next().column,
              "unexpected " + Quoted(at.Next().text) + " after " +
                  (at.info.parameter == CommandParameter::kNone ? "the integers" : "the value")};
  return false;
}

// The reply, with every line so far at its largest, must fit one packet.
bool AddToWorst(std::size_t size, std::size_t* worst, Failure* failure) {
  *worst += size;
  if (*worst <= kMaxReplyPayload) return true;
  *failure = {1, "the reply can grow to " + std::to_string(*worst) +
                     " bytes here with the caller's values, more than the " +
                     std::to_string(kMaxReplyPayload) + " one packet carries"};
  return false;
}

// A command line: its name, then what the command takes.
bool CompileCommand(const std::vector<Token>& tokens, int lineNumber, const std::string& folder,
                    ReplyScript* script, std::size_t* worst, Failure* failure, int endColumn) {
  const Token& first = tokens[0];
  if (first.kind != Token::kWord) {
    *failure = {first.column, "a line starts with a command name such as SETF or TXTL"};
    return false;
  }
  const int number = LookupCommandName(first.text);
  if (number == kUnknownCommand) {
    *failure = {first.column, "unknown command " + Quoted(first.text) +
                                  " (the commands: SETF SETP HIDF SHWA SHOF ADED ADHP ADCT STCP "
                                  "NSCR PSCR ADJF GSNM GOTO TXTL TXTC TXTR FNTN FNTS FNTY PAGE "
                                  "SETB TCMD)"};
    return false;
  }
  const CommandInfo& info = CommandAt(number);
  CommandTokens at{tokens, info, info.name, endColumn};
  ReplyScript::Line line;
  line.line = lineNumber;
  line.command = MakeCommand(number, "????");
  std::size_t size = kCommandIntegersOffset + 4 * static_cast<std::size_t>(info.integers);
  if (!TakeCommandTag(at, &line.command.tag, failure) ||
      !TakeIntegers(at, &line.command.integers, failure) ||
      !TakeParameter(at, folder, &line, &size, failure) || !TakeLineEnd(at, failure) ||
      !AddToWorst(size, worst, failure))
    return false;
  script->lines.push_back(std::move(line));
  return true;
}

bool CompileLine(const std::vector<Token>& tokens, int lineNumber, const std::string& folder,
                 ReplyScript* script, std::size_t* worst, Failure* failure, int endColumn) {
  const Token& first = tokens[0];
  if (first.kind == Token::kWord && (first.text == "product" || first.text == "type"))
    return CompileSelector(tokens, lineNumber, script, failure, endColumn);
  return CompileCommand(tokens, lineNumber, folder, script, worst, failure, endColumn);
}

// Text in quotes that compiles back to the same bytes.
std::string QuoteBytes(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (std::size_t i = 0; i < bytes.size();) {
    // Printable ASCII but the quote and the backslash goes in by runs.
    std::size_t run = i;
    while (run < bytes.size() && PlainAscii(bytes[run]) && bytes[run] != '"') ++run;
    if (run > i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    const char c = bytes[i];
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    const std::size_t n = PrintableAt(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      AppendHexEscape(out, c);
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string HexBytes(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "x\"";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "\"";
}

std::string TagText(const std::string& tag) {
  const bool bare =
      std::all_of(tag.begin(), tag.end(),
                  [](char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '#'; }) &&
      tag[0] != '@' && !(tag[0] == 'x' && tag[1] == '"');
  return bare ? tag : QuoteBytes(tag);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Selector(const ReplyScript& s) {
  std::string text = s.product ? "product " + ShowBytes(*s.product) : "any product";
  text += s.type ? ", type " + ShowBytes(*s.type) : ", any type";
  return text;
}

}  // namespace

std::string ScriptError::Text() const {
  if (line <= 0) return file + ": " + message;
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

bool CompileScript(std::string_view text, const std::string& file, const std::string& folder,
                   ReplyScript* out, ScriptError* error) {
  ReplyScript script;
  script.file = file;
  std::size_t worst = 0;
  int lineNumber = 0;
  std::size_t start = 0;
  std::vector<Token> tokens;  // kept from line to line
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    tokens.clear();
    Failure failure{0, {}};
    if (!Lex(line, &tokens, &failure) ||
        (!tokens.empty() && !CompileLine(tokens, lineNumber, folder, &script, &worst, &failure,
                                         static_cast<int>(line.size()) + 1))) {
      if (error) *error = {file, lineNumber, failure.column, failure.message};
      return false;
    }
  }
  *out = std::move(script);
  return true;
}

bool LoadScript(const std::string& path, ReplyScript* out, ScriptError* error) {
  std::string text, why;
  if (!ReadWhole(path, kMaxScriptBytes, &text, &why)) {
    if (error) *error = {path, 0, 0, "cannot read the script: " + why};
    return false;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  return CompileScript(text, path, folder.empty() ? "/" : folder, out, error);
}

std::string RenderReply(const ReplyScript& script, const FieldLookup& lookup) {
  std::string out;
  for (const ReplyScript::Line& line : script.lines) {
    Command c = line.command;
    const CommandInfo& info = CommandAt(c.number);
    if (info.parameter == CommandParameter::kValue || info.parameter == CommandParameter::kText) {
      std::string bytes;
      for (const Piece& p : line.pieces) {
        if (!p.isTag) {
          bytes += p.bytes;
        } else if (!lookup) {
          bytes += "{" + p.bytes + "}";
        } else if (auto value = lookup(p.bytes)) {
          bytes += *value;
        }
      }
      if (info.parameter == CommandParameter::kValue) {
        if (bytes.size() > 255) bytes.resize(255);
      } else {
        bytes = bytes.substr(0, bytes.find('\0'));
      }
      c.parameter = std::move(bytes);
    }
    AppendCommand(out, c);
  }
  return out;
}

std::string ScriptText(std::string_view payload) {
  std::string text;
  CommandReader reader(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  Command c;
  while (reader.Next(&c)) {
    if (c.number == kUnknownCommand) {
      text += "# unknown command \"";
      text += ShowBytes(c.name);
      text += "\" (";
      text += std::to_string(c.parameter.size());
      text += " bytes), which the wizard skips\n";
      continue;
    }
    const CommandInfo& info = CommandAt(c.number);
    text += info.name;
    if (info.usesTag || (c.tag != "????" && !c.tag.empty())) {
      text += ' ';
      text += TagText(c.tag);
    }
    for (int32_t v : c.integers) {
      text += ' ';
      text += std::to_string(v);
    }
    switch (info.parameter) {
      case CommandParameter::kNone:
        break;
      case CommandParameter::kValue:
      case CommandParameter::kText:
        text += ' ';
        text += QuoteBytes(c.parameter);
        break;
      case CommandParameter::kPicture:
        text += ' ';
        text += HexBytes(c.parameter);
        break;
    }
    if (!c.trailing.empty()) {
      text += "  # and ";
      text += std::to_string(c.trailing.size());
      text += " more bytes the wizard does not read";
    }
    text += '\n';
  }
  if (reader.Stopped()) text += "# the script ends here: " + reader.StopReason() + "\n";
  return text;
}

bool ReplySet::LoadFolder(const std::string& folder, ScriptError* error) {
  scripts_.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (error)
      *error = {folder, 0, 0, std::string("cannot read the folder: ") + std::strerror(errno)};
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".reply") == 0 && name[0] != '.') {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  // The name goes into every registration the script answers, as text in
  // the store and the log: bytes that are not plain text (a Latin-1 name a
  // PostgreSQL store cannot hold, a control or direction-changing
  // character) are refused here rather than at each call.
  for (const std::string& name : names) {
    if (!IsPlainText(name)) {
      if (error) {
        *error = {folder + "/" + ShowBytes(name), 0, 0,
                  "the script's name is not plain text (UTF-8 without control or invisible "
                  "characters): rename it"};
      }
      return false;
    }
  }
  std::vector<ReplyScript> loaded;
  for (const std::string& name : names) {
    ReplyScript script;
    if (!LoadScript(folder + "/" + name, &script, error)) return false;
    for (const ReplyScript& other : loaded) {
      if (other.product == script.product && other.type == script.type) {
        if (error) {
          *error = {script.file, script.selectorLine, script.selectorLine ? 1 : 0,
                    BaseName(other.file) + " already answers " + Selector(script)};
        }
        return false;
      }
    }
    loaded.push_back(std::move(script));
  }
  scripts_ = std::move(loaded);
  return true;
}

const ReplyScript* ReplySet::Choose(std::string_view product, std::string_view type) const {
  const ReplyScript* best = nullptr;
  for (const ReplyScript& s : scripts_) {
    if (s.product && *s.product != product) continue;
    if (s.type && *s.type != type) continue;
    if (!best || s.Specificity() > best->Specificity()) best = &s;
  }
  return best;
}

}  // namespace velko::service
