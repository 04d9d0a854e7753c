// The language the user reads, as the system says it: on POSIX the locale
// of messages (LC_ALL, else LC_MESSAGES, else LANG, the first one set and
// not empty, as setlocale takes them). The kit shows its texts in that
// language when it ships a translation, else in English.
//
// Plain C++, so the resources and the programs without windows can ask.
#pragma once

#include <string>
#include <string_view>

namespace velko::language {

// The language part of a locale name, lower case: "de" of "de_DE.UTF-8",
// "de_AT@euro" or "DE"; "" for "C", "POSIX", "C.UTF-8", an empty name and
// anything that does not begin with two or three letters.
std::string LanguageOfLocale(std::string_view locale);

// The user's language: LanguageOfLocale of the locale of messages; "" when
// none is set (the C locale).
std::string UserLanguage();

}  // namespace velko::language
