// The telephony provider through the run-time binding: version
// negotiation, refused numbers, the handle of a connected call, reports
// that arrive only through the event queue, and the hang-up of a modem.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Net.h"
#include "platform/telephony/Telephony.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestApp.h"
#include "tests/support/LineTestSupport.h"

using namespace velko::tapi;

namespace {

struct Report {
  uint32_t device, message;
  uintptr_t p1, p2, p3;
};
std::vector<Report> g_reports;

void Collect(uint32_t device, uint32_t message, uintptr_t, uintptr_t p1, uintptr_t p2,
             uintptr_t p3) {
  g_reports.push_back({device, message, p1, p2, p3});
}

// Pumps events until a call-state report `state` arrived (or 3 s passed).
bool PumpUntilState(uint32_t state) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (const auto& r : g_reports) {
      if (r.message == LINE_CALLSTATE && r.p1 == state) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class ProviderTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    g_reports.clear();
    velko::test::EnsureApp();
  }
  void TearDown() override {
    if (app_) lineShutdown(app_);
  }
  // An initialised application with an open line (no modem: TCP routes).
  void OpenLine(const std::string& settings) {
    velko::test::UseSettings("Telephony.ModemDevice=\n" + settings);
    uint32_t devices = 0;
    ASSERT_EQ(lineInitialize(&app_, nullptr, &Collect, "test", &devices), 0);
    EXPECT_EQ(devices, 1u);
    uint32_t version = 0;
    ASSERT_EQ(lineNegotiateAPIVersion(app_, 0, 0x00010000, 0x00010004, &version, nullptr), 0);
    ASSERT_EQ(lineOpen(app_, LINEMAPPER, &line_, version, 0, 7, LINECALLPRIVILEGE_NONE,
                       LINEMEDIAMODE_DATAMODEM, nullptr),
              0);
  }
  HLINEAPP app_ = 0;
  HLINE line_ = 0;
};

}  // namespace

TEST_F(ProviderTest, NegotiatesVersionsWithinTheOfferedRange) {
  OpenLine("");
  struct Row {
    uint32_t device, low, high;
    int32_t result;
    uint32_t version;
  } rows[] = {
      {0, 0x00010000, 0x00010004, 0, 0x00010004},
      {0, 0x00000000, 0x00010003, 0, 0x00010003},
      {0, 0x00020000, 0x00030000, LINEERR_INCOMPATIBLEAPIVERSION, 0},
      {0, 0x00000000, 0x00000FFF, LINEERR_INCOMPATIBLEAPIVERSION, 0},
      {1, 0x00010000, 0x00010004, LINEERR_BADDEVICEID, 0},
  };
  for (const auto& r : rows) {
    uint32_t version = 0;
    EXPECT_EQ(lineNegotiateAPIVersion(app_, r.device, r.low, r.high, &version, nullptr), r.result)
        << std::hex << r.low << "-" << r.high;
    if (r.result == 0) {
      EXPECT_EQ(version, r.version);
    }
  }
  uint32_t version;
  EXPECT_EQ(lineNegotiateAPIVersion(app_ + 100, 0, 0x10000, 0x10004, &version, nullptr),
            LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineClose(line_ + 100), LINEERR_INVALLINEHANDLE);
}

