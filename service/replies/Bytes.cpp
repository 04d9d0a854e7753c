#include "service/replies/Bytes.h"

namespace velko::service {
namespace {

// Length of the well-formed UTF-8 sequence of two to four bytes at s[i],
// with its code point; 0 for anything else.
std::size_t SequenceAt(std::string_view s, std::size_t i, uint32_t* codePoint) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates, beyond U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  *codePoint = cp;
  return n;
}

// Characters a terminal draws as nothing or that change the direction of
// what follows: the format characters of Unicode (soft hyphen, Arabic
// letter mark, zero-width space and joiners, the marks, embeddings,
// overrides and isolates of bidirectional text, word joiner, invisible
// operators, byte order mark, interlinear annotation, tags) and the line
// and paragraph separators, which some terminals and log viewers break
// lines at.
bool IsHidden(uint32_t cp) {
  return cp == 0xAD || cp == 0x61C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
}

std::string Show(std::string_view bytes, Hidden hidden, bool quoted) {
  std::string out;
  out.reserve(bytes.size() + (quoted ? 2 : 0));
  if (quoted) out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    // Plain ASCII, nearly all of what is shown, goes in by runs.
    std::size_t run = i;
    while (run < bytes.size() && PlainAscii(bytes[run]) && !(quoted && bytes[run] == '"')) ++run;
    if (run > i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    if (bytes[i] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (bytes[i] == '"') {
      AppendHexEscape(out, '"');
      ++i;
      continue;
    }
    std::size_t n = PrintableAt(bytes, i);
    if (n == 0 && hidden == Hidden::kKept) n = HiddenAt(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    AppendHexEscape(out, bytes[i]);
    ++i;
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::size_t PrintableAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 >= 0x20 && b0 < 0x7F) return 1;
  uint32_t cp = 0;
  const std::size_t n = SequenceAt(s, i, &cp);
  // C1 controls are well-formed but no more printable than C0 ones.
  if (n == 0 || (cp >= 0x80 && cp < 0xA0) || IsHidden(cp)) return 0;
  return n;
}

std::size_t HiddenAt(std::string_view s, std::size_t i, uint32_t* codePoint) {
  uint32_t cp = 0;
  const std::size_t n = SequenceAt(s, i, &cp);
  if (n == 0 || !IsHidden(cp)) return 0;
  if (codePoint) *codePoint = cp;
  return n;
}

void AppendHexEscape(std::string& out, char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto c = static_cast<unsigned char>(byte);
  const char escape[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
  out.append(escape, sizeof escape);
}

std::string ShowBytes(std::string_view bytes, Hidden hidden) {
  return Show(bytes, hidden, false);
}

std::string ShowQuoted(std::string_view bytes) {
  return Show(bytes, Hidden::kEscaped, true);
}

bool IsPlainText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = PrintableAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace velko::service
