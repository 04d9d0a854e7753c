#include "platform/language/Language.h"

#include <cstdlib>

namespace velko::language {

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string LanguageOfLocale(std::string_view locale) {
  size_t n = 0;
  while (n < locale.size() && IsLetter(locale[n])) ++n;
  // "language[_territory][.codeset][@modifier]"; anything else names no
  // language ("C", "POSIX", a path).
  if (n < 2 || n > 3) return {};
  if (n < locale.size() && locale[n] != '_' && locale[n] != '.' && locale[n] != '@') return {};
  std::string code(locale.substr(0, n));
  for (char& c : code) c = Lower(c);
  if (code == "c") return {};
  return code;
}

std::string UserLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LanguageOfLocale(value);
  }
  return {};
}

}  // namespace velko::language
