// The stream and its input operations on a real pseudo-terminal, with the
// other side writing on a timer from a helper thread.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "modem/SerialPort.h"
#include "modem/StreamInput.h"
#include "platform/settings/Settings.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/MemorySink.h"

using namespace velko::modem;

using velko::formats::HexDumpSink;

using velko::test::MemorySink;
using velko::test::Pty;
using Clock = std::chrono::steady_clock;

namespace {

// Measures on the steady clock, so a change of the system's date cannot upset the bounds checked
// with it; the cast drops any fraction of a millisecond.
long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Adds user and system time of the whole process, helper threads included. Only the difference of
// two calls is useful: it tells whether a wait slept or spun.
double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Boxes recorded so far, each as "title|text". It lives at file scope because RecordBox is handed
// over as a plain function pointer and has no object to write into; tests that count boxes start
// from an empty list.
std::vector<std::string> g_boxes;
void RecordBox(const std::string& title, const std::string& text) {
  g_boxes.push_back(title + "|" + text);
}

// A serial port opened on the slave side of a fresh pseudo-terminal.
class StreamTest : public velko::test::HomeTest {
 protected:
  // The order matters: the reset comes first so a Cancel left by an earlier test cannot reach this
  // one, and the name must be set before Open. The trace is attached after Open, so tests that
  // compare it line by line see only what they caused themselves.
  void SetUp() override {
    ResetYieldState();
    g_boxes.clear();
    port_.SetErrorBox(&RecordBox);
    port_.SetPortName(Pascal(pty_.SlavePath()).data());
    ASSERT_EQ(port_.Open(), 0);
    port_.SetTraceOutput(&trace_);
  }
  void TearDown() override { ResetYieldState(); }
  // Builds a length byte followed by the characters, with no zero at the end: "/dev/pts/3" becomes
  // the byte 10 and then ten characters. One byte holds the length, so the text may have at most
  // 255. In the calls here the vector is a temporary, so its data() pointer is good only until the
  // end of that statement.
  static std::vector<unsigned char> Pascal(const std::string& s) {
    std::string t = std::string(1, static_cast<char>(s.size())) + s;
    return std::vector<unsigned char>(t.begin(), t.end());
  }
  // Sends each chunk after its delay (ms from the previous one).
  std::thread Later(std::vector<std::pair<int, std::string>> chunks) {
    // The chunks are copied into the thread but the fixture is reached through `this`, so a test
    // must join the thread before it ends; destroying an unjoined std::thread would also terminate
    // the program.
    return std::thread([this, chunks] {
      for (const auto& [ms, text] : chunks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        pty_.Send(text);
      }
    });
  }

  // Declared before the port so that it is built first and destroyed after it: the slave device
  // exists for as long as the port may use it.
  Pty pty_;
  SerialPort port_;
  MemorySink trace_;
};

}  // namespace

TEST_F(StreamTest, ConfigureSetsTheLineAndReportsWhatTheDriverAccepted) {
  // Nothing is configured in this test; these are the values that the Open in SetUp left behind.
  EXPECT_EQ(port_.AcceptedState().baud, 2400);
  EXPECT_EQ(port_.AcceptedState().byteSize, 8);
  EXPECT_EQ(port_.AcceptedState().parity, 0);
  EXPECT_FALSE(port_.AcceptedState().outX);
  EXPECT_FALSE(port_.AcceptedState().outxCtsFlow);
  MemorySink status;
  port_.DumpModemStatus(&status);
  // The comparison is exact, so the doubled and trailing blanks belong to the expected text.
  EXPECT_EQ(status.Lines(), (std::vector<std::string>{
                                "CTS 0  DSR 0   Ring 0   RcvLine 0", "Baud  2400 ",
                                "Parity  0   OutCTS 0   OutDSR 0  ", "DTR ctrl 0   sensitivity 0",
                                "XOnOff Out 0  XonOff In 0   RTS 0"}));
}

