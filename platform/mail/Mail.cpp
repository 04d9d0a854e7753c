// Configuration and message text of simple mail; the program runs in
// MailPosix.cpp.
#include "platform/mail/Mail.h"

#include <algorithm>
#include <cstdio>

#include "platform/settings/Settings.h"

namespace velko::mail {
namespace {

// SMTP's limit is 1000 bytes a line with its CR LF.
constexpr std::size_t kMaxSmtpLine = 998;
// Base64 of 45 bytes is 60 characters: 12 more for "=?UTF-8?B?" and "?="
// keeps a word inside RFC 2047's 75.
constexpr std::size_t kWordBytes = 45;
// Only EncodeSubject folds by this width; it counts columns without the line end.
constexpr std::size_t kFoldColumn = 78;

// The cast matters where char is signed: there a byte such as 0xE9 is negative and would pass a
// plain comparison with 0x80.
bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so the two-byte range starts at C2. Stray
  // continuation bytes (80 to BF) and bytes above F4 end in the last branch.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the code below reads its
  // later bytes.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF.
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  // ED A0 80 would decode to U+D800, the first surrogate; ED 9F BF is U+D7FF and passes.
  if (c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 would already mean U+110000.
  if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return n;
}

// Steps from sequence to sequence, so one bad byte fails the whole text. Empty text and pure ASCII
// count as UTF-8.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = Utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Field values are 8-bit text; bytes that are not UTF-8 are taken as the
// Western code page the registration desk's readers know.
const char* CharsetOf(std::string_view s) {
  // The bytes are labelled, not converted. "caf" plus C3 A9 is UTF-8; "caf" plus a lone E9 is a
  // cut-off sequence and gets the other label. EncodedWords tells the two apart by the first
  // letter.
  return IsUtf8(s) ? "UTF-8" : "windows-1252";
}

std::string Base64(std::string_view in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Going through unsigned char keeps a byte above 7F from being sign-extended over its neighbours
  // when the three are joined.
  auto u = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes make 24 bits, read back as four 6-bit indexes: "Man" is 4D 61 6E, giving 19, 22,
    // 5, 46 and so "TWFu".
    unsigned v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A rest of one or two bytes is filled up with zero bits and padded to four characters: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (in.size() - i == 1) {
    unsigned v = u(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    unsigned v = (u(i) << 16) | (u(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Encoded words for `text`, never splitting a UTF-8 character.
std::string EncodedWords(std::string_view text, std::string_view lineEnd) {
  const char* charset = CharsetOf(text);
  bool utf8 = charset[0] == 'U';
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size()) {
      std::size_t n = utf8 ? Utf8Length(text, end) : 1;
      // Stops before the character that would pass the limit: of 30 two-byte characters the first
      // word takes 22 (44 bytes), since 23 would need 46. A character has at most 4 bytes, so each
      // word takes at least one and the outer loop moves on. Utf8Length cannot return 0 here,
      // because CharsetOf has checked the whole text.
      if (end + n - i > kWordBytes) break;
      end += n;
    }
    // Receivers drop white space between neighbouring encoded words, so this folding adds no blank
    // to the decoded text.
    if (!out.empty()) {
      out += lineEnd;
      out += ' ';
    }
    out += "=?";
    out += charset;
    out += "?B?";
    out += Base64(text.substr(i, end - i));
    out += "?=";
    i = end;
  }
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// RFC 5322 atext, plus the blank between words of a phrase.
bool IsPhraseChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The full stop is not in the list, so EncodeDisplayName puts "J. Smith" in quotes.
  return std::string_view(" !#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 5322's quoted-string of ASCII text without control bytes.
std::string QuotedString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Whether receivers would take part of the text for an encoded word.
bool LooksEncoded(std::string_view s) {
  return s.find("=?") != std::string_view::npos;
}

// Makes line ends uniform and measures the text in the same call. The results describe the text
// before `lineEnd` is put in: `longest` is in bytes without line ends, `high` tells of bytes from
// 0x80 up, `zero` of zero bytes. "a\r\nb\rc" becomes "a\nb\nc\n" with a longest line of 1.
std::string Lines(std::string_view body, std::string_view lineEnd, std::size_t* longest, bool* high,
                  bool* zero) {
  std::string normal;
  normal.reserve(body.size() + 1);
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r') {
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      c = '\n';
    }
    normal += c;
  }
  // The last line is closed even when the body did not end it; the measuring loop and
  // QuotedPrintable both count on that. An empty body stays empty.
  if (!normal.empty() && normal.back() != '\n') normal += '\n';
  *longest = 0;
  *high = false;
  *zero = false;
  std::size_t run = 0;
  for (char c : normal) {
    if (c == '\n') {
      *longest = std::max(*longest, run);
      run = 0;
      continue;
    }
    ++run;
    if (static_cast<unsigned char>(c) >= 0x80) *high = true;
    if (c == '\0') *zero = true;
  }
  if (lineEnd == "\n") return normal;
  std::string out;
  out.reserve(normal.size() * 2);
  for (char c : normal) {
    if (c == '\n') {
      out += lineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

// Quoted-printable of LF-separated lines (RFC 2045 6.7), soft breaks at 76.
std::string QuotedPrintable(std::string_view normal, std::string_view lineEnd) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t start = 0;
  while (start < normal.size()) {
    // `normal` must end in '\n', as Lines leaves it. Otherwise find would return npos, nl + 1
    // would wrap to 0 and the loop would start over without end.
    std::size_t nl = normal.find('\n', start);
    std::string_view line = normal.substr(start, nl - start);
    start = nl + 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      bool last = i + 1 == line.size();
      std::string piece;
      // A blank or tab at the end of a line is written as =20 or =09, because mail transport may
      // strip trailing white space.
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
        piece = static_cast<char>(c);
      } else {
        piece = {'=', kHex[c >> 4], kHex[c & 15]};
      }
      // Stopping at 75 leaves the 76th column for the '=' of the soft break. An escape is added as
      // one piece, so a break never splits it.
      if (column + piece.size() > 75) {
        out += '=';
        out += lineEnd;
        column = 0;
      }
      out += piece;
      column += piece.size();
    }
    out += lineEnd;
  }
  return out;
}

}  // namespace

Config ReadConfig(const settings::Settings& s) {
  Config c;
  c.enabled = s.GetBool(kMailEnabled, true);
  c.program = s.Get(kMailProgram, "sendmail");
  // Blanks separate the arguments; double quotes keep blanks inside one
  // (a configuration file under "/home/Jo Smith").
  const std::string args = s.Get(kMailProgramArguments);
  // `inWord` is kept apart from `word` so that "" yields an empty argument. For example, -C
  // "/home/Jo Smith/rc" gives the two arguments -C and /home/Jo Smith/rc.
  std::string word;
  bool inWord = false, quoted = false;
  for (char ch : args) {
    if (ch == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (ch == ' ' || ch == '\t')) {
      if (inWord) c.arguments.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += ch;
      inWord = true;
    }
  }
  if (inWord) c.arguments.push_back(word);
  std::string ends = s.Get(kMailProgramLineEnds, "LF");
  c.crlf = ends == "CRLF" || ends == "crlf";
  c.fromAddress = s.Get(kMailFromAddress);
  long t = s.GetInt(kMailTimeoutSeconds, 120);
  // Clamped while still a long, so a huge setting cannot overflow the int; 0 or a negative value
  // becomes 1 second.
  c.timeoutSeconds = static_cast<int>(std::clamp(t, 1L, 3600L));
  return c;
}

Config CurrentConfig() {
  return ReadConfig(settings::Current());
}

bool IsPresent(const Config& config) {
  return config.enabled && !FindProgram(config).empty();
}

bool IsPresent() {
  return IsPresent(CurrentConfig());
}

bool IsPlainAddress(std::string_view a) {
  // A leading '-' is refused because the recipient goes on the program's command line, where it
  // could be read as an option.
  if (a.empty() || a.size() > 254 || a.front() == '-') return false;
  std::size_t at = a.find('@');
  // Both sides of the '@' must be non-empty: "@host", "jo" and "jo@" all fail. MessageId relies on
  // the '@' being there.
  if (at == 0 || at == std::string_view::npos || at + 1 == a.size()) return false;
  if (a.find('@', at + 1) != std::string_view::npos) return false;
  for (char c : a) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
    if (std::string_view("\"(),:;<>[\\]").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool IsReplyAddress(std::string_view a) {
  constexpr std::size_t kMostLocal = 64;
  constexpr std::size_t kMostLabel = 63;
  if (a.empty() || a.size() > 254) return false;
  const std::size_t at = a.rfind('@');
  if (at == std::string_view::npos || at == 0 || at > kMostLocal) return false;
  const std::string_view local = a.substr(0, at);
  const std::string_view domain = a.substr(at + 1);
  auto isAlnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // dot-atom: atext runs joined by single dots.
  char before = '.';
  for (char c : local) {
    if (c == '.') {
      if (before == '.') return false;
    } else if (!isAlnum(c) &&
               std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) == std::string_view::npos) {
      return false;
    }
    before = c;
  }
  if (before == '.') return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.size() > kMostLabel || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!isAlnum(c) && c != '-') return false;
    }
    ++labels;
    start = dot + 1;
  }
  return labels >= 2;
}

std::string FlattenHeaderValue(std::string_view value) {
  // Each control byte becomes one blank, so the length stays the same: "a\r\nBcc: x" turns into "a
  // Bcc: x", still one line.
  std::string out(value);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

std::string EncodeDisplayName(std::string_view name, std::string_view lineEnd) {
  std::string flat = FlattenHeaderValue(name);
  std::string_view text = TrimBlanks(flat);
  if (text.empty()) return {};
  if (!IsAscii(text)) return EncodedWords(text, lineEnd);
  if (!LooksEncoded(text) && std::all_of(text.begin(), text.end(), IsPhraseChar)) {
    return std::string(text);
  }
  return QuotedString(text);
}

std::string QuotedDisplayName(std::string_view name, std::string_view lineEnd) {
  std::string flat = FlattenHeaderValue(name);
  std::string_view text = TrimBlanks(flat);
  if (text.empty()) return {};
  if (!IsAscii(text)) return EncodedWords(text, lineEnd);
  return QuotedString(text);
}

std::string EncodeSubject(std::string_view subject, std::string_view lineEnd) {
  std::string flat = FlattenHeaderValue(subject);
  std::string_view text = TrimBlanks(flat);
  if (!IsAscii(text)) return EncodedWords(text, lineEnd);
  // Fold before a blank once the line would pass the recommended width;
  // "Subject: " takes the first 9 columns.
  std::string out;
  std::size_t column = 9;
  std::size_t i = 0;
  while (i < text.size()) {
    // The search starts after i because text[i] is itself the blank that leads this word.
    std::size_t j = text.find(' ', i + 1);
    if (j == std::string_view::npos) j = text.size();
    std::string_view word = text.substr(i, j - i);  // starts with its blank, except the first
    // The word's own blank becomes the white space that marks a continuation line, so unfolding
    // restores the subject unchanged. A first word of 69 bytes just fits (9 + 69 = 78). A longer
    // single word is not split.
    if (column + word.size() > kFoldColumn && !out.empty() && word.front() == ' ') {
      out += lineEnd;
      column = 0;
    }
    out += word;
    column += word.size();
    i = j;
  }
  return out;
}

std::string FormatDate(std::time_t when) {
  // Mail dates need English names, whereas strftime would follow the locale.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&when, &tm);
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  // The sign is taken off first so that both parts print as positive numbers: -12600 seconds are
  // -210 minutes, printed as -0330.
  if (offset < 0) offset = -offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60, offset % 60);
  return buf;
}

std::string FormatMessage(const Message& message, const Envelope& envelope) {
  const std::string_view end = envelope.crlf ? "\r\n" : "\n";
  const std::string& fromAddress =
      message.from.address.empty() ? envelope.fromAddress : message.from.address;
  if (!IsPlainAddress(fromAddress) || !IsPlainAddress(message.to.address)) return {};

  auto mailbox = [&](const Mailbox& box, const std::string& address) {
    std::string name = EncodeDisplayName(box.name, end);
    return name.empty() ? address : name + " <" + address + ">";
  };
  std::size_t longest;
  bool high, zero;
  std::string body = Lines(message.body, "\n", &longest, &high, &zero);
  const char* encoding = "7bit";
  if (longest > kMaxSmtpLine || zero) {
    encoding = "quoted-printable";
    body = QuotedPrintable(body, end);
  } else {
    if (high) encoding = "8bit";
    if (envelope.crlf) body = Lines(body, end, &longest, &high, &zero);
  }

  std::string out;
  auto header = [&](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += end;
  };
  header("From", mailbox(message.from, fromAddress));
  // The buyer's own address, for the answer; the sender stays the machine's.
  if (IsReplyAddress(message.replyTo.address)) {
    const std::string name = QuotedDisplayName(message.replyTo.name, end);
    header("Reply-To",
           name.empty() ? message.replyTo.address : name + " <" + message.replyTo.address + ">");
  }
  header("To", mailbox(message.to, message.to.address));
  header("Subject", EncodeSubject(message.subject, end));
  header("Date", FlattenHeaderValue(envelope.date));
  header("Message-ID", FlattenHeaderValue(envelope.messageId));
  header("MIME-Version", "1.0");
  header("Content-Type", std::string("text/plain; charset=") + CharsetOf(message.body));
  header("Content-Transfer-Encoding", encoding);
  out += end;
  out += body;
  return out;
}

}  // namespace velko::mail
