// The service's stream of a call on any pair of descriptors: bytes each
// way, the end of the caller's input, and the deadline and stop flag that
// end a wait or a write the peer never takes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "modem/DescriptorStream.h"
#include "modem/StreamInput.h"
#include "tests/support/HomeTest.h"

using namespace velko::modem;

namespace {

using Clock = std::chrono::steady_clock;

TEST(DescriptorStreamTest, APipePairCarriesEachWayAndEndOfInputDropsTheCall) {
  int toStream[2], fromStream[2];
  ASSERT_EQ(::pipe(toStream), 0);
  ASSERT_EQ(::pipe(fromStream), 0);
  DescriptorStream stream(toStream[0], fromStream[1], true);
  ASSERT_EQ(::write(toStream[1], "ping", 4), 4);
  char buf[8] = {};
  EXPECT_EQ(stream.ComInMin(buf, 4, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(stream.Write("pong", 4), 0);
  ASSERT_EQ(::read(fromStream[0], buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
  EXPECT_EQ(stream.BytesIn(), 4);
  EXPECT_EQ(stream.BytesOut(), 4);
  ::close(toStream[1]);
  EXPECT_EQ(stream.ReadSome(buf, 4, 100), -9999);
  EXPECT_EQ(stream.DropReason(), "the caller hung up");
  // A dropped call stays dropped, whoever clears the cancel flag.
  stream.SetCancelled(false);
  EXPECT_EQ(stream.Write("x", 1), -9999);
  ::close(fromStream[0]);
}

TEST(DescriptorStreamTest, TheDeadlineAndTheStopFlagEndAWaitWithinAPoll) {
  for (const bool useStop : {false, true}) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    DescriptorStream stream(sv[0], sv[0], true);
    std::atomic<bool> stop{false};
    std::thread raiser;
    if (useStop) {
      stream.SetStopFlag(&stop);
      raiser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
      });
    } else {
      stream.SetDeadline(ProcessClockMs() + 300);
    }
    const auto start = Clock::now();
    char buf[4];
    EXPECT_EQ(stream.ReadSome(buf, 4, 100), -9999);
    const auto waited = Clock::now() - start;
    if (raiser.joinable()) raiser.join();
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(stream.DropReason(),
              useStop ? "the service is stopping" : "the session's time limit ran out");
    ::close(sv[1]);
  }
}

TEST(DescriptorStreamTest, AWriteThePeerNeverTakesGivesUpAtTheDeadline) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  DescriptorStream stream(sv[0], sv[0], true);
  stream.SetDeadline(ProcessClockMs() + 500);
  const std::string lots(4 << 20, 'x');  // far more than the socket holds
  const auto start = Clock::now();
  EXPECT_EQ(stream.Write(lots.data(), static_cast<long>(lots.size())), -9999);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(stream.DropReason(), "the session's time limit ran out");
  EXPECT_LT(stream.BytesOut(), static_cast<long long>(lots.size()));
  ::close(sv[1]);
}

}  // namespace
