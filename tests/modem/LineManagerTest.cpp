// The line manager and the line modem through the telephony provider
// library: calls to the modem emulator (connect, busy, no answer, dropped,
// Cancel), calls carried over TCP to a loopback listener, and the texts of
// the callback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>

#include "modem/Modem.h"
#include "platform/net/Net.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestApp.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/MemorySink.h"

using namespace velko::modem;

using velko::test::Emulator;
using velko::test::MemorySink;
using Clock = std::chrono::steady_clock;
using namespace velko::tapi;

namespace {

// Kept outside the fixture because RecordBox is a plain function with no object to store into;
// SetUp empties it.
std::vector<std::string> g_boxes;
void RecordBox(const std::string& text) {
  g_boxes.push_back(text);
}

class LineTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    velko::test::EnsureApp();
    ResetYieldState();
    g_boxes.clear();
  }
  void TearDown() override { ResetYieldState(); }
  // Settings for a modem at `device`, short guard times.
  static void ModemAt(const std::string& device, const std::string& more = {}) {
    velko::test::UseSettings("Telephony.ModemDevice=" + device + "\nTelephony.GuardTimeMs=150\n" +
                             more);
  }
  std::unique_ptr<LineModem> NewModem() {
    auto m = std::make_unique<LineModem>();
    m->SetStatusOutput(&status_);
    m->SetCancelFlagAddress(&GlobalCancelFlag());
    m->Manager().SetMessageBox(&RecordBox);
    return m;
  }
  MemorySink status_;
};

// User and system time of the whole process, with microseconds brought to seconds. Sleeping adds
// next to nothing to it, which makes a busy wait visible.
double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

}  // namespace

TEST_F(LineTest, ConnectsCarriesDataAndHangsUp) {
  Emulator emu({"--guard-ms", "150"});
  ModemAt(emu.Path());
  auto modem = NewModem();
  ASSERT_TRUE(modem->Dial("555-0199"));
  EXPECT_EQ(modem->DialString(), "555-0199");
  ASSERT_NE(modem->Handle(), velko::serial::kNoHandle);
  EXPECT_TRUE(status_.Has("Dialing Call"));
  EXPECT_TRUE(status_.Has("Connected"));
  EXPECT_TRUE(emu.WaitForLog("command ATDT555-0199"));
  modem->Toss(10, 0);
  // Write reports success as 0, not as the number of bytes, whereas ComInMin below returns a
  // count.
  ASSERT_EQ(modem->Write("ping", 4), 0);
  char buf[8] = {};
  ASSERT_EQ(modem->ComInMin(buf, 4, 20), 4);  // the emulator's far end echoes
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(modem->HangUp(), 0);
  EXPECT_EQ(modem->Handle(), velko::serial::kNoHandle);
  EXPECT_EQ(modem->Manager().Line(), 0u);
  // The emulator logs ATH as a command, so the modem must have left data mode first; while online
  // the same characters would have gone to the far end.
  EXPECT_TRUE(emu.WaitForLog("command ATH")) << emu.Log();
  EXPECT_EQ(LoadAttempts(), 1);
}

// One failing call: the value for the emulator's --on-dial option and the status text that must
// result.
struct OutcomeRow {
  const char* name;
  const char* outcome;
  const char* status;
};

// Names the row in test listings and failures instead of dumping its bytes.
void PrintTo(const OutcomeRow& row, std::ostream* os) {
  *os << row.name;
}

class LineOutcomes : public LineTest, public ::testing::WithParamInterface<OutcomeRow> {};

// The emulator's answer has to end the wait. Finished is true here, in contrast to a cancelled
// dial, where it stays false.
TEST_P(LineOutcomes, FailedCallsEndTheWaitWithTheirText) {
  Emulator emu({"--on-dial", GetParam().outcome});
  ModemAt(emu.Path());
  auto modem = NewModem();
  auto start = Clock::now();
  EXPECT_FALSE(modem->Dial("5550199"));
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_TRUE(modem->Manager().Finished());
  EXPECT_EQ(modem->Handle(), velko::serial::kNoHandle);
  EXPECT_TRUE(status_.Has(GetParam().status)) << status_.text;
}

