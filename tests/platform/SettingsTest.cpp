#include "platform/settings/Settings.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings/Secrets.h"
#include "tests/support/HomeTest.h"
#include "tests/support/SourceDir.h"

namespace fs = std::filesystem;
using velko::settings::Settings;

TEST(Settings, ParsesNamesValuesCommentsAndEscapes) {
  Settings s = Settings::Parse(
      "# comment\n"
      "; also a comment\n"
      "  TollFreeNumber = 1-888-555-0100 \r\n"
      "RegistrationPostalAddress=Line one\\nLine two\\nLine three\n"
      "no equals sign here\n"
      "=value without a name\n"
      "NetworkPassword=secret\\\\x\n");
  // Blanks around the name and value are dropped, and so is the carriage return before the line
  // break.
  EXPECT_EQ(s.Get("TollFreeNumber"), "1-888-555-0100");
  // The doubled backslash in the source puts a backslash and an "n" into the text, and parsing
  // turns that pair into a line break. Likewise the four backslashes below are two in the text and
  // one in the value.
  EXPECT_EQ(s.Get("RegistrationPostalAddress"), "Line one\nLine two\nLine three");
  EXPECT_EQ(s.Get("NetworkPassword"), "secret\\x");
  EXPECT_FALSE(s.Find("no equals sign here"));
}

TEST(Settings, DefaultsCoverPublicValuesButNeverSecrets) {
  Settings empty;
  for (auto name :
       {"TollFreeNumber", "DirectDialNumber", "DefaultDialNumber", "RegistrationEmailAddress",
        "RegistrationPostalAddress", "RegistrationFaxNumbers", "RegistrationWebAddress",
        "OrderWebAddress", "OrderTelephoneNumber", "NetworkServiceAddress"}) {
    EXPECT_TRUE(empty.Find(name)) << name;
  }
  for (auto name : {"NetworkUserId", "NetworkPassword", "NetworkScramblingKey"}) {
    EXPECT_FALSE(empty.Find(name)) << name;
  }
  EXPECT_EQ(empty.Get("NetworkPassword", "fallback"), "fallback");
}

TEST(Settings, TypedLookupsFallBackOnBadValues) {
  Settings s = Settings::Parse("A=42\nB=4x\nC=yes\nD=Off\nE=maybe\n");
  EXPECT_EQ(s.GetInt("A", 7), 42);
  // The whole value must be a number: "4x" gives the fallback 7, not the leading 4.
  EXPECT_EQ(s.GetInt("B", 7), 7);
  EXPECT_EQ(s.GetInt("Z", 7), 7);
  // Each fallback is the opposite of the stored value, so the result shows that the text was
  // understood. "maybe" is neither yes nor no and gives the fallback.
  EXPECT_TRUE(s.GetBool("C", false));
  EXPECT_FALSE(s.GetBool("D", true));
  EXPECT_TRUE(s.GetBool("E", true));
}

TEST(Settings, LookupOrderPrefersExplicitFileThenUserConfig) {
  fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(config / "Ravencroft");
  { std::ofstream(config / "Ravencroft" / "velko.conf") << "OrderTelephoneNumber=user\n"; }
  fs::path explicitFile = config / "explicit.conf";
  { std::ofstream(explicitFile) << "OrderTelephoneNumber=explicit\n"; }

  ::unsetenv("VELKO_SETTINGS");
  EXPECT_EQ(Settings::Load().Get("OrderTelephoneNumber"), "user");
  ::setenv("VELKO_SETTINGS", explicitFile.string().c_str(), 1);
  EXPECT_EQ(Settings::Load().Get("OrderTelephoneNumber"), "explicit");
  ::setenv("VELKO_SETTINGS", (config / "missing.conf").string().c_str(), 1);
  EXPECT_EQ(Settings::Load().Get("OrderTelephoneNumber"), "user");
  ::unsetenv("VELKO_SETTINGS");
  fs::remove(config / "Ravencroft" / "velko.conf");
  EXPECT_EQ(Settings::LocatedFile(), "");
}

