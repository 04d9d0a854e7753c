// The modem class: command composition, responses and their matching on
// the dialect's table (the table's search has the dialect's own tests),
// the speed search and the reset sequence against the emulator, and the
// clean-up command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "modem/Modem.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/MemorySink.h"

using namespace velko::modem;

using namespace velko::formats;

using velko::test::Emulator;
using velko::test::FakeClock;
using velko::test::MemorySink;
using velko::test::Pty;

TEST(ModemCommands, ComposesWritesAndTracesMatches) {
  Pty pty;
  Modem modem(pty.SlavePath());
  ASSERT_EQ(modem.SerialPort::Open(), 0);
  MemorySink trace;
  modem.SetTraceOutput(&trace);
  modem.SendCommand("S0=0");
  EXPECT_STREQ(modem.CommandBuffer(), "ATE0Q0S0=0\r");
  EXPECT_EQ(pty.Receive(200), "ATE0Q0S0=0\r");
  modem.SendCommand(std::string(200, 'Z').c_str());
  EXPECT_EQ(std::strlen(modem.CommandBuffer()), 99u);  // cut to the buffer

  pty.Receive(100);
  pty.Send("\r\nCONNECT 2400\r\n");
  auto response = modem.ReadResponse();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(*response, "\r\nCONNECT 2400\r\n");
  trace.text.clear();
  EXPECT_EQ(modem.MatchResult(*response).code, 10);
  EXPECT_EQ(trace.text,
            "Checking ... \r\nCONNECT 2400\r\n\r\nMatched Command \r\nCONNECT 2400\r\n\r\n");
  EXPECT_FALSE(modem.ReadResponse().has_value());  // silence
}

TEST(ModemCleanUp, SwitchesAutoAnswerOffOnlyWhileAHandleIsHeld) {
  Pty pty;
  {
    Modem modem(pty.SlavePath());
    ASSERT_EQ(modem.SerialPort::Open(), 0);
  }
  EXPECT_EQ(pty.Receive(200), "ATE0Q0S0=0\r");
  {
    Modem modem(pty.SlavePath());
    ASSERT_EQ(modem.SerialPort::Open(), 0);
    modem.Close();
  }
  EXPECT_EQ(pty.Receive(200), "");
}

TEST(ModemSpeed, FindsTheSpeedAtWhichTheModemAnswers) {
  Emulator emu({"--baud", "9600"});
  ASSERT_FALSE(emu.Path().empty());
  Modem modem(emu.Path());
  ASSERT_EQ(modem.SerialPort::Open(), 0);
  EXPECT_EQ(modem.Settings().speed, 1);
  EXPECT_EQ(modem.FindSpeed(), 0);
  EXPECT_EQ(modem.Settings().speed, 3);  // 2400 and 19200 went unanswered
  EXPECT_EQ(modem.Settings().flags[2], 1);
  EXPECT_EQ(modem.Settings().prefixMode, 72);
}

// On the modem's own clock, with no answer at any speed: six attempts (the
// stored speed and the five of the table), each a quiet toss of 0.3 s and
// five empty polls for a response. The fake clock runs them at once.
TEST(ModemSpeed, NoAnswerAtAnySpeedAndCancel) {
  Emulator emu({"--baud", "57600"});
  FakeClock clock;
  MemorySink trace;
  Modem modem(emu.Path());
  ASSERT_EQ(modem.SerialPort::Open(), 0);
  modem.SetClock(&clock);
  modem.SetTraceOutput(&trace);
  modem.Settings().passes = 1;
  modem.Settings().prefixMode = 1;
  EXPECT_EQ(modem.FindSpeed(), -1);
  EXPECT_STREQ(modem.Settings().prefix, "AAT");
  EXPECT_EQ(modem.Settings().prefixMode, 84);
  EXPECT_EQ(modem.Settings().flags[2], 0);
  const auto lines = trace.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Set Baud to "), 6);
  EXPECT_EQ(clock.NowMs(), 6 * (300 + 500));
  // The modem heard the commands and kept quiet because of the speed.
  EXPECT_TRUE(emu.WaitForLog("ignored at wrong speed"));

  GlobalCancelFlag() = 1;
  const int64_t start = clock.NowMs();
  EXPECT_EQ(modem.FindSpeed(), -9999);
  EXPECT_LT(clock.NowMs() - start, 2000);
  GlobalCancelFlag() = 0;
}

// The reset on the modem's own clock. The emulator answers on real time:
// after a command the modem sent, the first pause before anything came back
// waits (at most a second) for the answer to arrive; every other pause
// passes at once.
TEST(ModemReset, ResetsAndFindsTheModemAgain) {
  Emulator emu({});
  FakeClock clock;
  MemorySink dumpText;
  HexDumpSink dump(&dumpText);
  MemorySink status;
  Modem modem(emu.Path());
  ASSERT_EQ(modem.SerialPort::Open(), 0);
  modem.SetClock(&clock);
  modem.SetDumpOutput(&dump);
  size_t waitedFor = std::string::npos;
  clock.onSleep = [&] {
    // An answer is owed when the last dump is of bytes sent.
    const size_t sent = dumpText.text.rfind("\r\nSent ");
    const size_t read = dumpText.text.rfind("\r\nRcvd ");
    if (sent == std::string::npos || (read != std::string::npos && read > sent)) return;
    if (sent == waitedFor) return;
    velko::serial::WaitReadable(modem.Handle(), 1000);
    waitedFor = sent;
  };
  modem.SetStatusOutput(&status);
  EXPECT_EQ(modem.ResetDevice(4), 0);
  EXPECT_EQ(modem.Settings().speed, 4);
  EXPECT_EQ(status.Lines(), (std::vector<std::string>{"Resetting Modem", "OK after reset"}));
  EXPECT_TRUE(emu.WaitForLog("command ATE0Q0Z"));
  // The reset's pauses: 2 s before the first search, 0.5 s after it.
  ASSERT_FALSE(clock.sleeps.empty());
  EXPECT_EQ(clock.sleeps.front(), 2000);
  EXPECT_EQ(std::count(clock.sleeps.begin(), clock.sleeps.end(), 500), 1);
}
