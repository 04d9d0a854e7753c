// The net helper on the loopback address: listening, taking and making
// connections, the texts of addresses and of failures.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/net/Net.h"
#include "tests/support/HomeTest.h"

namespace {

namespace net = velko::net;
using testing::HasSubstr;
using testing::StartsWith;

// Waits up to ms for a connection on `listener`.
int AcceptWithin(int listener, int ms, std::string* peer) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return -1;
  return net::Accept(listener, peer);
}

TEST(Net, AListenerTakesACallAndBothEndsNameTheSameAddresses) {
  std::string address, error;
  const int listener = net::Listen("127.0.0.1:0", {}, &address, &error);
  ASSERT_GE(listener, 0) << error;
  const int port = net::LocalPort(listener);
  ASSERT_GT(port, 0);
  EXPECT_EQ(address, "127.0.0.1:" + std::to_string(port));
  std::string none;
  EXPECT_LT(net::Accept(listener, &none), 0) << "a non-blocking listener with no call waiting";

  const int caller = net::ConnectLoopback(port, 5000, &error);
  ASSERT_GE(caller, 0) << error;
  std::string peer;
  const int taken = AcceptWithin(listener, 5000, &peer);
  ASSERT_GE(taken, 0);
  EXPECT_EQ(peer, net::LocalAddress(caller));
  EXPECT_EQ(net::PeerAddress(caller), address);
  EXPECT_EQ(net::PeerAddress(taken), peer);
  ASSERT_EQ(::write(caller, "hi", 2), 2);
  char buf[4] = {};
  pollfd p{taken, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(::read(taken, buf, sizeof buf), 2);
  for (int fd : {taken, caller, listener}) ::close(fd);
}

TEST(Net, AnIpv6AddressIsWrittenInBrackets) {
  std::string address, error;
  const int listener = net::Listen("[::1]:0", {}, &address, &error);
  if (listener < 0) GTEST_SKIP() << "no IPv6 loopback here: " << error;
  EXPECT_EQ(address, "[::1]:" + std::to_string(net::LocalPort(listener)));
  const int caller = net::Connect(address, 5000, &error);
  ASSERT_GE(caller, 0) << error;
  ::close(caller);
  ::close(listener);
}

TEST(Net, AnAddressThatIsNoHostAndPortIsRefusedByName) {
  for (const std::string& where : std::vector<std::string>{
           "", "7301", "127.0.0.1", ":7301", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:65536",
           "127.0.0.1:-1", "127.0.0.1: 80", "[::1]7301", "[::1", "[]:7301"}) {
    SCOPED_TRACE(where);
    std::string error;
    EXPECT_EQ(net::Listen(where, {}, nullptr, &error), -1);
    EXPECT_EQ(error, "not HOST:PORT: " + where);
    error.clear();
    EXPECT_EQ(net::Connect(where, 100, &error), -1);
    EXPECT_EQ(error, "not HOST:PORT: " + where);
  }
}

TEST(Net, APortInUseIsSharedOnlyWhenEverySocketAsks) {
  std::string error;
  int port = 0;
  const int first = net::ListenLoopback(0, {.reusePort = true}, &port, &error);
  ASSERT_GE(first, 0) << error;
  const int plain = net::ListenLoopback(port, {}, nullptr, &error);
  EXPECT_EQ(plain, -1);
  EXPECT_EQ(error,
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  const int second = net::ListenLoopback(port, {.reusePort = true}, nullptr, &error);
  EXPECT_GE(second, 0) << error;
  for (int fd : {first, second}) {
    if (fd >= 0) ::close(fd);
  }
}

TEST(Net, AFreePortIsOneNothingListensOn) {
  const int port = net::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string error;
  EXPECT_EQ(net::ConnectLoopback(port, 2000, &error), -1);
  EXPECT_EQ(error, "cannot reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  const int listener = net::ListenLoopback(port, {}, nullptr, &error);
  EXPECT_GE(listener, 0) << error;
  if (listener >= 0) ::close(listener);
}

TEST(Net, AConnectNobodyAnswersEndsAtItsLimit) {
  // A listener that never accepts and has room for no call: the system
  // leaves the further callers' connects unanswered.
  int port = 0;
  std::string error;
  const int listener = net::ListenLoopback(0, {.backlog = 0}, &port, &error);
  ASSERT_GE(listener, 0) << error;
  std::vector<int> callers;
  bool timedOut = false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && !timedOut; ++i) {
    const int fd = net::ConnectLoopback(port, 300, &error);
    if (fd >= 0) {
      callers.push_back(fd);
    } else {
      timedOut = true;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int fd : callers) ::close(fd);
  ::close(listener);
  ASSERT_TRUE(timedOut) << "every connect was answered";
  EXPECT_EQ(error, "cannot reach 127.0.0.1:" + std::to_string(port) + ": timed out");
  EXPECT_LT(seconds, 3.0);
}

TEST(Net, ANameIsLookedUpAndABlockingListenerWaitsInAccept) {
  std::string address, error;
  const int listener = net::Listen("localhost:0", {.nonBlocking = false}, &address, &error);
  ASSERT_GE(listener, 0) << error;
  EXPECT_THAT(address, testing::AnyOf(StartsWith("127.0.0.1:"), StartsWith("[::1]:")));
  const int caller = net::Connect(address, 5000, &error);
  ASSERT_GE(caller, 0) << error;
  std::string peer;
  const int taken = net::Accept(listener, &peer);
  EXPECT_GE(taken, 0);
  EXPECT_THAT(peer, HasSubstr(":"));
  for (int fd : {taken, caller, listener}) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
