// The texts of the programs in the user's language.
//
// The kit's own texts are English: the dialog templates, the messages and
// the product's texts are written in it, and they are what the programs
// keep, compare, collect and send. What a person reads comes through here:
// the catalog of the language in use ("lang/<language>.po", in the PO form
// of GNU gettext: msgctxt, msgid, msgstr, with C escapes) gives each
// English text (msgid) the text shown for it (msgstr). A msgctxt, the id of
// a dialog template, gives a text of that template a translation of its
// own. The English catalog ("lang/en.po") holds only what English shows
// otherwise than it is written: the '&' of an accelerator. Entries that
// are fuzzy or have no msgstr are not used. A string-table entry may have a
// translation of its own: "strings/<language>/<id>.txt" (Resources.h).
//
// The language is chosen once at start (UseUserLanguage); without a
// translation of it, and for the C locale, everything is English, byte for
// byte.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::res {

// The entries of one catalog, by context ("" for none) and English text.
struct Catalog {
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries;
  // The translation of `text` in `context`, else of `text` alone; nullopt
  // when the catalog has neither.
  const std::string* Find(std::string_view context, std::string_view text) const;
};

// Reads a catalog from PO text; false, with `why` naming the line, when
// the text is not of that form (a plural entry among them: the kit has
// none). `out` then holds the entries before the fault.
bool ParseCatalog(std::string_view text, Catalog& out, std::string* why = nullptr);

// The languages the programs carry a catalog for besides English, sorted.
std::vector<std::string> TranslatedLanguages();

// Shows the texts in `language` ("de") from now on; a language without a
// catalog, and "", mean English. Returns the language now in use, "" for
// English.
std::string UseLanguage(std::string_view language);
// UseLanguage of the user's language (velko::language::UserLanguage).
std::string UseUserLanguage();
// The language in use; "" for English.
const std::string& CurrentLanguage();

// What is shown for the English `text` of the template `context` (0: of
// none): its translation in the language in use, else its English form
// with an accelerator; nullopt when it is shown as it is written. The
// window layer's text translator.
std::optional<std::string> Shown(int context, std::string_view text);

// `text` in the language in use; the text itself when there is no
// translation. For the texts a program builds around it
// (Tr("The file %s has been saved.  ...")) and those it shows without the
// window layer.
std::string Tr(std::string_view text, int context = 0);
// Tr of a text with one "%s", filled with `value`. A translation that lost
// its "%s" is not used.
std::string TrFilled(std::string_view pattern, std::string_view value);

}  // namespace velko::res
