#include "resources/Texts.h"

#include <QDir>

#include "platform/language/Language.h"
#include "resources/Resources.h"

namespace velko::res {

const std::string* Catalog::Find(std::string_view context, std::string_view text) const {
  if (!context.empty()) {
    auto it = entries.find(std::pair<std::string, std::string>(context, text));
    if (it != entries.end()) return &it->second;
  }
  auto it = entries.find(std::pair<std::string, std::string>(std::string(), text));
  return it == entries.end() ? nullptr : &it->second;
}

namespace {

bool Fault(std::string* why, int line, const std::string& what) {
  if (why != nullptr) *why = "line " + std::to_string(line) + ": " + what;
  return false;
}

// One quoted string of a PO line, its escapes undone; false when it is not
// one.
bool Unquote(std::string_view s, std::string& out) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  s = s.substr(1, s.size() - 2);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      default:
        return false;
    }
  }
  return true;
}

struct Entry {
  bool fuzzy = false;
  bool hasId = false;
  bool hasContext = false;
  std::string context, id, str;
};

void Keep(const Entry& e, Catalog& out) {
  // The header (an empty msgid), fuzzy entries and untranslated ones are
  // not texts of the programs.
  if (!e.hasId || e.id.empty() || e.fuzzy || e.str.empty()) return;
  out.entries[{e.context, e.id}] = e.str;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool ParseCatalog(std::string_view text, Catalog& out, std::string* why) {
  Entry entry;
  bool fuzzyNext = false;
  std::string* last = nullptr;  // the string a continuation line adds to
  int number = 0;
  // What the entry has seen: a msgctxt or msgid after a msgstr begins the next.
  bool sawStr = false;
  auto next = [&] {
    Keep(entry, out);
    entry = Entry();
    entry.fuzzy = fuzzyNext;
    fuzzyNext = false;
    sawStr = false;
  };
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty()) {
      last = nullptr;
      continue;
    }
    if (line.front() == '#') {
      if (line.rfind("#,", 0) == 0 && line.find("fuzzy") != std::string_view::npos) {
        fuzzyNext = true;
      }
      last = nullptr;
      continue;
    }
    if (line.front() == '"') {
      if (last == nullptr) return Fault(why, number, "a string that continues nothing");
      if (!Unquote(line, *last)) return Fault(why, number, "a string that is not quoted right");
      continue;
    }
    const size_t blank = line.find_first_of(" \t");
    const std::string_view keyword = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : Trim(line.substr(blank));
    std::string value;
    if (!Unquote(rest, value)) return Fault(why, number, "a string that is not quoted right");
    if (keyword == "msgctxt") {
      if (sawStr || entry.hasId || entry.hasContext) next();
      entry.fuzzy = entry.fuzzy || fuzzyNext;
      fuzzyNext = false;
      entry.hasContext = true;
      entry.context = std::move(value);
      last = &entry.context;
    } else if (keyword == "msgid") {
      if (sawStr || entry.hasId) next();
      entry.fuzzy = entry.fuzzy || fuzzyNext;
      fuzzyNext = false;
      entry.hasId = true;
      entry.id = std::move(value);
      last = &entry.id;
    } else if (keyword == "msgstr") {
      if (!entry.hasId || sawStr) return Fault(why, number, "a msgstr without its msgid");
      sawStr = true;
      entry.str = std::move(value);
      last = &entry.str;
    } else {
      return Fault(why, number, "\"" + std::string(keyword) + "\" is no keyword of a catalog");
    }
  }
  if (entry.hasId && !sawStr) return Fault(why, number, "a msgid without its msgstr");
  Keep(entry, out);
  return true;
}

namespace {

struct State {
  std::string language;
  Catalog translation;
  Catalog english;
  bool englishLoaded = false;
};

State& Current() {
  static State state;
  return state;
}

Catalog LoadCatalog(const std::string& language) {
  Catalog catalog;
  if (auto bytes = Load(QStringLiteral("lang/%1.po").arg(QString::fromStdString(language)))) {
    // A catalog the build let through is well formed (a test reads each);
    // what a broken one held before its fault still counts.
    ParseCatalog(std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())), catalog);
  }
  return catalog;
}

const Catalog& English() {
  State& s = Current();
  if (!s.englishLoaded) {
    s.english = LoadCatalog("en");
    s.englishLoaded = true;
  }
  return s.english;
}

}  // namespace

std::vector<std::string> TranslatedLanguages() {
  std::vector<std::string> languages;
  for (const QString& name : QDir(QStringLiteral(":/lang"))
                                 .entryList({QStringLiteral("*.po")}, QDir::Files, QDir::Name)) {
    const std::string language = name.chopped(3).toStdString();
    if (language != "en") languages.push_back(language);
  }
  return languages;
}

std::string UseLanguage(std::string_view language) {
  State& s = Current();
  s.language.clear();
  s.translation = Catalog();
  for (const std::string& known : TranslatedLanguages()) {
    if (known == language) {
      s.language = known;
      s.translation = LoadCatalog(known);
    }
  }
  return s.language;
}

std::string UseUserLanguage() {
  return UseLanguage(velko::language::UserLanguage());
}

const std::string& CurrentLanguage() {
  return Current().language;
}

std::optional<std::string> Shown(int context, std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string ctx = context != 0 ? std::to_string(context) : std::string();
  const State& s = Current();
  if (!s.language.empty()) {
    if (const std::string* t = s.translation.Find(ctx, text)) return *t;
  }
  if (const std::string* t = English().Find(ctx, text)) return *t;
  return std::nullopt;
}

std::string Tr(std::string_view text, int context) {
  const State& s = Current();
  if (s.language.empty()) return std::string(text);
  const std::string* t =
      s.translation.Find(context != 0 ? std::to_string(context) : std::string(), text);
  return t != nullptr ? *t : std::string(text);
}

std::string TrFilled(std::string_view pattern, std::string_view value) {
  std::string text = Tr(pattern);
  size_t at = text.find("%s");
  if (at == std::string::npos) {
    text = std::string(pattern);
    at = text.find("%s");
  }
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace velko::res
