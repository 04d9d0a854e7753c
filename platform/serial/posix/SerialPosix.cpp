#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "platform/serial/Serial.h"
#include "platform/settings/Settings.h"

namespace velko::serial {
namespace {

struct BaudEntry {
  long baud;
  speed_t code;
};

constexpr BaudEntry kBauds[] = {
    {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool BaudCode(long baud, speed_t* code) {
  for (const auto& e : kBauds) {
    if (e.baud == baud) {
      *code = e.code;
      return true;
    }
  }
  return false;
}

long BaudValue(speed_t code) {
  for (const auto& e : kBauds) {
    if (e.code == code) return e.baud;
  }
  return 0;
}

// ENOTTY and EINVAL from a modem-control call: the device has no lines.
bool NoControlLines(int err) {
  return err == ENOTTY || err == EINVAL;
}

bool ToUpperEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

// One write. A socket (a call routed over TCP) is written with send() so
// that a closed other side fails with EPIPE instead of raising SIGPIPE,
// which would end the program.
ssize_t WriteSome(Handle h, const void* bytes, size_t count) {
  ssize_t w = ::send(h, bytes, count, MSG_NOSIGNAL);
  if (w >= 0 || errno != ENOTSOCK) return w;
  return ::write(h, bytes, count);
}

// The handles Open opened (and so put in exclusive mode) that are still open.
std::set<Handle>& ExclusiveHandles() {
  static std::set<Handle> handles;
  return handles;
}

bool Lines(Handle h, int* bits) {
  if (::ioctl(h, TIOCMGET, bits) == 0) return true;
  return false;
}

}  // namespace

std::string DevicePath(std::string_view portName) {
  if (portName.empty()) portName = "COM1:";
  std::string_view bare = portName;
  if (!bare.empty() && bare.back() == ':') bare.remove_suffix(1);
  for (int n = 1; n <= 4; ++n) {
    std::string com = "COM" + std::to_string(n);
    if (ToUpperEquals(bare, com)) {
      return velko::settings::Current().Get("SerialDevice." + com,
                                            "/dev/ttyS" + std::to_string(n - 1));
    }
  }
  return std::string(portName);
}

Handle Open(std::string_view portName) {
  std::string path = DevicePath(portName);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kNoHandle;
  // Without sharing: the lock on the device keeps out every opener that
  // locks it (this kit in any process, and terminal programs that flock
  // their port), and it ends with the process, so no stale lock is left.
  // Exclusive mode makes the driver refuse any further open of a terminal
  // by other programs (root excepted).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    errno = err;
    return kNoHandle;
  }
  if (::ioctl(fd, TIOCEXCL) != 0 && !NoControlLines(errno)) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return kNoHandle;
  }
  ExclusiveHandles().insert(fd);
  return fd;
}

Handle Duplicate(Handle h) {
  if (h < 0) {
    errno = EBADF;
    return kNoHandle;
  }
  return ::fcntl(h, F_DUPFD_CLOEXEC, 0);
}

bool Close(Handle h) {
  if (h < 0) return false;
  // Exclusive mode belongs to the terminal, not to a descriptor (a
  // pseudo-terminal whose other side stays open would keep it), so the
  // opener ends it; a copy of the handle (a call's, from the provider)
  // leaves it to the opener.
  if (ExclusiveHandles().erase(h) != 0) ::ioctl(h, TIOCNXCL);
  return ::close(h) == 0;
}

bool IsOpen(Handle h) {
  return h >= 0 && ::fcntl(h, F_GETFD) != -1;
}

bool GetState(Handle h, PortState* state) {
  termios t{};
  if (h < 0 || ::tcgetattr(h, &t) != 0) return false;
  PortState s;
  s.baud = BaudValue(::cfgetospeed(&t));
  s.parity = !(t.c_cflag & PARENB) ? kNoParity
#ifdef CMSPAR
             : (t.c_cflag & CMSPAR) ? ((t.c_cflag & PARODD) ? kMarkParity : kSpaceParity)
#endif
             : (t.c_cflag & PARODD) ? kOddParity
                                    : kEvenParity;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.byteSize = 5;
      break;
    case CS6:
      s.byteSize = 6;
      break;
    case CS7:
      s.byteSize = 7;
      break;
    default:
      s.byteSize = 8;
      break;
  }
  s.stopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
  s.binary = !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) && !(t.c_lflag & ICANON);
  s.parityCheck = (t.c_iflag & INPCK) != 0;
  s.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
  s.outxDsrFlow = false;
  s.outX = (t.c_iflag & IXON) != 0;
  s.inX = (t.c_iflag & IXOFF) != 0;
  s.txContinueOnXoff = (t.c_iflag & IXANY) != 0;
  int bits = 0;
  if (Lines(h, &bits)) {
    s.controlLines = true;
    s.dtrControl = (bits & TIOCM_DTR) ? kLineEnable : kLineDisable;
    s.rtsControl = (bits & TIOCM_RTS) ? kLineEnable : kLineDisable;
  } else {
    s.controlLines = false;
    s.dtrControl = kLineDisable;
    s.rtsControl = kLineDisable;
  }
  s.dsrSensitivity = false;
  *state = s;
  return true;
}