TEST_F(ProviderTest, RefusesNumbersThatAreNotDialStrings) {
  OpenLine("");
  const std::string tooLong(200, '5');
  const char* bad[] = {"", "555\rATZ", "555\n", "555;+++ATH", tooLong.c_str(), "555\x01"};
  for (const char* number : bad) {
    HCALL call = 0;
    EXPECT_EQ(lineMakeCall(line_, &call, number, 0, nullptr), LINEERR_INVALADDRESS) << number;
  }
  HCALL call = 0;
  // A good number without a route on a line without a modem.
  EXPECT_EQ(lineMakeCall(line_, &call, "1-800-555-0142", 0, nullptr), LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(lineMakeCall(line_ + 100, &call, "5550100", 0, nullptr), LINEERR_INVALLINEHANDLE);
}

TEST_F(ProviderTest, ReportsArriveThroughTheEventQueueAndTheCallHasAHandle) {
  int port = 0;
  std::string error;
  const int listener =
      velko::net::ListenLoopback(0, {.backlog = 1, .nonBlocking = false}, &port, &error);
  ASSERT_GE(listener, 0) << error;
  OpenLine("Telephony.Route.5550100=127.0.0.1:" + std::to_string(port) + "\n");

  HCALL call = 0;
  const int32_t request = lineMakeCall(line_, &call, "555-0100", 0, nullptr);
  ASSERT_GT(request, 0);
  EXPECT_TRUE(g_reports.empty());  // nothing is called back from inside a line function
  ASSERT_TRUE(PumpUntilState(LINECALLSTATE_CONNECTED));
  ASSERT_GE(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[0].message, LINE_REPLY);
  EXPECT_EQ(g_reports[0].p1, static_cast<uintptr_t>(request));
  EXPECT_EQ(g_reports[0].p2, 0u);
  EXPECT_EQ(g_reports[1].p1, LINECALLSTATE_DIALING);
  EXPECT_EQ(g_reports[1].device, call);

  std::vector<uint32_t> small(sizeof(VARSTRING) / 4, 0);
  auto* vs = reinterpret_cast<VARSTRING*>(small.data());
  vs->dwTotalSize = sizeof(VARSTRING);
  EXPECT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem"), 0);
  EXPECT_GT(vs->dwNeededSize, vs->dwTotalSize);  // too small: the size it needs
  EXPECT_EQ(vs->dwStringSize, 0u);
  EXPECT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "wave/in"), LINEERR_OPERATIONUNAVAIL);

  std::vector<uint32_t> buf(1048 / 4, 0);
  vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = 1048;
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem"), 0);
  int32_t fd = -1;
  std::memcpy(&fd, reinterpret_cast<char*>(buf.data()) + vs->dwStringOffset, sizeof fd);
  ASSERT_GE(fd, 0);
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(fd, "Y", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(peer, &c, 1), 1);
  EXPECT_EQ(c, 'Y');

  LINECALLSTATUS status{};
  status.dwTotalSize = sizeof status;
  ASSERT_EQ(lineGetCallStatus(call, &status), 0);
  EXPECT_EQ(status.dwCallState, LINECALLSTATE_CONNECTED);

  EXPECT_GT(lineDrop(call, nullptr, 0), 0);
  ASSERT_EQ(lineGetCallStatus(call, &status), 0);
  EXPECT_EQ(status.dwCallState, LINECALLSTATE_IDLE);
  EXPECT_TRUE(PumpUntilState(LINECALLSTATE_IDLE));
  // The far end sees the hang-up once our copy of the handle is closed.
  ::close(fd);
  pollfd p{peer, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_EQ(::read(peer, &c, 1), 0);
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_EQ(lineDeallocateCall(call), LINEERR_INVALCALLHANDLE);
  ::close(peer);
  ::close(listener);
}

TEST_F(ProviderTest, ADialTimeoutBeyondItsBoundIsHeldNotWrapped) {
  // With the modem silent after the dial, the timeout alone ends the call.
  // 4294968 s is 4294968000 ms, which cut to the timer's int is 704 ms; 1 s
  // shows that the timeout does end a silent dial.
  struct Row {
    const char* seconds;
    bool endsWithinTwoSeconds;
  } rows[] = {{"1", true}, {"4294968", false}, {"9223372036854775807", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seconds);
    g_reports.clear();
    velko::test::Emulator emu({"--on-dial", "silent"});
    ASSERT_FALSE(emu.Path().empty());
    OpenLine(std::string("Telephony.ModemDevice=") + emu.Path() +
             "\nTelephony.DialTimeoutSeconds=" + r.seconds + "\n");
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(line_, &call, "5550100", 0, nullptr), 0);
    // The modem's answers to the set-up commands arrive through the events.
    const auto setUp = std::chrono::steady_clock::now();
    while (emu.Log().find("dial 5550100") == std::string::npos &&
           std::chrono::steady_clock::now() - setUp < std::chrono::seconds(3)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(emu.Log().find("dial 5550100"), std::string::npos) << emu.Log();
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (const auto& rep : g_reports) {
        if (rep.message == LINE_CALLSTATE && rep.p1 == LINECALLSTATE_DISCONNECTED) ended = true;
      }
    }
    EXPECT_EQ(ended, r.endsWithinTwoSeconds);
    lineDrop(call, nullptr, 0);
    lineDeallocateCall(call);
    lineShutdown(app_);
    app_ = 0;
  }
}

