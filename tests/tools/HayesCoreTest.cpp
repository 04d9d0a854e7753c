// The emulator's command core: what it answers to command lines, dials,
// the escape sequence and its guard times, and hang-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/modem-emulator/HayesCore.h"

#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

using velko::emulator::Action;
using velko::emulator::DialOutcome;
using velko::emulator::HayesCore;

struct CommandRow {
  const char* name;
  const char* input;
  const char* output;
};

void PrintTo(const CommandRow& row, std::ostream* os) {
  *os << row.name;
}

const char kOverlong[] =
    "ATEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"
    "E"
    "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"
    "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE\r";

class HayesCommands : public velko::test::HomeTestWithParam<CommandRow> {};

TEST_P(HayesCommands, AnswersTheCommandLine) {
  HayesCore core;
  core.Feed("ATE0\r", 0);
  core.TakeOutput();
  core.Feed(GetParam().input, 10);
  EXPECT_EQ(core.TakeOutput(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HayesCommands,
    ::testing::Values(CommandRow{"Attention", "AT\r", "\r\nOK\r\n"},
                      CommandRow{"LowerCase", "at\r", "\r\nOK\r\n"},
                      CommandRow{"CombinedOptions", "ATE0Q0S0=0\r", "\r\nOK\r\n"},
                      CommandRow{"HangUpWithoutCall", "ATE0Q0H0\r", "\r\nOK\r\n"},
                      CommandRow{"FactoryReset", "AT&F\r", "\r\nOK\r\n"},
                      CommandRow{"ResetTurnsEchoBackOn", "ATZ\rAT\r", "\r\nOK\r\nAT\r\r\nOK\r\n"},
                      CommandRow{"ResetRestoresTheStoredProfile",
                                 "ATS12=7&W\rATS12=9\rATZ\rATS12?\r",
                                 "\r\nOK\r\n\r\nOK\r\n\r\nOK\r\n\r\n007\r\n\r\nOK\r\n"},
                      CommandRow{"FactoryLeavesTheStoredProfile", "ATS12=7&W\rAT&F\rATS12?\r",
                                 "\r\nOK\r\n\r\nOK\r\nATS12?\r\r\n050\r\n\r\nOK\r\n"},
                      CommandRow{"NumericResults", "ATV0\rAT\r", "0\r0\r"},
                      CommandRow{"NumericErrorAndNoCarrier", "ATV0\rATY\rATA\r", "0\r4\r3\r"},
                      CommandRow{"QuietResults", "ATQ1\rAT\r", ""},
                      CommandRow{"RegisterQuery", "ATS0=3S0?\r", "\r\n003\r\n\r\nOK\r\n"},
                      CommandRow{"RegisterWithoutValue", "ATS7\r", "\r\nERROR\r\n"},
                      CommandRow{"UnknownCommand", "ATY\r", "\r\nERROR\r\n"},
                      CommandRow{"OnlineWithoutCall", "ATO\r", "\r\nERROR\r\n"},
                      CommandRow{"DialWithoutNumber", "ATDT\r", "\r\nERROR\r\n"},
                      CommandRow{"NotACommand", "hello\r", ""},
                      CommandRow{"AttentionAfterOtherCharacters", "+++ATH\r", "\r\nOK\r\n"},
                      CommandRow{"BackspaceEdits", "ATX\bE0\r", "\r\nOK\r\n"},
                      CommandRow{"OverlongLine", kOverlong, "\r\nERROR\r\n"}),
    [](const ::testing::TestParamInfo<CommandRow>& p) { return std::string(p.param.name); });

TEST(HayesCore, EchoesCommandsUntilToldNotTo) {
  HayesCore core;
  core.Feed("AT\r", 0);
  EXPECT_EQ(core.TakeOutput(), "AT\r\r\nOK\r\n");
  core.Feed("ATE0\r", 0);
  EXPECT_EQ(core.TakeOutput(), "ATE0\r\r\nOK\r\n");
  EXPECT_FALSE(core.Echo());
}

struct DialRow {
  const char* name;
  DialOutcome outcome;
  const char* output;
  bool online;
};

void PrintTo(const DialRow& row, std::ostream* os) {
  *os << row.name;
}

class HayesDial : public velko::test::HomeTestWithParam<DialRow> {};

TEST_P(HayesDial, ReportsTheOutcome) {
  HayesCore core;
  core.Feed("ATE0\rATDT 555-0199\r", 0);
  core.TakeOutput();
  auto actions = core.TakeActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, Action::kDial);
  EXPECT_EQ(actions[0].data, "555-0199");
  EXPECT_TRUE(core.Dialing());
  core.DialResult(GetParam().outcome, "CONNECT 2400");
  EXPECT_EQ(core.TakeOutput(), GetParam().output);
  EXPECT_EQ(core.Online(), GetParam().online);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HayesDial,
    ::testing::Values(DialRow{"Connect", DialOutcome::kConnect, "\r\nCONNECT 2400\r\n", true},
                      DialRow{"Busy", DialOutcome::kBusy, "\r\nBUSY\r\n", false},
                      DialRow{"NoCarrier", DialOutcome::kNoCarrier, "\r\nNO CARRIER\r\n", false},
                      DialRow{"NoDialtone", DialOutcome::kNoDialtone, "\r\nNO DIALTONE\r\n", false},
                      DialRow{"NoAnswer", DialOutcome::kNoAnswer, "\r\nNO ANSWER\r\n", false},
                      DialRow{"Silent", DialOutcome::kSilent, "", false}),
    [](const ::testing::TestParamInfo<DialRow>& p) { return std::string(p.param.name); });

TEST(HayesCore, AnyCharacterAbortsADial) {
  HayesCore core;
  core.Feed("ATE0\rATDP5550100\r", 0);
  core.TakeOutput();
  core.TakeActions();
  core.Feed("\r", 100);
  EXPECT_EQ(core.TakeOutput(), "\r\nNO CARRIER\r\n");
  auto actions = core.TakeActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, Action::kHangUp);
  EXPECT_FALSE(core.Dialing());
}