TEST(StreamOpen, MissingPortLeavesNoHandleAndReportsOnlyWhenAsked) {
  g_boxes.clear();
  SerialPort quiet("/dev/velko-no-such-port");
  quiet.SetErrorBox(&RecordBox);
  EXPECT_EQ(quiet.Open(), -1);
  EXPECT_EQ(quiet.Handle(), velko::serial::kNoHandle);
  // Errors stay silent until SetReportErrors turns them on; the return value and the missing
  // handle are then the only signs.
  EXPECT_TRUE(g_boxes.empty());

  SerialPort loud("/dev/velko-no-such-port");
  loud.SetErrorBox(&RecordBox);
  loud.SetReportErrors(1);
  EXPECT_EQ(loud.Open(), -1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "An Error Occurred|No such file or directory");

  MemorySink status;
  SerialPort toStatus("/dev/velko-no-such-port");
  toStatus.SetErrorBox(&RecordBox);
  toStatus.SetReportErrors(1);
  toStatus.SetStatusOutput(&status);
  EXPECT_EQ(toStatus.Open(), -1);
  EXPECT_EQ(status.Lines(), std::vector<std::string>{"No such file or directory"});
  // Still the one box from `loud`: with a status output set, the message goes there instead of
  // into a box.
  EXPECT_EQ(g_boxes.size(), 1u);

  SerialPort unnamed;
  EXPECT_EQ(unnamed.PortName(), "");
}

TEST(StreamOpen, EmptyNameOpensComOneWhereverItIsMapped) {
  Pty pty;
  // The port below is never given a name, so this mapping of COM1 is its only way to the
  // pseudo-terminal.
  velko::settings::SetCurrent(
      velko::settings::Settings::Parse("SerialDevice.COM1=" + pty.SlavePath() + "\n"));
  SerialPort port;
  EXPECT_EQ(port.Open(), 0);
  EXPECT_NE(port.Handle(), velko::serial::kNoHandle);
  EXPECT_EQ(port.Write("AT\r", 3), 0);
  EXPECT_EQ(pty.Receive(200), "AT\r");
  // The current settings are shared by the whole process; without this, later tests would still
  // find COM1 mapped to a terminal that is gone.
  velko::settings::SetCurrent({});
}

TEST_F(StreamTest, ASecondOpenerOfThePortFailsAndNothingInterleaves) {
  // The fixture's port_ already holds the same device, so this Open has to be the one that fails.
  SerialPort second;
  second.SetErrorBox(&RecordBox);
  second.SetPortName(Pascal(pty_.SlavePath()).data());
  second.SetReportErrors(1);
  EXPECT_EQ(second.Open(), -1);
  EXPECT_EQ(second.Handle(), velko::serial::kNoHandle);
  EXPECT_EQ(g_boxes, std::vector<std::string>{"An Error Occurred|Device or resource busy"});
  EXPECT_EQ(port_.Write("AAA", 3), 0);
  EXPECT_EQ(second.Write("BBB", 3), 0);  // a closed stream writes nothing
  EXPECT_EQ(pty_.Receive(200), "AAA");
  // Once the first has closed the port, it can be opened again.
  port_.Close();
  EXPECT_EQ(second.Open(), 0);
}

TEST_F(StreamTest, ReadRawTakesWhatIsWaitingAndDumpsIt) {
  MemorySink dumpText;
  HexDumpSink dump(&dumpText);
  port_.SetDumpOutput(&dump);
  pty_.Send("12345");
  // Bytes take a moment to cross the pseudo-terminal. ReadRaw does not wait for them, so reading
  // straight away could give a count of 0.
  ASSERT_TRUE(velko::serial::WaitReadable(port_.Handle(), 1000));
  char buf[100];
  long got = -1;
  EXPECT_EQ(port_.ReadRaw(buf, 100, &got), 0);
  EXPECT_EQ(got, 5);
  EXPECT_NE(dumpText.text.find("Rcvd 5  @ "), std::string::npos) << dumpText.text;
  EXPECT_TRUE(trace_.Has("Finished Reading 5   @ 0"));
  // An empty queue counts as success with a count of 0, not as a time-out.
  EXPECT_EQ(port_.ReadRaw(buf, 100, &got), 0);
  EXPECT_EQ(got, 0);
}

TEST_F(StreamTest, SetBaudChangesAnOpenPortOnlyAndTracesTheIndex) {
  // The argument is an index into a table of speeds, not a speed: 3 selects 9600, and 6 is refused
  // below.
  EXPECT_EQ(port_.SetBaud(3), 0);
  velko::serial::PortState st;
  // Asks the driver through the handle rather than the port object, which shows that the change
  // reached the device.
  ASSERT_TRUE(velko::serial::GetState(port_.Handle(), &st));
  EXPECT_EQ(st.baud, 9600);
  EXPECT_EQ(trace_.Lines(), (std::vector<std::string>{"Set Baud to ", "3"}));
  EXPECT_EQ(port_.SetBaud(6), -1);  // outside the table

  trace_.text.clear();
  port_.Close();
  // On a closed port the call succeeds but does nothing, and the empty trace proves that it
  // stopped before tracing.
  EXPECT_EQ(port_.SetBaud(3), 0);
  EXPECT_TRUE(trace_.text.empty());
}