// NO CARRIER and NO ANSWER are reported with the same text, and a plain ERROR from the modem
// counts as a bad address.
INSTANTIATE_TEST_SUITE_P(
    Rows, LineOutcomes,
    ::testing::Values(OutcomeRow{"Busy", "busy", "Line is busy"},
                      OutcomeRow{"NoCarrier", "no-carrier", "Disconnected: No Answer"},
                      OutcomeRow{"NoAnswer", "no-answer", "Disconnected: No Answer"},
                      OutcomeRow{"NoDialtone", "no-dialtone", "Disconnected: No Dial Tone"},
                      OutcomeRow{"Error", "error", "Disconnected: Bad Address"}),
    [](const ::testing::TestParamInfo<OutcomeRow>& p) { return std::string(p.param.name); });

TEST_F(LineTest, SilentLineEndsAtTheConnectionTimeout) {
  Emulator emu({"--on-dial", "silent"});
  ModemAt(emu.Path(), "LineManager.ConnectTimeoutMs=1500\n");
  auto modem = NewModem();
  auto start = Clock::now();
  // Taken before the dial, so the difference covers the whole wait. Spinning for 1.5 seconds would
  // use about that much processor time, far above the 0.4 allowed.
  const double cpu = CpuSeconds();
  EXPECT_FALSE(modem->Dial("5550199"));
  const long ms = MsSince(start);
  // The lower bound is a little under the 1500 ms setting to allow for timer rounding; the upper
  // one leaves room for a busy machine.
  EXPECT_GE(ms, 1400);
  EXPECT_LT(ms, 4000);
  // The wait sleeps between events instead of spinning.
  EXPECT_LT(CpuSeconds() - cpu, 0.4);
  EXPECT_TRUE(modem->Manager().Finished());
}

TEST_F(LineTest, AModemThatNeverAnswersTheFirstCommandEndsTheCall) {
  velko::test::Pty silent;  // a port on which nothing answers
  ModemAt(silent.SlavePath(),
          "Telephony.CommandTimeoutMs=300\nLineManager.ConnectTimeoutMs=10000\n");
  auto modem = NewModem();
  auto start = Clock::now();
  EXPECT_FALSE(modem->Dial("5550199"));
  EXPECT_LT(MsSince(start), 5000) << "ended by the command's time-out, not the connection wait";
  EXPECT_TRUE(status_.Has("Disconnected: Unavail")) << status_.text;
  EXPECT_EQ(modem->Handle(), velko::serial::kNoHandle);
  const std::string sent = silent.Receive(300);
  EXPECT_EQ(sent.rfind("ATZ\r", 0), 0u) << sent;
  EXPECT_EQ(sent.find("ATD"), std::string::npos) << "no dial without an answer: " << sent;
  modem->HangUp();
}

TEST_F(LineTest, CancelWhileDiallingEndsTheWaitWithoutAHandle) {
  Emulator emu({"--on-dial", "silent"});
  ModemAt(emu.Path());
  auto modem = NewModem();
  // Has to be set up before Dial, which blocks. The timer can fire only because Dial keeps the Qt
  // event loop running while it waits.
  QTimer::singleShot(300, [] { GlobalCancelFlag() = 1; });
  auto start = Clock::now();
  EXPECT_FALSE(modem->Dial("5550199"));
  EXPECT_LT(MsSince(start), 1500);
  EXPECT_EQ(modem->Handle(), velko::serial::kNoHandle);
  // Cancelling ends the wait without a final call state, so the manager does not count the call as
  // finished.
  EXPECT_FALSE(modem->Manager().Finished());
  modem->HangUp();
  // The modem is still dialling after the cancel, so the explicit hang-up has to reach it.
  EXPECT_TRUE(emu.WaitForLog("command ATH"));
}

