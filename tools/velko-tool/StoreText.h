// Shared helpers of the data-file and reminder commands of velko-tool.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "formats/Clock.h"

namespace velko::tool {

// Bytes as a quoted text for a terminal: printable ASCII as it is, a
// quote, a backslash and every other byte as \xNN, so stored bytes cannot
// drive the terminal.
inline std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c <= 126 && c != '"' && c != '\\') {
      out += ch;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out + "\"";
}

// Seconds since 1970 as local date and time, "YYYY-MM-DD HH:MM:SS".
inline std::string LocalDateTime(long long seconds) {
  std::tm local{};
  if (!velko::formats::LocalTime(seconds, &local)) return "(not a time)";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace velko::tool