TEST_F(StreamTest, WriteAfterCancelStillWritesButReportsCancelled) {
  MemorySink dumpText;
  HexDumpSink dump(&dumpText);
  port_.SetDumpOutput(&dump);
  EXPECT_EQ(port_.Write("AT\r", 3), 0);
  GlobalCancelFlag() = 1;
  // -9999 is the result for Cancel. It does not mean that the bytes were held back: both writes
  // arrive at the other side below.
  EXPECT_EQ(port_.Write("ATH\r", 4), -9999);
  EXPECT_TRUE(port_.Cancelled());
  EXPECT_EQ(pty_.Receive(200), "AT\rATH\r");
  EXPECT_NE(dumpText.text.find("Sent 4  @ "), std::string::npos);
  // A closed stream writes nothing but still notices Cancel.
  port_.Close();
  // Close clears the port's own cancelled state, but the global flag is still 1, so the next Write
  // reports Cancel again.
  EXPECT_FALSE(port_.Cancelled());
  EXPECT_EQ(port_.Write("x", 1), -9999);
}

TEST_F(StreamTest, ComInMinCollectsChunksAndTracesTheRunningTotal) {
  // The chunks arrive about 50 and 300 ms after the start. ComInMin must therefore bridge a gap of
  // 250 ms and add the second chunk behind the first, giving totals of 2 and then 6.
  auto writer = Later({{50, "ab"}, {250, "cdef"}});
  char buf[8] = {};
  EXPECT_EQ(port_.ComInMin(buf, 6, 10), 6);
  writer.join();
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  std::vector<std::string> progress;
  // Other operations may trace too, so only the progress lines are picked out.
  for (const auto& l : trace_.Lines()) {
    if (l.rfind("In ComInMin up to ", 0) == 0) progress.push_back(l);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"In ComInMin up to 2", "In ComInMin up to 6"}));
  EXPECT_EQ(port_.ComInMin(buf, 0, 10), 0);
  EXPECT_EQ(port_.ComInMin(buf, 4, 2), -999);  // silence
}

TEST_F(StreamTest, ReadSomeTimesOutOnSilenceAndStopsOnCancel) {
  char buf[4];
  auto start = Clock::now();
  const double cpu = CpuSeconds();
  EXPECT_EQ(port_.ReadSome(buf, 4, 10), -999);
  const long ms = MsSince(start);
  // The limit of 10 stands for ten polls of 100 ms, one second. The lower bound leaves some slack
  // for timing, the upper one for a busy machine.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  // Waiting sleeps: a second of polling costs next to no processor time.
  EXPECT_LT(CpuSeconds() - cpu, 0.3);

  GlobalCancelFlag() = 1;
  start = Clock::now();
  // A limit of 100 would mean ten seconds of silence; returning within 300 ms shows that Cancel is
  // noticed during the wait and not at its end.
  EXPECT_EQ(port_.ReadSome(buf, 4, 100), -9999);
  EXPECT_LT(MsSince(start), 300);
}

// On a fake clock the polls pass at once and the line is only looked at:
// the waits count the same polls and still take what is waiting.
TEST_F(StreamTest, OnAFakeClockWaitsOnlyLookAtTheLine) {
  velko::test::FakeClock clock;
  port_.SetClock(&clock);
  char buf[8] = {};
  const auto start = Clock::now();
  EXPECT_EQ(port_.ReadSome(buf, 4, 10), -999);
  EXPECT_EQ(clock.NowMs(), 1000);
  EXPECT_EQ(port_.ReadFull(buf, 4, 4), 0);
  EXPECT_EQ(clock.NowMs(), 1500) << "idle limit 4: five empty polls";
  EXPECT_EQ(port_.WaitForString("never", 150, 0), -999);
  // The clock stood at 1500, so a limit of 150 has to move it by more than another 1500 ms, while
  // the limit of 10 in ReadSome moved it by 1000: the two limits do not use the same unit.
  EXPECT_GT(clock.NowMs(), 1500 + 1500);
  EXPECT_LT(MsSince(start), 1000) << "no real time waited";

  pty_.Send("ok");
  // This wait is in real time, since the fake clock cannot make bytes cross the pseudo-terminal.
  ASSERT_TRUE(velko::serial::WaitReadable(port_.Handle(), 1000));
  const int64_t before = clock.NowMs();
  EXPECT_EQ(port_.ReadSome(buf, 4, 10), 2);
  EXPECT_EQ(std::string(buf, 2), "ok");
  EXPECT_EQ(clock.NowMs(), before) << "what waits is taken without a poll";
  EXPECT_EQ(port_.ElapsedSeconds(), clock.NowMs() / 1000) << "the stream's timer runs on it";
  // The clock is a local and port_ outlives it, so the port must let go of it before the test
  // returns.
  port_.SetClock(nullptr);
}

