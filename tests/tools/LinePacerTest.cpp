// The paced line of the modem emulator: the schedule on its own, with the
// time handed in, and the emulator carrying a call at --line-baud on a
// pseudo-terminal (the bytes intact, never sooner than the line allows).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/HomeTest.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/RunTool.h"
#include "tools/modem-emulator/LinePacer.h"

using velko::emulator::LinePacer;

namespace {

// Microseconds after the start of a run at which byte `index` has crossed.
int64_t Crossed(long baud, int64_t index) {
  return ((index + 1) * 10'000'000 + baud - 1) / baud;
}

}  // namespace

TEST(LinePacer, EachByteCrossesTenBitTimesAfterTheOneBefore) {
  struct Row {
    long baud;
    int64_t at;      // microseconds after the bytes were queued
    size_t crossed;  // bytes taken by then, in all
  };
  const Row rows[] = {
      {2400, 0, 0},    {2400, 4166, 0}, {2400, 4167, 1},  {2400, 8333, 1},
      {2400, 8334, 2}, {9600, 1042, 1}, {9600, 10416, 9}, {9600, 10417, 10},
      {115200, 87, 1}, {110, 90909, 0}, {110, 90910, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.baud) + " baud at " + std::to_string(row.at) + " us");
    LinePacer line(row.baud);
    line.Push("0123456789", 1000);
    EXPECT_EQ(line.TakeDue(1000 + row.at), std::string("0123456789").substr(0, row.crossed));
  }
}

TEST(LinePacer, KeepsItsScheduleHoweverLateTheBytesAreTakenAndOverLongTransfers) {
  // A million bytes at 9600 baud take 1041.6667 s: the last crosses at
  // its scheduled time, not a rounding error per byte later.
  LinePacer line(9600);
  const std::string chunk(1000, 'x');
  const int64_t start = 5'000'000;
  size_t taken = 0;
  int64_t now = start;
  for (int i = 0; i < 1000; ++i) {
    line.Push(chunk, now);  // handed over while the line is still busy
    now += 1'000'000;       // taken a second later each time, in bursts
    taken += line.TakeDue(now).size();
  }
  EXPECT_EQ(line.NextDueUs(), start + Crossed(9600, static_cast<int64_t>(taken)));
  EXPECT_EQ(line.TakeDue(start + Crossed(9600, 999'999) - 1).size() + taken, 999'999u);
  EXPECT_EQ(line.TakeDue(start + Crossed(9600, 999'999)).size(), 1u);
  EXPECT_EQ(line.Queued(), 0u);
  EXPECT_EQ(line.NextDueUs(), -1);
}

TEST(LinePacer, AnIdleLineStartsAgainWhenTheNextBytesCome) {
  LinePacer line(2400);
  line.Push("ab", 0);
  EXPECT_EQ(line.TakeDue(Crossed(2400, 1)), "ab");
  // Queued while the line was idle for a second: they start then.
  line.Push("c", 1'000'000);
  EXPECT_EQ(line.NextDueUs(), 1'000'000 + Crossed(2400, 0));
  EXPECT_EQ(line.TakeDue(1'000'000 + Crossed(2400, 0) - 1), "");
  // Queued behind a byte still on the line: after it.
  line.Push("d", 1'000'001);
  EXPECT_EQ(line.TakeDue(1'000'000 + Crossed(2400, 1)), "cd");
}

TEST(LinePacer, HoldsOffItsSourceOnceASecondOfTheLineIsQueued) {
  LinePacer slow(2400);  // 240 bytes a second: the least, 256 bytes, holds
  slow.Push(std::string(255, 'x'), 0);
  EXPECT_FALSE(slow.Full());
  slow.Push("x", 0);
  EXPECT_TRUE(slow.Full());
  slow.TakeDue(Crossed(2400, 0));
  EXPECT_FALSE(slow.Full());
  LinePacer fast(19200);
  fast.Push(std::string(1919, 'x'), 0);
  EXPECT_FALSE(fast.Full());
  fast.Push("x", 0);
  EXPECT_TRUE(fast.Full());
  fast.Clear();
  EXPECT_EQ(fast.Queued(), 0u);
  EXPECT_FALSE(fast.Full());
}

TEST(LinePacer, AnUnpacedLineHandsEverythingOnAtOnceAndNeverFills) {
  LinePacer line;
  EXPECT_FALSE(line.Paced());
  line.Push(std::string(100000, 'x'), 7);
  EXPECT_FALSE(line.Full());
  EXPECT_EQ(line.NextDueUs(), 0);
  EXPECT_EQ(line.TakeDue(7).size(), 100000u);
}

// --- The emulator carrying a call on a paced line ----------------------------

namespace {

// The terminal side of the emulator, raw, as the programs open it.
class Terminal {
 public:
  explicit Terminal(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  void Send(const std::string& s) const {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t w = ::write(fd_, s.data() + done, s.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
    }
  }
  // Reads until `n` bytes came or `ms` passed.
  std::string Read(size_t n, int ms) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buf[4096];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  // Reads until `text` came (true) or `ms` passed.
  bool WaitFor(const std::string& text, int ms) const {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      seen += Read(1, 20);
      if (seen.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// An echoing call at 2400 baud: 480 bytes go out and come back over the
// line, 2 s each way, at once in both directions (full duplex). They come
// back whole and in order, never sooner than the line allows: the first
// half no sooner than its own line time.
TEST(PacedEmulator, CarriesTheBytesOfACallNoFasterThanTheLine) {
  velko::test::Emulator modem({"--line-baud", "2400", "--dial-delay", "10"});
  ASSERT_FALSE(modem.Path().empty());
  Terminal terminal(modem.Path());
  ASSERT_TRUE(terminal.Ok());
  terminal.Send("ATE0\r");
  ASSERT_TRUE(terminal.WaitFor("OK", 3000)) << modem.Log();
  terminal.Send("ATDT5550100\r");
  ASSERT_TRUE(terminal.WaitFor("CONNECT", 3000)) << modem.Log();

  std::string data;
  for (int i = 0; i < 480; ++i) data += static_cast<char>(i % 43 + '0');  // no '+'
  const auto start = std::chrono::steady_clock::now();
  terminal.Send(data);
  const std::string firstHalf = terminal.Read(240, 10000);
  const double half = SecondsSince(start);
  const std::string rest = terminal.Read(240, 10000);
  const double whole = SecondsSince(start);
  EXPECT_EQ(firstHalf + rest, data);
  EXPECT_GE(half, 240 * 10 / 2400.0);
  EXPECT_GE(whole, 480 * 10 / 2400.0);
}

TEST(PacedEmulator, RefusesASpeedOutsideItsBounds) {
  for (const char* baud : {"0", "109", "115201", "200000", "-2400", "fast", "2400x", ""}) {
    SCOPED_TRACE(baud);
    const velko::test::ToolRun run =
        velko::test::RunTool(VELKO_MODEM_EMULATOR, {"--line-baud", baud});
    ASSERT_TRUE(run.started) << run.err;
    ASSERT_NE(run.status, -2) << "still running";
    EXPECT_EQ(run.status, 2) << run.err;
  }
}
