#include "platform/settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/settings/Secrets.h"
#include "tests/support/HomeTest.h"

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
  EXPECT_EQ(s.Get("TollFreeNumber"), "1-888-555-0100");
  EXPECT_EQ(s.Get("RegistrationPostalAddress"), "Line one\nLine two\nLine three");
  EXPECT_EQ(s.Get("NetworkPassword"), "secret\\x");
  EXPECT_FALSE(s.Find("no equals sign here"));
}

TEST(Settings, DefaultsCoverPublicValuesButNeverSecrets) {
  Settings empty;
  for (auto name : {"TollFreeNumber", "DirectDialNumber", "DefaultDialNumber",
                    "RegistrationEmailAddress", "RegistrationPostalAddress",
                    "RegistrationFaxNumbers", "RegistrationWebAddress", "OrderWebAddress",
                    "OrderTelephoneNumber", "NetworkServiceAddress"}) {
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
  EXPECT_EQ(s.GetInt("B", 7), 7);
  EXPECT_EQ(s.GetInt("Z", 7), 7);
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
  ::setenv("VELKO_SETTINGS", explicitFile.c_str(), 1);
  EXPECT_EQ(Settings::Load().Get("OrderTelephoneNumber"), "explicit");
  ::setenv("VELKO_SETTINGS", (config / "missing.conf").c_str(), 1);
  EXPECT_EQ(Settings::Load().Get("OrderTelephoneNumber"), "user");
  ::unsetenv("VELKO_SETTINGS");
  fs::remove(config / "Ravencroft" / "velko.conf");
  EXPECT_EQ(Settings::LocatedFile(), "");
}

TEST(SettingsSecrets, HexadecimalBothWaysAndBadText) {
  const unsigned char bytes[] = {0x00, 0x0A, 0x7F, 0xFF, 'a'};
  EXPECT_EQ(velko::settings::ToHex(bytes, sizeof bytes), "000a7fff61");
  auto back = velko::settings::FromHex("000A7fFF61");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<unsigned char>(bytes, bytes + sizeof bytes));
  EXPECT_TRUE(velko::settings::FromHex("")->empty());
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
