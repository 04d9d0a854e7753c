#include "platform/settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
