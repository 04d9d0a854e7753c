#include "console/Html.h"

#include <sodium.h>

#include <cstdio>

#include "service/replies/Bytes.h"

namespace velko::console {
namespace {

// Readable on a phone (one column below 40em), contrast above 7:1 for
// text, a visible focus ring for the keyboard.
const char kStyle[] =
    "body{font-family:'DejaVu Sans',sans-serif;margin:0;color:#111;background:#fff;"
    "line-height:1.4}"
    "header{background:#12355b;color:#fff;padding:.5em 1em;display:flex;flex-wrap:wrap;"
    "align-items:center;gap:1em}"
    "header a{color:#fff}header .who{margin-left:auto}"
    "nav ul{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:1em}"
    "nav a[aria-current]{font-weight:bold;text-decoration:none;border-bottom:2px solid #fff}"
    "main{padding:1em;max-width:80em}"
    "a{color:#0b4f9c}"
    ":focus{outline:3px solid #c45500;outline-offset:2px}"
    "table{border-collapse:collapse;margin:.5em 0}"
    "th,td{border:1px solid #999;padding:.25em .5em;text-align:left;vertical-align:top}"
    "th{background:#e8eef5}"
    ".scroll{overflow-x:auto}"
    "form.filters{display:flex;flex-wrap:wrap;gap:.5em 1em;align-items:flex-end}"
    "form.filters label{display:flex;flex-direction:column;font-size:.9em}"
    "input,select,textarea,button{font:inherit;padding:.25em}"
    "textarea{width:100%;font-family:'DejaVu Sans Mono',monospace}"
    "pre{background:#f4f4f4;padding:.5em;overflow-x:auto;font-family:'DejaVu Sans Mono',monospace}"
    ".error{color:#9b0000;font-weight:bold}.ok{color:#1b5e20;font-weight:bold}"
    ".doubtful{background:#fff1c2}"
    ".pair{display:flex;flex-wrap:wrap;gap:1em}.pair>*{flex:1 1 20em;min-width:0}"
    "img.page{max-width:100%;border:1px solid #999}"
    ".visually-hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)}"
    "svg.chart{width:100%;max-width:720px;height:auto}"
    "@media (max-width:40em){th,td{font-size:.9em}header{display:block}}";

std::string StyleHash() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(kStyle), sizeof kStyle - 1);
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         Escape(title) + " - Registrations console</title><style>" + kStyle +
         "</style></head>";
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string EscapeBytes(const std::string& bytes) {
  return Escape(velko::service::ShowBytes(bytes));
}

std::string EscapeLines(const std::string& bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::size_t stop = end;
    if (stop > at && bytes[stop - 1] == '\r') --stop;
    out += EscapeBytes(bytes.substr(at, stop - at));
    if (!last) out += '\n';
    at = end + 1;
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string Page(const Frame& f, const std::string& body) {
  struct Entry {
    const char* path;
    const char* name;
  };
  static const Entry entries[] = {{"/", "Registrations"},  {"/dashboard", "Dashboard"},
                                  {"/review", "Review"},   {"/scripts", "Reply scripts"},
                                  {"/audit", "Audit log"}};
  std::string nav = "<nav aria-label=\"Main\"><ul>";
  for (const Entry& e : entries) {
    nav += std::string("<li><a href=\"") + e.path + "\"" +
           (f.current == e.path ? " aria-current=\"page\"" : "") + ">" + e.name + "</a></li>";
  }
  nav += "</ul></nav>";
  return Head(f.title) + "<body><header><span>Registrations console</span>" + nav +
         "<form class=\"who\" method=\"post\" action=\"/logout\"><span>" + Escape(f.user) + " (" +
         Escape(f.role) + ")</span> <input type=\"hidden\" name=\"csrf\" value=\"" +
         Escape(f.csrf) + "\"><button type=\"submit\">Log out</button></form></header><main><h1>" +
         Escape(f.title) + "</h1>" + body + "</main></body></html>\n";
}

std::string LoginPage(const std::string& body) {
  return Head("Log in") +
         "<body><header><span>Registrations console</span></header><main><h1>Log in</h1>" + body +
         "</main></body></html>\n";
}

const std::string& ContentSecurityPolicy() {
  static const std::string policy =
      "default-src 'none'; style-src 'sha256-" + StyleHash() +
      "'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
  return policy;
}

std::string HexDump(const std::string& bytes) {
  std::string out;
  char text[32];
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    std::snprintf(text, sizeof text, "%06zx  ", at);
    out += text;
    std::string ascii;
    for (std::size_t i = at; i < at + 16; ++i) {
      if (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::snprintf(text, sizeof text, "%02x ", c);
        out += text;
        ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
      } else {
        out += "   ";
      }
      if (i == at + 7) out += ' ';
    }
    out += " " + ascii + "\n";
  }
  return out;
}

}  // namespace velko::console
