// Received bytes shown as text: in the service's log, by velko-tool and in
// its exports. Values arrive as raw bytes in whatever code page the
// caller used, so nothing is shown raw that is not plain text, and nothing
// that could move, hide or reorder what a terminal or a log shows around
// it: control bytes, and the characters that are well-formed UTF-8 but
// invisible or direction-changing (bidirectional controls such as U+202E,
// zero-width characters, the line and paragraph separators U+2028 and
// U+2029).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velko::service {

// What ShowBytes does with the invisible and direction-changing characters:
// shows their bytes as \xNN like control bytes (a terminal or a log line),
// or keeps them for a form that escapes them in its own way (JSON's \u).
enum class Hidden { kEscaped, kKept };

// Printable ASCII and well-formed UTF-8 (no control characters) as they
// are, a backslash as \\, every other byte as \xNN. The result is valid
// UTF-8 and tells every byte apart.
std::string ShowBytes(std::string_view bytes, Hidden hidden = Hidden::kEscaped);

// ShowBytes between double quotes, with a quote inside as \x22, so a
// value cannot end its quotes early and write the rest of a log line.
std::string ShowQuoted(std::string_view bytes);

// True when every byte is printable ASCII or part of well-formed UTF-8
// without control, invisible or direction-changing characters, so
// ShowBytes changes nothing but backslashes.
bool IsPlainText(std::string_view bytes);

// Printable ASCII but the backslash: shown as it is.
inline bool PlainAscii(char c) {
  return c >= 0x20 && c < 0x7F && c != '\\';
}

// Appends `byte` as \xNN (upper-case hex digits).
void AppendHexEscape(std::string& out, char byte);

// Length of the printable character (ASCII or well-formed UTF-8, no
// control, invisible or direction-changing character) that starts at
// bytes[i], or 0.
std::size_t PrintableAt(std::string_view bytes, std::size_t i);

// Length of the invisible or direction-changing character (well-formed
// UTF-8) that starts at bytes[i], with its code point in *codePoint; 0
// when the character there is not one.
std::size_t HiddenAt(std::string_view bytes, std::size_t i, uint32_t* codePoint = nullptr);

}  // namespace velko::service