// Online at time 0 with a guard time of one second (S12=50).
class HayesOnline : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    core_.Feed("ATE0\rATD1\r", 0);
    core_.Tick(0);
    core_.DialResult(DialOutcome::kConnect, "CONNECT 2400");
    core_.TakeOutput();
    core_.TakeActions();
  }
  std::string Remote() {
    std::string data;
    for (const auto& a : core_.TakeActions()) {
      if (a.kind == Action::kToRemote) data += a.data;
    }
    return data;
  }
  HayesCore core_;
};

TEST_F(HayesOnline, PassesDataAndEscapesOnlyBetweenGuardTimes) {
  core_.Feed("data+++", 500);  // no guard time before the escape
  core_.Tick(3000);
  EXPECT_EQ(Remote(), "data+++");
  EXPECT_TRUE(core_.Online());
  core_.Feed("++", 4100);  // guard before, but only two
  core_.Tick(6000);
  EXPECT_TRUE(core_.Online());
  core_.Feed("+", 7200);
  core_.Feed("++", 7300);
  core_.Tick(7900);  // guard after not yet over
  EXPECT_TRUE(core_.Online());
  core_.Feed("x", 7950);  // data inside the guard cancels the escape
  core_.Tick(9500);
  EXPECT_TRUE(core_.Online());
  core_.Feed("+++", 10600);
  core_.Tick(11700);
  EXPECT_FALSE(core_.Online());
  EXPECT_TRUE(core_.InCall());
  EXPECT_EQ(core_.TakeOutput(), "\r\nOK\r\n");
  core_.Feed("ATO\r", 12000);
  EXPECT_EQ(core_.TakeOutput(), "\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(core_.Online());
}

TEST_F(HayesOnline, HangUpAfterEscapeAndRemoteOrTerminalLoss) {
  core_.Feed("+++", 2000);
  core_.Tick(3100);
  core_.TakeOutput();
  Remote();
  core_.Feed("ATH\r", 3200);
  EXPECT_EQ(core_.TakeOutput(), "\r\nOK\r\n");
  auto actions = core_.TakeActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, Action::kHangUp);
  EXPECT_FALSE(core_.InCall());

  HayesOnline::SetUp();
  core_.RemoteHangUp();
  EXPECT_EQ(core_.TakeOutput(), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(core_.Online());

  HayesOnline::SetUp();
  core_.TerminalHangUp();
  actions = core_.TakeActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, Action::kHangUp);
  EXPECT_FALSE(core_.InCall());
}

