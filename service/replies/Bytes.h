// Received bytes shown as text: in the service's log, by velko-tool and in
// its exports. Values arrive as raw bytes in whatever code page the
// caller used, so nothing is shown raw that is not plain text.
#pragma once

#include <string>
#include <string_view>

namespace velko::service {

// Printable ASCII and well-formed UTF-8 (no control characters) as they
// are, a backslash as \\, every other byte as \xNN. The result is valid
// UTF-8 and tells every byte apart.
std::string ShowBytes(std::string_view bytes);

// True when every byte is printable ASCII or part of well-formed UTF-8
// without control characters, so ShowBytes changes nothing but backslashes.
bool IsPlainText(std::string_view bytes);

// Printable ASCII but the backslash: shown as it is.
inline bool PlainAscii(char c) {
  return c >= 0x20 && c < 0x7F && c != '\\';
}

// Appends `byte` as \xNN (upper-case hex digits).
void AppendHexEscape(std::string& out, char byte);

// Length of the printable character (ASCII or well-formed UTF-8, no
// control character) that starts at bytes[i], or 0.
std::size_t PrintableAt(std::string_view bytes, std::size_t i);

}  // namespace velko::service
