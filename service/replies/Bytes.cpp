#include "service/replies/Bytes.h"

#include <cstdint>

namespace velko::service {

std::size_t PrintableAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 >= 0x20 && b0 < 0x7F) return 1;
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
  // Overlong forms, surrogates, beyond U+10FFFF, and C1 controls.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) {
    return 0;
  }
  return n;
}

void AppendHexEscape(std::string& out, char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto c = static_cast<unsigned char>(byte);
  const char escape[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
  out.append(escape, sizeof escape);
}

std::string ShowBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // Plain ASCII, nearly all of what is shown, goes in by runs.
    std::size_t run = i;
    while (run < bytes.size() && PlainAscii(bytes[run])) ++run;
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
    const std::size_t n = PrintableAt(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    AppendHexEscape(out, bytes[i]);
    ++i;
  }
  return out;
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
