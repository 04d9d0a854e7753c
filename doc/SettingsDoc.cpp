// velko-settings-doc: the maker's guide's table of every setting, made from
// the code's table of settings (platform/settings/SettingsTable.h), as
// velko.conf(5) is, so the guide names every setting with the default the
// programs take.
//
//   velko-settings-doc               the table, in Markdown, on standard output
//   velko-settings-doc --check FILE  exit 1 when FILE's table is not that one
//   velko-settings-doc --write FILE  put the table into FILE
//
// In FILE the table stands between the two marker lines below.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/settings/SettingsTable.h"

namespace {

constexpr std::string_view kBegin =
    "<!-- The table of every setting, made by velko-settings-doc from "
    "platform/settings/SettingsTable.cpp: change it there. -->\n";
constexpr std::string_view kEnd = "<!-- The end of the table of every setting. -->\n";

// A table cell: a line break as \n (as the settings file writes one), a |
// escaped so that it stays in its cell.
std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '|') {
      out += "\\|";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Code(std::string_view text) {
  return text.empty() ? std::string() : "`" + Cell(text) + "`";
}

// Prose in a cell: what Markdown would take for a tag or for emphasis
// escaped, so the words show as the manual page shows them.
std::string Text(std::string_view text) {
  std::string out;
  for (char c : Cell(text)) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '*' || c == '_' || c == '`') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The manual page's section heading, in capitals there, as a row of its own.
std::string Heading(std::string_view section) {
  std::string out(section);
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return "| **" + Text(out) + "** | | | |\n";
}

std::string Table() {
  std::string out = "| Setting | Value | Built-in default | What it does |\n|---|---|---|---|\n";
  std::string_view section;
  for (const velko::settings::SettingInfo& s : velko::settings::AllSettings()) {
    if (s.section != section) {
      section = s.section;
      out += Heading(section);
    }
    out += "| " + Code(s.name) + " | " + Code(s.value) + " | " +
           Code(velko::settings::DefaultText(s)) + " | " + Text(s.meaning) + " |\n";
  }
  return out;
}

bool Slurp(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string table = Table();
  if (argc == 1) {
    std::cout << table;
    return std::cout ? 0 : 1;
  }
  const std::string mode = argv[1];
  if (argc != 3 || (mode != "--check" && mode != "--write")) {
    std::cerr << "usage: velko-settings-doc [--check FILE | --write FILE]\n";
    return 2;
  }
  const std::string path = argv[2];
  std::string text;
  if (!Slurp(path, &text)) {
    std::cerr << "velko-settings-doc: cannot read " << path << "\n";
    return 1;
  }
  const size_t begin = text.find(kBegin);
  const size_t end = begin == std::string::npos ? begin : text.find(kEnd, begin);
  if (end == std::string::npos) {
    std::cerr << "velko-settings-doc: " << path << " has no table of every setting between "
              << "its marker lines,\n  " << kBegin << "  " << kEnd;
    return 1;
  }
  const size_t from = begin + kBegin.size();
  if (mode == "--check") {
    if (text.compare(from, end - from, table) == 0) return 0;
    std::istringstream have(text.substr(from, end - from)), want(table);
    std::string a, b;
    int line = 0;
    while (true) {
      a.clear();
      b.clear();
      const bool moreA = static_cast<bool>(std::getline(have, a));
      const bool moreB = static_cast<bool>(std::getline(want, b));
      ++line;
      if (!moreA && !moreB) break;
      if (!moreA || !moreB || a != b) break;
    }
    std::cerr << "velko-settings-doc: the table of every setting in " << path
              << " is not the code's, from its row " << line << " on:\n  it has:  " << a
              << "\n  the code: " << b << "\nMake it again: velko-settings-doc --write " << path
              << "\n";
    return 1;
  }
  text.replace(from, end - from, table);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "velko-settings-doc: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