TEST_F(StreamTest, ReadFullGivesAShortCountWithAZeroAfterIt) {
  auto writer = Later({{20, "OK"}});
  char buf[10];
  // Filled with 'x' so that the zero found after "OK" can only have been written by ReadFull.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(port_.ReadFull(buf, 10, 4), 2);
  writer.join();
  EXPECT_EQ(std::string(buf, 3), std::string("OK\0", 3));
  port_.SetReportErrors(1);
  EXPECT_EQ(port_.ReadFull(buf, 10, 1), 0);
  EXPECT_NE(trace_.text.find("**** Timed out in stream ****\r"), std::string::npos);
  pty_.Send("0123456789");
  // A full count uses all ten bytes of buf, which leaves no room for a closing zero; callers may
  // rely on one only after a short count.
  EXPECT_EQ(port_.ReadFull(buf, 10, 4), 10);
}

struct WaitRow {
  const char* name;
  const char* text;
  const char* input;
  int result;
};

void PrintTo(const WaitRow& row, std::ostream* os) {
  *os << row.name;
}

class WaitForStringTest : public StreamTest, public ::testing::WithParamInterface<WaitRow> {};

// After a mismatch the matcher goes back to the start and tries only the current letter as a new
// first one. In "acactive" the second 'a' fails against 't' but starts a new match, which
// completes. In "aaab" the third 'a' fails against 'b' and counts as one matched letter, so the
// following 'b' meets the second 'a' of "aab" and the wait times out.
TEST_P(WaitForStringTest, MatchesWithAOneDeepRestart) {
  const WaitRow& row = GetParam();
  pty_.Send(row.input);
  EXPECT_EQ(port_.WaitForString(row.text, 60, 0), row.result);
  EXPECT_EQ(trace_.Has("Got Wait For String"), row.result == 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, WaitForStringTest,
                         ::testing::Values(WaitRow{"Plain", "active", "xxactive", 0},
                                           WaitRow{"RestartOnFirstLetter", "active", "acactive", 0},
                                           WaitRow{"TripledLetterMissed", "aab", "aaab", -999},
                                           WaitRow{"Absent", "password", "passw0rd", -999}),
                         [](const ::testing::TestParamInfo<WaitRow>& p) {
                           // GoogleTest appends this to the test's name and accepts only letters,
                           // digits and underscores there, so the row names have no blanks.
                           return std::string(p.param.name);
                         });

TEST_F(StreamTest, WaitForStringStopsOnCancelAndTossesAfterAMatch) {
  pty_.Send("SITA NETWORK\r\nnoise");
  // The rows above pass 0 as the last argument; the 2 here asks for a toss after the match, which
  // removes "\r\nnoise".
  EXPECT_EQ(port_.WaitForString("SITA NETWORK", 300, 2), 0);
  EXPECT_EQ(velko::serial::BytesWaiting(port_.Handle()), 0);  // the rest was tossed
  GlobalCancelFlag() = 1;
  EXPECT_EQ(port_.WaitForString("never", 300, 0), -9999);
}

TEST_F(StreamTest, TossEmptiesTheQueueAndGivesUpOnEndlessInput) {
  pty_.Send(std::string(250, 'n'));
  ASSERT_TRUE(velko::serial::WaitReadable(port_.Handle(), 1000));
  EXPECT_EQ(port_.Toss(2, 0), 0);
  EXPECT_EQ(velko::serial::BytesWaiting(port_.Handle()), 0);

  // A byte every 30 ms keeps the line from falling quiet, so only the limit inside Toss can end
  // the call.
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    while (!stop) {
      pty_.Send("~");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  ASSERT_TRUE(velko::serial::WaitReadable(port_.Handle(), 1000));
  auto start = Clock::now();
  EXPECT_EQ(port_.Toss(10, 100), -999);
  const long ms = MsSince(start);
  // Must come before the join, as the thread loops until it sees the flag.
  stop = true;
  noise.join();
  EXPECT_GE(ms, 1000);
  EXPECT_LT(ms, 2500);
}

TEST_F(StreamTest, LostHandleTurnsTheStreamIntoAClosedOne) {
  pty_.CloseMaster();
  // This call is what discovers the hang-up and drops the handle, so it has to come before the
  // check of Handle().
  EXPECT_EQ(port_.BytesWaiting(), 0);
  EXPECT_EQ(port_.Handle(), velko::serial::kNoHandle);
  char buf[4];
  // Starts at a value no read could give here, so the 0 below shows that a closed stream still
  // sets the count.
  long got = 7;
  EXPECT_EQ(port_.ReadRaw(buf, 4, &got), 0);
  EXPECT_EQ(got, 0);
}

TEST(StreamTiming, TickTimerAndDelayKeepTheClock) {
  TickTimer t;
  // Delay counts in tenths of a second: 3 is 300 ms, or 30 hundredths on the timer.
  Delay(3);
  const long h = t.ElapsedHundredths();
  EXPECT_GE(h, 30);
  EXPECT_LT(h, 80);
  EXPECT_EQ(t.ElapsedSeconds(), 0);
  // No wait at all for nothing or less: timed around the calls themselves.
  t.Restart();
  Delay(0);
  Delay(-5);
  EXPECT_LT(t.ElapsedHundredths(), 5);
}

TEST(StreamTiming, DelayAndTickTimerOnAFakeClock) {
  velko::test::FakeClock clock;
  Delay(0, clock);
  Delay(-5, clock);
  EXPECT_EQ(clock.NowMs(), 0) << "no time may pass";
  EXPECT_TRUE(clock.sleeps.empty());
  Delay(3, clock);
  // The delay is one sleep of 300 ms, not a row of short ones.
  EXPECT_EQ(clock.sleeps, std::vector<int64_t>{300});

  TickTimer t(clock);
  // One millisecond short of a minute: 59999 gives 59 whole seconds, 0 minutes and 5999
  // hundredths. The single millisecond added below completes the minute.
  clock.Advance(59999);
  EXPECT_EQ(t.ElapsedSeconds(), 59);
  EXPECT_EQ(t.ElapsedMinutes(), 0);
  EXPECT_EQ(t.ElapsedHundredths(), 5999);
  clock.Advance(1);
  EXPECT_EQ(t.ElapsedMinutes(), 1);
  t.Restart();
  EXPECT_EQ(t.ElapsedHundredths(), 0);
  clock.Advance(19);
  EXPECT_EQ(t.ElapsedHundredths(), 1) << "divisions truncate";
}

namespace {
int g_ticks = 0;
// The context is the address given to InstallIdleCallback, here that of g_ticks, so it must point
// to an int.
void CountTick(void* ctx) {
  ++*static_cast<int*>(ctx);
}
}  // namespace

TEST(StreamYield, RunsTheIdleCallbackPumpsEventsAndReportsCancel) {
  int argc = 1;
  char name[] = "stream_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // There is no fixture here to reset the shared state, so the test clears the flag itself, at the
  // start and again at the end.
  GlobalCancelFlag() = 0;
  g_ticks = 0;
  InstallIdleCallback(&CountTick, &g_ticks);
  bool delivered = false;
  // A queued call runs only when events are processed, so `delivered` turns true only if Yield
  // pumps them; the QCoreApplication above has to exist for that.
  QMetaObject::invokeMethod(
      &app, [&] { delivered = true; }, Qt::QueuedConnection);
  EXPECT_FALSE(Yield());
  EXPECT_TRUE(delivered);
  EXPECT_EQ(g_ticks, 1);
  GlobalCancelFlag() = 1;
  EXPECT_TRUE(Yield());
  // The callback runs even when Yield reports Cancel.
  EXPECT_EQ(g_ticks, 2);
  InstallIdleCallback(nullptr, nullptr);
  EXPECT_TRUE(Yield());
  // A null callback removes the old one: Yield still reports Cancel, but the count stays at 2.
  EXPECT_EQ(g_ticks, 2);
  GlobalCancelFlag() = 0;
}
