#include "platform/net/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace velko::net {
namespace {

// A port as an address names it: decimal digits only, 0 to 65535.
bool PortNumber(const std::string& text, int* out) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  *out = v;
  return true;
}

// "HOST:PORT" or "[V6HOST]:PORT" into its host and port.
bool SplitAddress(const std::string& where, std::string* host, std::string* port) {
  if (!where.empty() && where[0] == '[') {
    const std::size_t close = where.find(']');
    if (close == std::string::npos || close + 1 >= where.size() || where[close + 1] != ':') {
      return false;
    }
    *host = where.substr(1, close - 1);
    *port = where.substr(close + 2);
  } else {
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos) return false;
    *host = where.substr(0, colon);
    *port = where.substr(colon + 1);
  }
  int number = 0;
  return !host->empty() && PortNumber(*port, &number);
}

std::string AddressText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "an unknown address";
}

// The addresses of `where` for a stream socket; null with *why when there
// are none.
addrinfo* Resolve(const std::string& where, bool passive, std::string* why) {
  std::string host, port;
  if (!SplitAddress(where, &host, &port)) {
    *why = "not HOST:PORT: " + where;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *why = std::string(passive ? "cannot listen on " : "cannot reach ") + where + ": " +
           ::gai_strerror(rc);
    return nullptr;
  }
  return found;
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 &&
         ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Connects `fd` (non-blocking) to `a` by `deadline`; 0 or the errno value.
int ConnectBy(int fd, const addrinfo* a, std::chrono::steady_clock::time_point deadline) {
  if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) return errno;
    if (r <= 0) continue;
    int failure = 0;
    socklen_t len = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &len) != 0) return errno;
    return failure;
  }
}

}  // namespace

int Listen(const std::string& where, const ListenOptions& options, std::string* address,
           std::string* error) {
  addrinfo* found = Resolve(where, true, error);
  if (found == nullptr) return -1;
  const int type = SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0);
  const int backlog = options.backlog < 0 ? SOMAXCONN : options.backlog;
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | type, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (options.reusePort && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      why = std::string("cannot share the port: ") + std::strerror(errno);
      ::close(fd);
      fd = -1;
      continue;
    }
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, backlog) == 0) break;
    why = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on " + where + ": " + why;
    return -1;
  }
  if (address) *address = LocalAddress(fd);
  return fd;
}

int ListenLoopback(int port, const ListenOptions& options, int* boundPort, std::string* error) {
  const int fd = Listen("127.0.0.1:" + std::to_string(port), options, nullptr, error);
  if (fd >= 0 && boundPort) *boundPort = LocalPort(fd);
  return fd;
}

int Accept(int listener, std::string* peer) {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const int fd =
      ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0 && peer) *peer = AddressText(reinterpret_cast<sockaddr*>(&from));
  return fd;
}

int Connect(const std::string& where, int timeoutMs, std::string* error) {
  addrinfo* found = Resolve(where, false, error);
  if (found == nullptr) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = -1;
  int failure = EADDRNOTAVAIL;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      failure = errno;
      continue;
    }
    failure = ConnectBy(fd, a, deadline);
    if (failure == 0 && !SetBlocking(fd, true)) failure = errno;
    if (failure != 0) {
      ::close(fd);
      fd = -1;
      if (failure == ETIMEDOUT) break;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot reach " + where + ": " +
             (failure == ETIMEDOUT ? std::string("timed out") : std::strerror(failure));
  }
  return fd;
}

int ConnectLoopback(int port, int timeoutMs, std::string* error) {
  return Connect("127.0.0.1:" + std::to_string(port), timeoutMs, error);
}

namespace {

bool LocalAddressOf(const std::string& path, sockaddr_un* a, std::string* why) {
  *a = sockaddr_un{};
  a->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a->sun_path) {
    *why = "the path is empty or longer than a socket's path may be";
    return false;
  }
  std::memcpy(a->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

int ListenLocal(const std::string& path, unsigned mode, std::string* error) {
  std::string why;
  sockaddr_un a;
  if (!LocalAddressOf(path, &a, &why)) {
    *error = "cannot listen on " + path + ": " + why;
    return -1;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = "cannot listen on " + path + ": another kind of file is there";
      return -1;
    }
    const int probe = ConnectLocal(path, &why);
    if (probe >= 0) {
      ::close(probe);
      *error = "cannot listen on " + path + ": another program listens there";
      return -1;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectLocal(const std::string& path, std::string* error) {
  std::string why;
  sockaddr_un a;
  if (!LocalAddressOf(path, &a, &why)) {
    *error = "cannot reach " + path + ": " + why;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = "cannot reach " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::string LocalAddress(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "an unknown address";
  return AddressText(reinterpret_cast<sockaddr*>(&a));
}

std::string PeerAddress(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "an unknown address";
  return AddressText(reinterpret_cast<sockaddr*>(&a));
}

int LocalPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

int FreeLoopbackPort() {
  std::string ignored;
  const int fd = ListenLoopback(0, {.backlog = 1}, nullptr, &ignored);
  if (fd < 0) return 0;
  const int port = LocalPort(fd);
  ::close(fd);
  return port;
}

}  // namespace velko::net