bool SetState(Handle h, const PortState& state) {
  termios t{};
  if (h < 0 || ::tcgetattr(h, &t) != 0) return false;
  speed_t code;
  if (!BaudCode(state.baud, &code)) {
    errno = EINVAL;
    return false;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL | HUPCL;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
  t.c_cflag &= ~CMSPAR;
#endif
  switch (state.byteSize) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    case 8:
      t.c_cflag |= CS8;
      break;
    default:
      errno = EINVAL;
      return false;
  }
  switch (state.parity) {
    case kNoParity:
      break;
    case kOddParity:
      t.c_cflag |= PARENB | PARODD;
      break;
    case kEvenParity:
      t.c_cflag |= PARENB;
      break;
#ifdef CMSPAR
    case kMarkParity:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case kSpaceParity:
      t.c_cflag |= PARENB | CMSPAR;
      break;
#endif
    default:
      errno = EINVAL;
      return false;
  }
  if (state.stopBits != kOneStopBit) t.c_cflag |= CSTOPB;
  if (state.parityCheck) t.c_iflag |= INPCK;
  if (state.outxCtsFlow) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (state.outX) t.c_iflag |= IXON;
  if (state.inX) t.c_iflag |= IXOFF;
  if (state.txContinueOnXoff) t.c_iflag |= IXANY;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  if (::tcsetattr(h, TCSANOW, &t) != 0) return false;
  // DTR and RTS: "enable" raises the line; handshake and toggle modes are
  // left to the driver's flow control, which raises them while open.
  if (!SetDtr(h, state.dtrControl != kLineDisable)) return false;
  int rts = TIOCM_RTS;
  if (::ioctl(h, state.rtsControl == kLineDisable ? TIOCMBIC : TIOCMBIS, &rts) != 0 &&
      !NoControlLines(errno)) {
    return false;
  }
  return true;
}

bool SetBaud(Handle h, long baud) {
  termios t{};
  speed_t code;
  if (h < 0 || ::tcgetattr(h, &t) != 0) return false;
  if (!BaudCode(baud, &code)) {
    errno = EINVAL;
    return false;
  }
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  return ::tcsetattr(h, TCSANOW, &t) == 0;
}

long BytesWaiting(Handle h) {
  if (h < 0) {
    errno = EBADF;
    return -1;
  }
  int n = 0;
  if (::ioctl(h, FIONREAD, &n) != 0) {
    if (errno == EBADF) return -1;
    // A pseudo-terminal whose other side has gone reports EIO; a hang-up
    // shows as POLLHUP with nothing left to read.
    int err = errno;
    pollfd p{h, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) err = EIO;
    errno = err;
    return -1;
  }
  return n;
}

long ReadAvailable(Handle h, void* buffer, size_t count) {
  if (h < 0) {
    errno = EBADF;
    return -1;
  }
  if (count == 0) return 0;
  for (;;) {
    ssize_t r = ::read(h, buffer, count);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool Write(Handle h, const void* bytes, size_t count, const WriteTimeouts& timeouts) {
  if (h < 0) {
    errno = EBADF;
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(timeouts.multiplierMs * count + timeouts.constantMs);
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t done = 0;
  while (done < count) {
    ssize_t w = WriteSome(h, p + done, count - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd pfd{h, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(left.count()));
  }
  return true;
}

bool WaitReadable(Handle h, int ms) {
  if (h < 0) return false;
  pollfd p{h, POLLIN, 0};
  int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
  return r == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool ModemStatus(Handle h, uint32_t* bits) {
  *bits = 0;
  if (!IsOpen(h)) {
    errno = EBADF;
    return false;
  }
  int lines = 0;
  if (!Lines(h, &lines)) return NoControlLines(errno);
  if (lines & TIOCM_CTS) *bits |= kCts;
  if (lines & TIOCM_DSR) *bits |= kDsr;
  if (lines & TIOCM_RNG) *bits |= kRing;
  if (lines & TIOCM_CAR) *bits |= kRlsd;
  return true;
}

bool SetDtr(Handle h, bool on) {
  int dtr = TIOCM_DTR;
  if (::ioctl(h, on ? TIOCMBIS : TIOCMBIC, &dtr) == 0) return true;
  return NoControlLines(errno) && IsOpen(h);
}

bool ClearError(Handle h) {
  if (IsOpen(h)) return true;
  errno = EBADF;
  return false;
}

std::string ErrorText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(err);
}

}  // namespace velko::serial
