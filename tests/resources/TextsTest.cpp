// The catalogs of the languages: how a PO text is read, which language the
// environment chooses, and what the shipped German holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/language/Language.h"
#include "resources/Resources.h"
#include "resources/Texts.h"

namespace {

using velko::res::Catalog;
using velko::res::ParseCatalog;

struct LocaleRow {
  const char* locale;
  const char* language;
};

TEST(LanguageTest, TheLanguageOfALocaleName) {
  for (const LocaleRow& row : {LocaleRow{"de_DE.UTF-8", "de"}, LocaleRow{"de_AT@euro", "de"},
                               LocaleRow{"DE", "de"}, LocaleRow{"fr", "fr"},
                               LocaleRow{"C", ""}, LocaleRow{"C.UTF-8", ""},
                               LocaleRow{"POSIX", ""}, LocaleRow{"", ""},
                               LocaleRow{"/usr/lib/locale", ""}, LocaleRow{"en_US", "en"},
                               LocaleRow{"de-DE", ""}}) {
    EXPECT_EQ(velko::language::LanguageOfLocale(row.locale), row.language) << row.locale;
  }
}

TEST(LanguageTest, AllThenMessagesThenLangDecide) {
  setenv("LANG", "fr_FR.UTF-8", 1);
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  setenv("LC_ALL", "", 1);  // set but empty: passed over
  EXPECT_EQ(velko::language::UserLanguage(), "de");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(velko::language::UserLanguage(), "");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(velko::language::UserLanguage(), "fr");
  EXPECT_EQ(velko::res::UseUserLanguage(), "") << "no catalog of French: English";
}

TEST(CatalogTest, ReadsEntriesContextsEscapesAndContinuedStrings) {
  Catalog c;
  std::string why;
  ASSERT_TRUE(ParseCatalog(R"(# a comment
msgid ""
msgstr "Language: de\n"

msgid "Yes"
msgstr "Ja"

msgctxt "2100"
msgid "Register Now"
msgstr "&Jetzt registrieren"

msgid "Two  blanks, a \"quote\"\tand a line\n"
msgstr "Zwei  "
"Leerzeichen\n"

#, fuzzy
msgid "Unsure"
msgstr "Unsicher"

msgid "Untranslated"
msgstr ""
)",
                           c, &why))
      << why;
  EXPECT_EQ(c.entries.size(), 3u);
  ASSERT_NE(c.Find("", "Yes"), nullptr);
  EXPECT_EQ(*c.Find("", "Yes"), "Ja");
  EXPECT_EQ(*c.Find("104", "Yes"), "Ja") << "a context without its own entry";
  EXPECT_EQ(*c.Find("2100", "Register Now"), "&Jetzt registrieren");
  EXPECT_EQ(c.Find("", "Register Now"), nullptr);
  EXPECT_EQ(*c.Find("", "Two  blanks, a \"quote\"\tand a line\n"), "Zwei  Leerzeichen\n");
  EXPECT_EQ(c.Find("", "Unsure"), nullptr) << "fuzzy";
  EXPECT_EQ(c.Find("", "Untranslated"), nullptr);
  EXPECT_EQ(c.Find("", ""), nullptr) << "the header";
}

TEST(CatalogTest, RefusesWhatIsNoCatalogAndSaysWhere) {
  struct Row {
    const char* text;
    const char* where;
  };
  for (const Row& row : {Row{"msgid \"a\"\nmsgstr \"b", "line 2"},
                         Row{"msgid \"a\"\nmsgstr[0] \"b\"", "line 2"},
                         Row{"msgstr \"b\"", "line 1"}, Row{"\"b\"", "line 1"},
                         Row{"msgid \"a\\q\"\nmsgstr \"b\"", "line 1"},
                         Row{"msgid \"a\"\n", "line 2"}}) {
    Catalog c;
    std::string why;
    EXPECT_FALSE(ParseCatalog(row.text, c, &why)) << row.text;
    EXPECT_EQ(why.rfind(row.where, 0), 0u) << row.text << ": " << why;
  }
}

class GermanTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(velko::res::UseLanguage("de"), "de"); }
  void TearDown() override { velko::res::UseLanguage(""); }
};

TEST_F(GermanTest, EveryEntryKeepsItsPlaceholderAndEveryCountryIsTranslated) {
  const auto bytes = velko::res::Load(QStringLiteral("lang/de.po"));
  ASSERT_TRUE(bytes);
  Catalog german;
  std::string why;
  ASSERT_TRUE(ParseCatalog(bytes->toStdString(), german, &why)) << why;
  EXPECT_GT(german.entries.size(), 300u);
  for (const auto& [key, text] : german.entries) {
    auto count = [](const std::string& s) {
      size_t n = 0;
      for (size_t at = s.find("%s"); at != std::string::npos; at = s.find("%s", at + 2)) ++n;
      return n;
    };
    EXPECT_EQ(count(text), count(key.second)) << key.second;
  }
  const auto countries = velko::res::Load(QStringLiteral("text/COUNTRIES.txt"));
  ASSERT_TRUE(countries);
  std::istringstream lines(countries->toStdString());
  int n = 0;
  for (std::string country; std::getline(lines, country); ++n) {
    EXPECT_TRUE(velko::res::Shown(104, country)) << country;
  }
  EXPECT_EQ(n, 211);
  EXPECT_EQ(velko::res::Tr("Or call %s to order."), "Oder bestellen Sie unter %s.");
  EXPECT_EQ(velko::res::TrFilled("Or call %s to order.", "555"), "Oder bestellen Sie unter 555.");
}

TEST_F(GermanTest, TheStringTablesTranslateOnlyWhatAPersonReads) {
  const std::string warning = velko::res::StringOr(2022);
  EXPECT_NE(warning.find("Bitte bearbeiten Sie diese Datei nicht."), std::string::npos);
  EXPECT_NE(warning.find(">BeginFields, >EndFields"), std::string::npos) << "the tags stay";
  velko::res::UseLanguage("");
  const std::string english = velko::res::StringOr(2022);
  EXPECT_EQ(english.rfind("Please do not edit this file. \n", 0), 0u);
  const std::string map = velko::res::StringOr(2023);
  const std::string rules = velko::res::StringOr(2025);
  const std::string login = velko::res::StringOr(803);
  velko::res::UseLanguage("de");
  EXPECT_EQ(velko::res::StringOr(2023), map);
  EXPECT_EQ(velko::res::StringOr(2025), rules);
  EXPECT_EQ(velko::res::StringOr(803), login);
  // The printed forms' words stay as the maker reads them.
  EXPECT_EQ(velko::res::StringOr(2029), "Place Postage Here");
}

TEST(EnglishTest, ShowsItsTextsAsWrittenButForTheAccelerators) {
  velko::res::UseLanguage("");
  EXPECT_EQ(velko::res::Tr("The selected field must be filled in"),
            "The selected field must be filled in");
  EXPECT_FALSE(velko::res::Shown(104, "* First Name"));
  EXPECT_EQ(velko::res::Shown(2100, "Never Register"), "&Never Register");
  EXPECT_FALSE(velko::res::Shown(0, "Never Register")) << "only in the cancel choices";
  EXPECT_EQ(velko::res::TrFilled("The file %s has been saved.  Please EMail it to ", "/tmp/x"),
            "The file /tmp/x has been saved.  Please EMail it to ");
}

}  // namespace