TEST_F(LineTest, DroppedLineCancelsTheStream) {
  Emulator emu({"--drop-after", "300", "--exit-after-call"});
  ModemAt(emu.Path());
  auto modem = NewModem();
  ASSERT_TRUE(modem->Dial("5550199"));
  char buf[32];
  long r;
  auto start = Clock::now();
  // Repeats as long as data arrives, with 5 seconds as a limit. A read that returned 0 would leave
  // the loop and fail the check for -9999, so the last read has to last until the emulator drops
  // the line.
  do {
    r = modem->ReadSome(buf, sizeof buf, 50);
  } while (r > 0 && MsSince(start) < 5000);
  EXPECT_EQ(r, -9999);
  EXPECT_TRUE(modem->Cancelled());
  EXPECT_EQ(modem->Handle(), velko::serial::kNoHandle);
  EXPECT_TRUE(status_.Has("Remote Party Disconnected")) << status_.text;
}

TEST_F(LineTest, EmulatorCarriesTheCallToAProgram) {
  // sed runs with -u because it would otherwise hold its output back when writing to something
  // other than a terminal. It works line by line, which is why the test sends "ping" with a line
  // break.
  Emulator emu({"--guard-ms", "150", "--bridge-exec", "/bin/sed", "--bridge-arg", "-u",
                "--bridge-arg", "s/ping/pong/"});
  ModemAt(emu.Path());
  auto modem = NewModem();
  ASSERT_TRUE(modem->Dial("5550199"));
  modem->Toss(10, 0);
  ASSERT_EQ(modem->Write("ping\n", 5), 0);
  char buf[8] = {};
  ASSERT_EQ(modem->ComInMin(buf, 5, 30), 5);
  EXPECT_EQ(std::string(buf, 5), "pong\n");
  modem->HangUp();
  EXPECT_TRUE(emu.WaitForLog("command ATH")) << emu.Log();
}

TEST_F(LineTest, LineThatCannotBeOpenedShowsTheBoxAndFails) {
  ModemAt("/dev/velko-no-such-modem");
  auto modem = NewModem();
  EXPECT_FALSE(modem->Dial("5550199"));
  // Comparing the whole list also proves that the box came up exactly once.
  EXPECT_EQ(g_boxes, std::vector<std::string>{"A phone line could not be opened"});
  EXPECT_TRUE(status_.Has(
      "There is no line available. Make sure it is not in use or check modem settings"));
}

TEST_F(LineTest, NumbersThatCouldCarryCommandsAreRefused) {
  Emulator emu({});
  ModemAt(emu.Path());
  auto modem = NewModem();
  // A carriage return ends a modem command, so the rest of this string would run as a command of
  // its own.
  EXPECT_FALSE(modem->Dial("555\rATZ"));
  EXPECT_FALSE(modem->Dial(""));
  EXPECT_TRUE(status_.Has("An unknown line error has occurred 80000024")) << status_.text;
  // Refusal has to come before anything is dialled, not from the modem's answer.
  EXPECT_EQ(emu.Log().find("command ATD"), std::string::npos);
}

