// Where a secret could hide in what the modem path wrote: the text as it
// stands, and the bytes that the hex dumps in it stand for (a dump shows
// each byte in hexadecimal, and printable ones again, spaced in groups of
// five, in its character part, so a secret in a dump is no plain
// substring of the text). Plain C++.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>

namespace velko::test {

// The bytes of every dump line in `text`, in order: a line that starts with
// the offset ("%4d   "), then the bytes ("%3hx" each), then "     ||  " and
// the character part.
inline std::string DumpedBytes(const std::string& text) {
  std::string bytes;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    const size_t bar = line.find("     ||  ");
    if (bar == std::string::npos || line.size() < 7 || line.compare(4, 3, "   ") != 0) continue;
    bool offset = false;
    for (size_t i = 0; i < 4; ++i) {
      if (std::isdigit(static_cast<unsigned char>(line[i]))) {
        offset = true;
      } else if (line[i] != ' ') {
        offset = false;
        break;
      }
    }
    if (!offset) continue;
    const std::string hex = line.substr(7, bar - 7);
    const char* p = hex.c_str();
    for (;;) {
      char* next = nullptr;
      const long value = std::strtol(p, &next, 16);
      if (next == p) break;
      bytes += static_cast<char>(value);
      p = next;
    }
  }
  return bytes;
}

// True when `secret` is in `text` as it stands or among its dumped bytes.
inline bool HoldsSecret(const std::string& text, const std::string& secret) {
  return text.find(secret) != std::string::npos ||
         DumpedBytes(text).find(secret) != std::string::npos;
}

}  // namespace velko::test
