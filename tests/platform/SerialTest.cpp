// The serial layer on a real pseudo-terminal: configuration read back,
// queue counts, non-blocking reads, writes, the missing control lines of a
// pseudo-terminal, and what a vanished other side looks like.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>

#include "platform/serial/Serial.h"
#include "platform/settings/Settings.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestSupport.h"

namespace serial = velko::serial;

TEST(SerialDevicePath, PortNamesMapToDevices) {
  velko::settings::SetCurrent(velko::settings::Settings::Parse("SerialDevice.COM3=/dev/ttyUSB0\n"));
  struct Row {
    const char* name;
    const char* path;
  } rows[] = {
      {"", "/dev/ttyS0"},     {"COM1:", "/dev/ttyS0"},      {"com2:", "/dev/ttyS1"},
      {"COM2", "/dev/ttyS1"}, {"COM3:", "/dev/ttyUSB0"},    {"COM4:", "/dev/ttyS3"},
      {"COM5:", "COM5:"},     {"/dev/pts/7", "/dev/pts/7"}, {"COM1::", "COM1::"},
  };
  for (const auto& r : rows) EXPECT_EQ(serial::DevicePath(r.name), r.path) << r.name;
  velko::settings::SetCurrent({});
}

TEST(SerialPort, ConfiguresAPseudoTerminalAndReadsBackWhatItAccepted) {
  velko::test::Pty pty;
  serial::Handle h = serial::Open(pty.SlavePath());
  ASSERT_NE(h, serial::kNoHandle);
  serial::PortState want;
  want.baud = 9600;
  want.byteSize = 7;
  want.parity = serial::kEvenParity;
  want.stopBits = serial::kTwoStopBits;
  ASSERT_TRUE(serial::SetState(h, want));
  serial::PortState got;
  ASSERT_TRUE(serial::GetState(h, &got));
  EXPECT_EQ(got.baud, 9600);
  // The pseudo-terminal driver only carries 8 bits without parity: the
  // state read back is the driver's, not the request.
  EXPECT_EQ(got.byteSize, 8);
  EXPECT_EQ(got.parity, serial::kNoParity);
  EXPECT_EQ(got.stopBits, serial::kTwoStopBits);
  EXPECT_FALSE(got.outX);
  EXPECT_FALSE(got.outxCtsFlow);
  // A pseudo-terminal has no modem-control lines: that is not an error.
  EXPECT_FALSE(got.controlLines);
  uint32_t bits = 0xFF;
  EXPECT_TRUE(serial::ModemStatus(h, &bits));
  EXPECT_EQ(bits, 0u);
  EXPECT_TRUE(serial::SetDtr(h, false));
  EXPECT_TRUE(serial::SetBaud(h, 2400));
  ASSERT_TRUE(serial::GetState(h, &got));
  EXPECT_EQ(got.baud, 2400);
  EXPECT_FALSE(serial::SetBaud(h, 12345));
  serial::Close(h);
}

// From a port left at 9600 baud, two stop bits and flow control of both
// kinds, the modem line's set-up gives 2400 8N1 without flow control, as
// the driver reads it back.
TEST(SerialPort, TheModemLineSetUpIs2400EightNoneOneWithoutFlowControl) {
  velko::test::Pty pty;
  serial::Handle h = serial::Open(pty.SlavePath());
  ASSERT_NE(h, serial::kNoHandle);
  serial::PortState other;
  other.baud = 9600;
  other.stopBits = serial::kTwoStopBits;
  other.outX = other.inX = other.outxCtsFlow = true;
  ASSERT_TRUE(serial::SetState(h, other));
  serial::PortState current, accepted;
  ASSERT_TRUE(serial::GetState(h, &current));
  ASSERT_EQ(current.stopBits, serial::kTwoStopBits);
  ASSERT_TRUE(current.outX);
  ASSERT_TRUE(serial::SetUpModemLine(h, current, &accepted));
  EXPECT_EQ(accepted.baud, 2400);
  EXPECT_EQ(accepted.byteSize, 8);
  EXPECT_EQ(accepted.parity, serial::kNoParity);
  EXPECT_EQ(accepted.stopBits, serial::kOneStopBit);
  EXPECT_FALSE(accepted.outX);
  EXPECT_FALSE(accepted.inX);
  EXPECT_FALSE(accepted.outxCtsFlow);
  serial::PortState again;
  ASSERT_TRUE(serial::GetState(h, &again));
  EXPECT_EQ(again.baud, accepted.baud);
  EXPECT_EQ(again.stopBits, accepted.stopBits);
  serial::Close(h);
  EXPECT_FALSE(serial::SetUpModemLine(h, current, &accepted));
}

