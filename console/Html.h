// The console's pages as server-side HTML: escaping, the frame every page
// shares (headings, navigation, the log-out form), and the style sheet,
// which is inline and allowed by its hash in the Content-Security-Policy,
// so the pages run no script and load nothing from anywhere.
#pragma once

#include <string>
#include <string_view>

namespace velko::console {

// Text for HTML: & < > " ' as entities.
std::string Escape(std::string_view text);
// Stored bytes for HTML: shown as text where they are plain text, other
// bytes as \xNN (service/replies/Bytes.h), then escaped.
std::string EscapeBytes(const std::string& bytes);
// Stored text of many lines for HTML: each line (ending in LF or CR LF)
// as EscapeBytes shows it, the line ends kept.
std::string EscapeLines(const std::string& bytes);
// A value for a URL's query: every byte but letters, digits and -._~ as %XX.
std::string UrlEncode(std::string_view text);

// The frame of a page for a logged-in user; `body` is HTML. `csrf` goes
// into the log-out form.
struct Frame {
  std::string title;
  std::string user;
  std::string role;
  std::string csrf;
  std::string current;  // the navigation entry that is this page
};
std::string Page(const Frame& frame, const std::string& body);
// The login page's frame (no navigation).
std::string LoginPage(const std::string& body);

// The Content-Security-Policy every response carries.
const std::string& ContentSecurityPolicy();

// Bytes as a hex dump: offset, 16 bytes in hex, the same as ASCII.
std::string HexDump(const std::string& bytes);

}  // namespace velko::console