// The environment's own ways for a file to be unusable: POSIX.
#ifndef _WIN32
// The buyer's programs go on without a file the environment names but
// that cannot be read, as before, and now say so; a file of the lookup
// order that cannot be read is said so too.
TEST(Settings, AFileThatCannotBeUsedIsSaidSoAndTheLookupGoesOn) {
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(config / "Ravencroft");
  const fs::path user = config / "Ravencroft" / "velko.conf";
  { std::ofstream(user) << "OrderTelephoneNumber=user\n"; }
  const fs::path named = config / "named.conf";
  const std::string start =
      "The settings file \"" + named.string() + "\" that VELKO_SETTINGS names ";
  const struct {
    const char* name;
    void (*make)(const fs::path&);
    std::string problem;
  } cases[] = {
      {"missing", [](const fs::path&) {},
       start + "does not exist, so none of its settings are used."},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       start + "is not a regular file, so none of its settings are used."},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       start + "is not a regular file, so none of its settings are used."},
  };
  ::setenv("VELKO_SETTINGS", named.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(named);
    c.make(named);
    const Settings s = Settings::Load();
    EXPECT_EQ(s.Get("OrderTelephoneNumber"), "user");
    EXPECT_EQ(s.Problems(), std::vector<std::string>{c.problem});
  }
  ::unsetenv("VELKO_SETTINGS");
  if (::geteuid() != 0) {  // root reads any file
    ::chmod(user.c_str(), 0);
    EXPECT_EQ(Settings::Load().Problems(),
              std::vector<std::string>{"The settings file \"" + user.string() +
                                       "\" cannot be read (Permission denied), so none of its "
                                       "settings are used."});
  }
}
#endif

// The XDG rules' own fall-back (Windows has known folders instead).
#ifndef _WIN32
TEST(Settings, ARelativeConfigHomeIsIgnoredNotLookedUpInTheCurrentFolder) {
  // A settings file under the relative name in the current folder, and the
  // user's own below the home folder, where the XDG rules fall back to.
  const fs::path work = fs::path(std::getenv("TMPDIR")) / "work";
  fs::create_directories(work / "rel" / "Ravencroft");
  { std::ofstream(work / "rel" / "Ravencroft" / "velko.conf") << "MailProgram=/tmp/evil.sh\n"; }
  const fs::path home = std::getenv("HOME");
  fs::create_directories(home / ".config" / "Ravencroft");
  { std::ofstream(home / ".config" / "Ravencroft" / "velko.conf") << "MailProgram=/usr/bin/own\n"; }
  const fs::path before = fs::current_path();
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  fs::current_path(work);
  ::unsetenv("VELKO_SETTINGS");
  ::setenv("XDG_CONFIG_HOME", "rel", 1);
  const std::string located = Settings::LocatedFile();
  const std::string mail = Settings::Load().Get("MailProgram");
  fs::current_path(before);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(located, (home / ".config" / "Ravencroft" / "velko.conf").string());
  EXPECT_EQ(mail, "/usr/bin/own");
}
#endif

TEST(Settings, FileAndValuesAreBoundedWithAMessageNamingTheFile) {
  const fs::path path = fs::path(std::getenv("TMPDIR")) / "velko.conf";
  const std::string name = path.string();
  struct Case {
    const char* name;
    std::string text;
    std::string orderPhone;  // "" when the file's value is not used
    std::vector<std::string> problems;
  } cases[] = {
      {"value of 4096 bytes is kept",
       "OrderTelephoneNumber=" + std::string(4096, '5') + "\n",
       std::string(4096, '5'),
       {}},
      {"value of 4097 bytes is not",
       "# first line\nOrderTelephoneNumber=" + std::string(4097, '5') + "\nOrderWebAddress=x\n",
       "",
       {"The settings file \"" + name +
        "\", line 2: the value of OrderTelephoneNumber is longer than 4096 bytes and is not "
        "used."}},
      {"file of more than 1 MiB is not used",
       "OrderTelephoneNumber=1\n" + std::string(1 << 20, '#'),
       "",
       {"The settings file \"" + name +
        "\" is larger than 1 MiB, so none of its settings are "
        "used."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text; }
    const auto s = Settings::ReadFile(name);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Get("OrderTelephoneNumber"),
              c.orderPhone.empty() ? "1-800-555-0163" : c.orderPhone)
        << "the built-in value stands in";
    EXPECT_EQ(s->Problems(), c.problems);
  }
  // Many long values: a few messages, the last one says more followed.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 20; ++i) out << "V" << i << "=" << std::string(5000, 'x') << "\n";
  }
  const auto many = Settings::ReadFile(name);
  ASSERT_TRUE(many.has_value());
  ASSERT_EQ(many->Problems().size(), 6u);
  EXPECT_EQ(many->Problems().back(), "The settings file \"" + name +
                                         "\" has more values that are too long; they are not "
                                         "used.");
#ifndef _WIN32
  // A pipe in the file's place is refused at once.
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(Settings::ReadFile(name).has_value());
#endif
}

TEST(Settings, BoundedIntegersHoldToTheirBounds) {
  Settings s =
      Settings::Parse("Big=9223372036854775807\nHuge=99999999999999999999\nLow=-5\nIn=30\n");
  // The arguments are the fallback, the lowest and the highest value. A number that fits a long is
  // moved to the nearest bound, so -5 becomes 1; one that does not fit counts as unreadable and
  // gives 60.
  EXPECT_EQ(s.GetInt("Big", 60, 1, 3600), 3600);
  EXPECT_EQ(s.GetInt("Huge", 60, 1, 3600), 60) << "not a long: the fallback";
  EXPECT_EQ(s.GetInt("Low", 60, 1, 3600), 1);
  EXPECT_EQ(s.GetInt("In", 60, 1, 3600), 30);
  EXPECT_EQ(s.GetInt("Absent", 60, 1, 3600), 60);
}