TEST(SerialPort, CountsReadsAndWritesWithoutBlocking) {
  velko::test::Pty pty;
  serial::Handle h = serial::Open(pty.SlavePath());
  ASSERT_NE(h, serial::kNoHandle);
  ASSERT_TRUE(serial::SetState(h, serial::PortState{}));
  char buf[16];
  EXPECT_EQ(serial::BytesWaiting(h), 0);
  EXPECT_EQ(serial::ReadAvailable(h, buf, sizeof buf), 0);  // nothing waits: no block
  EXPECT_FALSE(serial::WaitReadable(h, 50));
  pty.Send("hello");
  ASSERT_TRUE(serial::WaitReadable(h, 1000));
  EXPECT_EQ(serial::BytesWaiting(h), 5);
  EXPECT_EQ(serial::ReadAvailable(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(serial::ReadAvailable(h, buf, sizeof buf), 2);
  ASSERT_TRUE(serial::Write(h, "AT\r", 3, serial::WriteTimeouts{}));
  EXPECT_EQ(pty.Receive(200), "AT\r");
  serial::Close(h);
}

TEST(SerialPort, ReportsAHungUpOtherSideAndAClosedHandle) {
  velko::test::Pty pty;
  serial::Handle h = serial::Open(pty.SlavePath());
  ASSERT_NE(h, serial::kNoHandle);
  pty.CloseMaster();
  EXPECT_EQ(serial::BytesWaiting(h), -1);
  EXPECT_EQ(errno, EIO);
  serial::Close(h);
  EXPECT_FALSE(serial::IsOpen(h));
  EXPECT_EQ(serial::BytesWaiting(h), -1);
  EXPECT_EQ(errno, EBADF);
  uint32_t bits;
  EXPECT_FALSE(serial::ModemStatus(h, &bits));
  EXPECT_FALSE(serial::Write(h, "x", 1, serial::WriteTimeouts{}));
}

// A routed call's handle is a socket: the service hanging up must turn the
// next write into a failure, not end the program with a broken pipe.
TEST(SerialPort, WriteToAConnectionTheOtherSideClosedFails) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);
  errno = 0;
  EXPECT_FALSE(serial::Write(pair[0], "N", 1, serial::WriteTimeouts{}));
  EXPECT_EQ(errno, EPIPE);
  ::close(pair[0]);
}

TEST(SerialPort, MissingDeviceFailsWithTheSystemText) {
  EXPECT_EQ(serial::Open("/dev/velko-no-such-port"), serial::kNoHandle);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(serial::ErrorText(ENOENT), "No such file or directory");
  serial::PortState st;
  EXPECT_FALSE(serial::GetState(serial::kNoHandle, &st));
}

TEST(SerialPort, IsOpenedWithoutSharing) {
  velko::test::Pty pty;
  serial::Handle first = serial::Open(pty.SlavePath());
  ASSERT_NE(first, serial::kNoHandle);
  errno = 0;
  EXPECT_EQ(serial::Open(pty.SlavePath()), serial::kNoHandle) << "the same process, too";
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(serial::ErrorText(EBUSY), "Device or resource busy");
  // Another process that locks the device as terminal programs do is kept
  // out as well.
  const std::string path = pty.SlavePath();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock held";
  serial::Close(first);
  serial::Handle again = serial::Open(pty.SlavePath());
  EXPECT_NE(again, serial::kNoHandle) << "free again once closed";
  serial::Close(again);
}

TEST(SerialPort, OtherProgramsCannotOpenAnExclusiveTerminal) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to hand the terminal to another user";
  // The terminal belongs to an ordinary user, who could open it but for
  // exclusive mode (which does not hold against root).
  velko::test::Pty pty;
  const std::string path = pty.SlavePath();
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto openAsOtherUser = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      _exit(fd >= 0 ? 0 : (errno == EBUSY ? 1 : 3));
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(openAsOtherUser(), 0) << "open while nobody holds it";
  serial::Handle h = serial::Open(path);
  ASSERT_NE(h, serial::kNoHandle);
  EXPECT_EQ(openAsOtherUser(), 1) << "1: refused as busy";
  serial::Close(h);
  EXPECT_EQ(openAsOtherUser(), 0) << "exclusive mode ends with the last close";
}

TEST(SerialPort, AWriteTheOtherSideNeverReadsGivesUpAtItsTimeOut) {
  velko::test::Pty pty;  // its master side is never read
  serial::Handle h = serial::Open(pty.SlavePath());
  ASSERT_NE(h, serial::kNoHandle);
  ASSERT_TRUE(serial::SetState(h, serial::PortState{}));
  // In a child, so a write that never gives up fails the test instead of
  // holding it.
  pid_t pid = fork();
  if (pid == 0) {
    const std::string bytes(1 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    const bool written =
        serial::Write(h, bytes.data(), bytes.size(), serial::WriteTimeouts{0, 300});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    _exit(!written && errno == ETIMEDOUT && ms >= 290 && ms < 4000 ? 0 : 1);
  }
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "the write did not give up";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "false with ETIMEDOUT after about 300 ms";
  serial::Close(h);
}