TEST(HayesCore, AnIncomingCallRingsUntilAnsweredWithAta) {
  HayesCore core;
  core.SetRingIntervalMs(6000);
  core.Feed("ATE0\r", 0);
  core.TakeOutput();
  EXPECT_TRUE(core.IncomingCall(100));
  EXPECT_FALSE(core.IncomingCall(100));  // one call at a time
  core.Tick(100);
  EXPECT_EQ(core.TakeOutput(), "\r\nRING\r\n");
  core.Tick(5000);
  EXPECT_EQ(core.TakeOutput(), "");
  core.Tick(6100);
  EXPECT_EQ(core.TakeOutput(), "\r\nRING\r\n");
  EXPECT_EQ(core.Register(1), 2);
  core.Feed("ATA\r", 6200);
  EXPECT_EQ(core.TakeOutput(), "\r\nCONNECT 2400\r\n");
  auto actions = core.TakeActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, Action::kAnswer);
  EXPECT_TRUE(core.Online());
  EXPECT_FALSE(core.Ringing());
  core.Feed("data", 6300);
  actions = core.TakeActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].data, "data");
  core.Tick(20000);
  EXPECT_EQ(core.TakeOutput(), "");  // no ring once answered
}

TEST(HayesCore, AutoAnswerAfterSZeroRingsAndAthRefusesACall) {
  HayesCore core;
  core.SetRingIntervalMs(1000);
  core.Feed("ATE0S0=2\r", 0);
  core.TakeOutput();
  core.IncomingCall(0);
  core.Tick(0);
  core.Tick(1000);
  EXPECT_EQ(core.TakeOutput(), "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(core.Online());

  HayesCore refusing;
  refusing.Feed("ATE0\r", 0);
  refusing.TakeOutput();
  refusing.IncomingCall(0);
  refusing.Tick(0);
  refusing.Feed("ATH\r", 10);
  auto actions = refusing.TakeActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, Action::kHangUp);
  EXPECT_FALSE(refusing.Ringing());
  refusing.TakeOutput();
  refusing.Tick(60000);
  EXPECT_EQ(refusing.TakeOutput(), "");

  // A caller that gives up stops the ringing; ATA then finds no call.
  HayesCore abandoned;
  abandoned.Feed("ATE0\r", 0);
  abandoned.IncomingCall(0);
  abandoned.CallerGone();
  abandoned.TakeOutput();
  abandoned.Feed("ATA\r", 10);
  EXPECT_EQ(abandoned.TakeOutput(), "\r\nNO CARRIER\r\n");
}

// --- The emulator program's options -------------------------------------------

namespace {

// Runs the emulator with `args`; status -2: still running after half a
// second (it started).
velko::test::ToolRun RunEmulator(std::vector<std::string> args) {
  args.insert(args.begin(), "--exit-with-parent");
  return velko::test::RunTool(VELKO_MODEM_EMULATOR, args, {.limitMs = 500});
}

}  // namespace

TEST(EmulatorOptions, TimesOutsideTheirBoundsAreRefused) {
  struct Case {
    const char* option;
    const char* value;
    const char* message;  // nullptr: accepted, the emulator runs
  } cases[] = {
      {"--dial-delay", "9223372036854775807", "--dial-delay needs a number from 0 to 86400000"},
      {"--dial-delay", "99999999999999999999", "--dial-delay needs a number from 0 to 86400000"},
      {"--dial-delay", "-1", "--dial-delay needs a number from 0 to 86400000"},
      {"--dial-delay", "86400000", nullptr},
      {"--drop-after", "9223372036854775807", "--drop-after needs a number from 0 to 86400000"},
      {"--drop-after", "86400001", "--drop-after needs a number from 0 to 86400000"},
      {"--drop-after", "0", nullptr},
      {"--guard-ms", "9223372036854775807", "--guard-ms needs a number from 20 to 5100"},
      {"--guard-ms", "5100", nullptr},
      {"--baud", "-9600", "--baud needs a number from 0 to 115200"},
      {"--dial-delay", "2x", "--dial-delay needs a number from 0 to 86400000"},
      {"--ring-ms", "9223372036854775807", "--ring-ms needs a number from 100 to 86400000"},
      {"--ring-ms", "0", "--ring-ms needs a number from 100 to 86400000"},
      {"--ring-ms", "100", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const velko::test::ToolRun run = RunEmulator({c.option, c.value});
    if (c.message) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, std::string("modem-emulator: ") + c.message + "\n");
    } else {
      EXPECT_EQ(run.status, -2) << run.err;
    }
  }
}