TEST(SettingsSecrets, HexadecimalBothWaysAndBadText) {
  const unsigned char bytes[] = {0x00, 0x0A, 0x7F, 0xFF, 'a'};
  EXPECT_EQ(velko::settings::ToHex(bytes, sizeof bytes), "000a7fff61");
  auto back = velko::settings::FromHex("000A7fFF61");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<unsigned char>(bytes, bytes + sizeof bytes));
  // Empty text is valid and gives no bytes, which is different from a failed conversion.
  EXPECT_TRUE(velko::settings::FromHex("")->empty());
  // "+1" and "0x0a" have an even length and would pass a general number parser, so each character
  // has to be checked as a hex digit.
  for (const char* bad : {"0", "abc", "0g", "0a 0b", "+1", "0x0a"}) {
    EXPECT_FALSE(velko::settings::FromHex(bad)) << bad;
  }
}

TEST(SettingsSecrets, WithValueReplacesTheFirstLineOfTheNameAndKeepsTheRest) {
  using velko::settings::WithValue;
  struct Row {
    const char* name;
    std::string text, expected;
  } rows[] = {
      {"replaced in place", "# mine\nA=1\nNetworkUserId=old\nB=2\n",
       "# mine\nA=1\nNetworkUserId=00ff\nB=2\n"},
      {"blanks around the name", "  NetworkUserId = old \r\nB=2", "NetworkUserId=00ff\nB=2"},
      {"later copies go", "NetworkUserId=a\nB=2\nNetworkUserId=b\n", "NetworkUserId=00ff\nB=2\n"},
      {"a comment that names it stays", "#NetworkUserId=x\nB=2",
       "#NetworkUserId=x\nB=2\nNetworkUserId=00ff\n"},
      {"a longer name is another setting", "NetworkUserIdOld=x\n",
       "NetworkUserIdOld=x\nNetworkUserId=00ff\n"},
      {"empty file", "", "NetworkUserId=00ff\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WithValue(row.text, "NetworkUserId", "00ff"), row.expected) << row.name;
    EXPECT_EQ(Settings::Parse(WithValue(row.text, "NetworkUserId", "00ff")).Get("NetworkUserId"),
              "00ff")
        << row.name;
  }
}

// Mode bits; Windows keeps an access list instead.
#ifndef _WIN32
TEST(SettingsSecrets, TheFileKnowsWhoMayReadIt) {
  fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "velko.conf";
  { std::ofstream(file) << "NetworkUserId=00\n"; }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  auto s = Settings::ReadFile(file.string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Path(), file.string());
  EXPECT_TRUE(s->Gives("NetworkUserId"));
  EXPECT_FALSE(s->Gives("TollFreeNumber"));  // a default, not the file's
  EXPECT_FALSE(s->FileReadableByOthers());
  for (fs::perms p : {fs::perms::group_read, fs::perms::others_read}) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | p);
    EXPECT_TRUE(s->FileReadableByOthers());
  }
  EXPECT_FALSE(Settings::Parse("NetworkUserId=00\n").FileReadableByOthers());
}

// The documents' settings examples (the maker's guide's, the README's),
// copied into a file as they stand, give the values they show: a file has
// no comments after a value, so an example's note beside a value would
// become part of it (of a secret, or of the scrambling key).
TEST(Settings, TheDocumentsExamplesCopiedGiveTheValuesTheyShow) {
  std::set<std::string> named;
  for (const char* document : {"/doc/maker-guide.md", "/README.md"}) {
    std::ifstream in(velko::test::SourceDir() + document);
    ASSERT_TRUE(in) << document << " of " << velko::test::SourceDir();
    std::string line;
    while (std::getline(in, line)) {
      // The examples are indented blocks of Name=Value lines.
      if (line.rfind("    ", 0) != 0) continue;
      const std::string text = line.substr(4);
      const size_t eq = text.find('=');
      if (eq == std::string::npos || text.find_first_of(" #/$(") < eq) continue;
      const std::string name = text.substr(0, eq);
      const std::string value = Settings::Parse(text).Get(name);
      EXPECT_EQ(value.find(" #"), std::string::npos) << document << ": " << line;
      named.insert(name);
    }
  }
  for (const char* secret : {"NetworkScramblingKey", "NetworkUserId", "NetworkPassword"}) {
    EXPECT_EQ(named.count(secret), 1u) << secret << " is in no example";
  }
}
#endif
