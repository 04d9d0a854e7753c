// The emulator's PAD: the login dialogue line by line, its faults, the
// echo, what goes on to the service once the call is through, and a log
// that never holds the identity or the password.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/HomeTest.h"
#include "tools/modem-emulator/PadCore.h"

using velko::emulator::PadConfig;
using velko::emulator::PadCore;
using Fault = PadConfig::Fault;

namespace {

constexpr char kId[] = "QX7ZM2PA";
constexpr char kPassword[] = "hl4Tr9";

PadConfig Config(Fault fault = Fault::kNone, bool echo = false) {
  PadConfig c;
  c.identity = kId;
  c.password = kPassword;
  c.address = "311050300199";
  c.fault = fault;
  c.echo = echo;
  return c;
}

struct Step {
  std::string in;
  std::string out;
};

struct DialogueRow {
  const char* name;
  Fault fault;
  std::vector<Step> steps;
  bool through;
};

void PrintTo(const DialogueRow& row, std::ostream* os) {
  *os << row.name;
}

const std::string kLogin = std::string("NUI ") + kId + "\r";
const std::string kPass = std::string(kPassword) + "\r";

}  // namespace

class PadDialogue : public velko::test::HomeTestWithParam<DialogueRow> {};

TEST_P(PadDialogue, AnswersLineByLine) {
  PadCore pad(Config(GetParam().fault));
  for (const Step& step : GetParam().steps) {
    pad.Feed(step.in);
    EXPECT_EQ(pad.TakeOutput(), step.out) << "after " << testing::PrintToString(step.in);
  }
  EXPECT_EQ(pad.Through(), GetParam().through);
  for (const std::string& line : pad.TakeLog()) {
    EXPECT_EQ(line.find(kId), std::string::npos) << line;
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PadDialogue,
    testing::Values(
        DialogueRow{"TheWholeLogin",
                    Fault::kNone,
                    {{"...\r", "\r\nSITA NETWORK\r\n*"},
                     {"NUI ", ""},
                     {std::string(kId) + "\r", "\r\npassword: "},
                     {kPass, "\r\nNUI active\r\n*"},
                     {"PROF 3\r", "\r\n*"},
                     {"SET 6:1,4:2\r\n", "\r\n*"},
                     {"SET 2:0\r", "\r\n*"},
                     {"311050300199\r", "\r\n311050300199 connected\r\n"}},
                    true},
        DialogueRow{"AsleepUntilTheWakeUp",
                    Fault::kNone,
                    {{"NUI x\r", ""}, {"..\r", ""}, {"...\r", "\r\nSITA NETWORK\r\n*"}},
                    false},
        DialogueRow{"WrongPasswordIsRefusedAndMayTryAgain",
                    Fault::kNone,
                    {{"...\r", "\r\nSITA NETWORK\r\n*"},
                     {kLogin, "\r\npassword: "},
                     {"hl4Tr8\r", "\r\nNUI rejected\r\n*"},
                     {"311050300199\r", "\r\nERR\r\n*"},
                     {kLogin, "\r\npassword: "},
                     {kPass, "\r\nNUI active\r\n*"}},
                    false},
        DialogueRow{"WrongIdentityIsRefused",
                    Fault::kNone,
                    {{"...\r", "\r\nSITA NETWORK\r\n*"},
                     {"NUI QX7ZM2PB\r", "\r\npassword: "},
                     {kPass, "\r\nNUI rejected\r\n*"}},
                    false},
        DialogueRow{"AnotherAddressIsNotObtainable",
                    Fault::kNone,
                    {{"...\r", "\r\nSITA NETWORK\r\n*"},
                     {kLogin, "\r\npassword: "},
                     {kPass, "\r\nNUI active\r\n*"},
                     {"311050300198\r", "\r\nCLR NP\r\n*"},
                     {"CALL\r", "\r\nERR\r\n*"}},
                    false},
        DialogueRow{"Silent",
                    Fault::kSilent,
                    {{"...\r", ""}, {kLogin, ""}, {kPass, ""}, {"311050300199\r", ""}},
                    false},
        DialogueRow{
            "NoBanner", Fault::kNoBanner, {{"...\r", "\r\n*"}, {kLogin, "\r\npassword: "}}, false},
        DialogueRow{
            "NoPasswordPrompt",
            Fault::kNoPasswordPrompt,
            {{"...\r", "\r\nSITA NETWORK\r\n*"}, {kLogin, ""}, {kPass, "\r\nNUI active\r\n*"}},
            false},
        DialogueRow{"NoConnect",
                    Fault::kNoConnect,
                    {{"...\r", "\r\nSITA NETWORK\r\n*"},
                     {kLogin, "\r\npassword: "},
                     {kPass, "\r\nNUI active\r\n*"},
                     {"311050300199\r", "\r\nCLR NP\r\n*"}},
                    false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PadCore, EchoesUntilEchoIsSetOffAndPassesTheRestToTheService) {
  PadCore pad(Config(Fault::kNone, true));
  pad.Feed("...\r");
  EXPECT_EQ(pad.TakeOutput(), "...\r\r\nSITA NETWORK\r\n*");
  pad.Feed(kLogin);
  EXPECT_EQ(pad.TakeOutput(), kLogin + "\r\npassword: ");
  pad.Feed(kPass + "SET 6:1,2:0\r");
  EXPECT_EQ(pad.TakeOutput(), kPass + "\r\nNUI active\r\n*SET 6:1,2:0\r\r\n*");
  // The address line and the service's first bytes in one read.
  pad.Feed(std::string("311050300199\r\x00\x02YN", 17));
  EXPECT_EQ(pad.TakeOutput(), "\r\n311050300199 connected\r\n");
  EXPECT_TRUE(pad.Through());
  EXPECT_EQ(pad.TakeForService(), std::string("\x00\x02YN", 4));
  pad.Feed("...\r");
  EXPECT_EQ(pad.TakeOutput(), "");
  EXPECT_EQ(pad.TakeForService(), "...\r");
}

TEST(PadCore, FaultNames) {
  Fault f = Fault::kNone;
  for (auto [name, fault] :
       {std::pair{"silent", Fault::kSilent}, std::pair{"no-banner", Fault::kNoBanner},
        std::pair{"no-password", Fault::kNoPasswordPrompt},
        std::pair{"no-connect", Fault::kNoConnect}}) {
    EXPECT_TRUE(velko::emulator::ParsePadFault(name, &f)) << name;
    EXPECT_EQ(f, fault) << name;
  }
  EXPECT_FALSE(velko::emulator::ParsePadFault("wrong-password", &f));
}