namespace {

// A loopback listener on a free port.
struct Listener {
  Listener() {
    std::string error;
    fd = velko::net::ListenLoopback(0, {.backlog = 1, .nonBlocking = false}, &port, &error);
    EXPECT_GE(fd, 0) << error;
  }
  ~Listener() {
    if (peer >= 0) ::close(peer);
    if (fd >= 0) ::close(fd);
  }
  bool Accept(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    peer = ::accept(fd, nullptr, nullptr);
    return peer >= 0;
  }
  std::string Receive(int ms) {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return {};
    char buf[64];
    ssize_t n = ::read(peer, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  int fd = -1, peer = -1;
  int port = 0;
};

}  // namespace

TEST_F(LineTest, RoutedNumberIsCarriedOverTcp) {
  Listener listener;
  velko::test::UseSettings("Telephony.ModemDevice=\nTelephony.Route.18005550142=127.0.0.1:" +
                           std::to_string(listener.port) + "\n");
  auto modem = NewModem();
  ASSERT_TRUE(modem->Dial("1-800-555-0142"));
  ASSERT_TRUE(listener.Accept(1000));
  EXPECT_TRUE(status_.Has("Connected"));
  ASSERT_EQ(modem->Write("hello", 5), 0);
  EXPECT_EQ(listener.Receive(1000), "hello");
  ASSERT_EQ(::write(listener.peer, "N", 1), 1);
  char c = 0;
  EXPECT_EQ(modem->ReadSome(&c, 1, 20), 1);
  EXPECT_EQ(c, 'N');
  // The service hanging up ends the call.
  ::close(listener.peer);
  listener.peer = -1;
  EXPECT_EQ(modem->ReadSome(&c, 1, 30), -9999);
  EXPECT_TRUE(status_.Has("Remote Party Disconnected")) << status_.text;
  EXPECT_EQ(modem->HangUp(), 0);
}

TEST_F(LineTest, EmulatorCarriesTheCallToATcpService) {
  Listener service;
  // The data takes two steps here: over the modem line to the emulator, and from there over TCP to
  // the listener.
  Emulator emu({"--guard-ms", "150", "--bridge-tcp", "127.0.0.1:" + std::to_string(service.port)});
  ModemAt(emu.Path());
  auto modem = NewModem();
  ASSERT_TRUE(modem->Dial("5550199"));
  ASSERT_TRUE(service.Accept(2000));
  modem->Toss(10, 0);
  ASSERT_EQ(modem->Write("TYPE", 4), 0);
  EXPECT_EQ(service.Receive(2000), "TYPE");
  ASSERT_EQ(::write(service.peer, "Y", 1), 1);
  char c = 0;
  EXPECT_EQ(modem->ReadSome(&c, 1, 20), 1);
  EXPECT_EQ(c, 'Y');
  modem->HangUp();
  EXPECT_TRUE(emu.WaitForLog("command ATH")) << emu.Log();
}

TEST_F(LineTest, RefusedTcpRouteIsUnreachableAndOtherNumbersHaveNoLine) {
  int port;
  {
    Listener closed;
    port = closed.port;
  }
  velko::test::UseSettings(
      "Telephony.ModemDevice=\nTelephony.Route.5550100=127.0.0.1:" + std::to_string(port) + "\n");
  auto modem = NewModem();
  EXPECT_FALSE(modem->Dial("5550100"));
  EXPECT_TRUE(status_.Has("Disconnected: Unreachable")) << status_.text;
  EXPECT_FALSE(modem->Dial("5550111"));  // no route and no modem
  EXPECT_TRUE(
      status_.Has("There is no line resource available. Check Control Panels if necessary."));
}

TEST(LineTexts, ErrorTextsAndDisconnectReasons) {
  EXPECT_EQ(LineManager::ErrorText(0), "");
  EXPECT_EQ(LineManager::ErrorText(LINEERR_ALLOCATED),
            "The line is unavailable or in use.  Check Control Panels if necessary.");
  EXPECT_EQ(LineManager::ErrorText(LINEERR_RESOURCEUNAVAIL),
            "There is no line resource available. Check Control Panels if necessary.");
  EXPECT_EQ(LineManager::ErrorText(LINEERR_ADDRESSBLOCKED),
            "The line is blocked and can't be used");
  EXPECT_EQ(LineManager::ErrorText(LINEERR_OPERATIONUNAVAIL),
            "An unknown line error has occurred 80000049");
  // Each reason is a single bit. A combination such as 3 = 1 + 2 is not split up, and it gets the
  // same text as the unknown bit 8192.
  const std::pair<uint32_t, const char*> reasons[] = {
      {1, "Remote Party Disconnected"},
      {2, "Disconnected: Unknown reason"},
      {4, "Remote Party rejected call"},
      {8, "Disconnected: Local phone picked up"},
      {16, "Disconnected: Forwarded"},
      {32, "Disconnected: Busy"},
      {64, "Disconnected: No Answer"},
      {128, "Disconnected: Bad Address"},
      {256, "Disconnected: Unreachable"},
      {512, "Disconnected: Congestion"},
      {1024, "Disconnected: Incompatible"},
      {2048, "Disconnected: Unavail"},
      {4096, "Disconnected: No Dial Tone"},
      {3, "Disconnected: LINECALLSTATE; Bad Reason"},
      {8192, "Disconnected: LINECALLSTATE; Bad Reason"},
  };
  for (const auto& [mode, text] : reasons) {
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(LineManager::DisconnectReason(mode), text) << mode;
  }
}

namespace {
std::vector<std::string> g_notes;
// Records the drop code as a marker of its own, so its place among the texts can be checked. A
// null text becomes an empty string, since std::string must not be built from a null pointer.
void Note(int code, const char* text, void*) {
  g_notes.push_back(code == kLineDroppedCode ? "<68>" : std::string(text ? text : ""));
}
}  // namespace

TEST_F(LineTest, CallbackTurnsReportsIntoNoticesOnce) {
  ModemAt("/dev/velko-no-such-modem");
  LineManager manager;
  MemorySink trace;
  manager.SetTraceOutput(&trace);
  LineManager::SetNotifier(&Note, nullptr);
  g_notes.clear();
  // Feeds reports straight into the static callback in place of the provider library, so no device
  // or call is involved.
  auto report = [](uint32_t msg, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
    LineManager::CallbackFunc(0, msg, 0, p1, p2, p3);
  };
  report(LINE_CALLSTATE, LINECALLSTATE_DIALING, 0, 0);
  report(LINE_CALLSTATE, LINECALLSTATE_PROCEEDING, 0, 0);
  report(LINE_CALLSTATE, LINECALLSTATE_CONNECTED, 0, 0);
  report(LINE_CALLSTATE, LINECALLSTATE_CONNECTED, 0, 0);  // no second request, no text
  // Monitor privilege is written to the trace without a notice text for the ringback itself.
  report(LINE_CALLSTATE, LINECALLSTATE_RINGBACK, 0, LINECALLPRIVILEGE_MONITOR);
  report(LINE_CALLSTATE, 0x2, 0, 0);
  report(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY, 0);
  report(99, 0, 0, 0);
  // Eight reports lead to five notes: the repeated connect, the unknown state and the unknown
  // message add none.
  EXPECT_EQ(g_notes, (std::vector<std::string>{"Dialing Call", "Call is Proceeding", "Connected",
                                               "<68>", "Disconnected: Busy"}));
  EXPECT_TRUE(manager.HandleRequested());
  EXPECT_EQ(manager.CommHandle(), velko::serial::kNoHandle);  // no call: no handle
  EXPECT_TRUE(manager.Finished());
  EXPECT_EQ(manager.LastCallState(), LINECALLSTATE_DISCONNECTED);
  EXPECT_TRUE(trace.Has("line given monitor privilege; closing\n"));
  EXPECT_TRUE(trace.Has("Unhandled LINECALLSTATE message\n"));
  EXPECT_TRUE(trace.Has("lineCallbackFunc message ignored\n"));
  // The parameters are traced in hexadecimal: LINECALLSTATE_DIALING is 0x10.
  EXPECT_TRUE(trace.Has("ComCallBack  dev:0   msg:2   p1:10  p2:0  p3:0"));

  g_notes.clear();
  // The error code is negative, so it is cast to 32 bits first; going straight to a 64-bit
  // uintptr_t would fill the upper half with ones.
  report(LINE_REPLY, 7, static_cast<uintptr_t>(static_cast<uint32_t>(LINEERR_ALLOCATED)), 0);
  EXPECT_TRUE(manager.ReplyReceived());
  EXPECT_EQ(manager.LastReply(), LINEERR_ALLOCATED);
  EXPECT_TRUE(trace.Has("LINE_REPLY error: 80000005"));
  report(LINE_CLOSE, 0, 0, 0);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"Line was closed", "<68>"}));
  // The notifier is set on the class, not on this manager, so it would otherwise stay in place for
  // later tests.
  LineManager::SetNotifier(nullptr, nullptr);
}
