#include "platform/settings/Secrets.h"

namespace velko::settings {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// True when `line` is a "name=value" line for `name` (as the parser reads it).
bool SetsName(std::string_view line, std::string_view name) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() == '#' || line.front() == ';') return false;
  const size_t eq = line.find('=');
  return eq != std::string_view::npos && TrimBlanks(line.substr(0, eq)) == name;
}

}  // namespace

void ScrambleBytes(unsigned char* bytes, size_t len, std::string_view key) {
  // The empty key must be turned away here, since the remainder below would divide by zero.
  if (!bytes || key.empty()) return;
  for (size_t i = 0; i < len; ++i) bytes[i] ^= static_cast<unsigned char>(key[i % key.size()]);
}

void WipeBytes(void* bytes, size_t len) {
  // Through a volatile pointer: every store happens, even to memory that
  // is never read again.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  for (size_t i = 0; i < len; ++i) p[i] = 0;
}

std::string ToHex(const unsigned char* bytes, size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::optional<std::vector<unsigned char>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    // Each digit is checked on its own because the sum can hide a bad one: "1g" gives 1 * 16 - 1 =
    // 15, which looks like a valid byte.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

bool IsPrintableText(const unsigned char* bytes, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (bytes[i] < 32 || bytes[i] > 126) return false;
  }
  return true;
}

std::string WithValue(std::string_view text, std::string_view name, std::string_view value) {
  std::string out;
  bool done = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const bool hadEnd = end != std::string_view::npos;
    text = hadEnd ? text.substr(end + 1) : std::string_view{};
    if (SetsName(line, name)) {
      // The parser lets the last duplicate win, so a later line left in place would override the
      // new value. Its line feed goes with it.
      if (done) continue;
      out.append(name).append("=").append(value);
      done = true;
    } else {
      out.append(line);
    }
    if (hadEnd) out += '\n';
  }
  if (!done) {
    // Without this the new line would join an unfinished last one: "A=1" must become "A=1", a line
    // feed, then "B=2".
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(name).append("=").append(value).append("\n");
  }
  return out;
}

}  // namespace velko::settings