namespace {

// A modem played on a pseudo-terminal by a thread: OK to each command
// line, CONNECT to a dial (then, when the far end is to hang up first,
// NO CARRIER), OK to the escape. It keeps everything it heard.
class PlayedModem {
 public:
  explicit PlayedModem(bool farEndHangsUp) : farEndHangsUp_(farEndHangsUp) {
    thread_ = std::thread([this] { Play(); });
  }
  ~PlayedModem() {
    stop_ = true;
    thread_.join();
  }
  const std::string& Path() const { return pty_.SlavePath(); }
  std::string Heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  bool SaidNoCarrier() const { return saidNoCarrier_; }

 private:
  void Play() {
    std::string line;
    while (!stop_) {
      pollfd p{pty_.Master(), POLLIN, 0};
      if (::poll(&p, 1, 10) != 1) continue;
      char c;
      if (::read(pty_.Master(), &c, 1) != 1) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_ += c;
      }
      line += c;
      if (line.size() >= 3 && line.compare(line.size() - 3, 3, "+++") == 0) {
        pty_.Send("\r\nOK\r\n");
        line.clear();
      } else if (c == '\r') {
        if (line.find("ATD") != std::string::npos) {
          pty_.Send("\r\nCONNECT 2400\r\n");
          if (farEndHangsUp_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pty_.Send("\r\nNO CARRIER\r\n");
            saidNoCarrier_ = true;
          }
        } else {
          pty_.Send("\r\nOK\r\n");
        }
        line.clear();
      }
    }
  }

  const bool farEndHangsUp_;
  velko::test::Pty pty_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, saidNoCarrier_{false};
  std::mutex mutex_;
  std::string heard_;
};

}  // namespace

// Hanging up a connected call: the escape to command mode, then ATH; but a
// modem that has already said NO CARRIER (the far end hung up first) is in
// command mode, and hears ATH alone, without waiting out the escape.
TEST_F(ProviderTest, HangsUpWithTheEscapeOnlyWhileTheCallIsUp) {
  for (const bool farEndHungUp : {false, true}) {
    SCOPED_TRACE(farEndHungUp ? "the far end hung up" : "the call is up");
    g_reports.clear();
    PlayedModem modem(farEndHungUp);
    velko::test::UseSettings("Telephony.ModemDevice=" + modem.Path() +
                             "\nTelephony.GuardTimeMs=200\n");
    HLINEAPP app = 0;
    uint32_t devices = 0, version = 0;
    ASSERT_EQ(lineInitialize(&app, nullptr, &Collect, "test", &devices), 0);
    ASSERT_EQ(lineNegotiateAPIVersion(app, 0, 0x00010000, 0x00010004, &version, nullptr), 0);
    HLINE line = 0;
    ASSERT_EQ(lineOpen(app, LINEMAPPER, &line, version, 0, 7, LINECALLPRIVILEGE_NONE,
                       LINEMEDIAMODE_DATAMODEM, nullptr),
              0);
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(line, &call, "5550100", 0, nullptr), 0);
    ASSERT_TRUE(PumpUntilState(LINECALLSTATE_CONNECTED)) << modem.Heard();
    if (farEndHungUp) {
      for (int i = 0; i < 200 && !modem.SaidNoCarrier(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(lineDrop(call, nullptr, 0), 0);
    const std::string heard = modem.Heard();
    const size_t dial = heard.find("ATDT5550100\r");
    ASSERT_NE(dial, std::string::npos) << heard;
    const std::string afterDial = heard.substr(dial + 12);
    EXPECT_EQ(afterDial, farEndHungUp ? "ATH\r" : "+++ATH\r");
    EXPECT_EQ(lineDeallocateCall(call), 0);
    lineShutdown(app);
  }
}
