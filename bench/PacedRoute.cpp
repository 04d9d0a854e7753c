#include "bench/PacedRoute.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bench/SessionTimeline.h"
#include "platform/net/Net.h"
#include "tools/modem-emulator/LinePacer.h"

namespace velko::bench {
namespace {

// How long the service may take to take a call, and an end to take bytes.
constexpr int kWaitMs = 5000;

// Writes all of `bytes`, waiting while a non-blocking socket is full;
// false when the other end is gone.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, kWaitMs);
      if (r == 0 || (r < 0 && errno != EINTR)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads what `fd` has into `line`; false once it has hung up.
bool Take(int fd, velko::emulator::LinePacer& line) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    line.Push(std::string_view(buffer, static_cast<size_t>(n)), SteadyUs());
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

PacedRoute::PacedRoute(int servicePort, long baud) : servicePort_(servicePort), baud_(baud) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    Fail(std::string("cannot make the route's stop pipe: ") + std::strerror(errno));
    return;
  }
  std::string why;
  int port = 0;
  listener_ = velko::net::ListenLoopback(0, {.backlog = 4}, &port, &why);
  if (listener_ < 0) {
    Fail(why);
    return;
  }
  port_ = port;
  thread_ = std::thread([this] { Serve(); });
}

PacedRoute::~PacedRoute() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string PacedRoute::Failure() const {
  const std::lock_guard<std::mutex> hold(failureLock_);
  return failure_;
}

void PacedRoute::Fail(const std::string& why) {
  const std::lock_guard<std::mutex> hold(failureLock_);
  failure_ = why;
}

void PacedRoute::Serve() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents != 0) return;
    if (p[0].revents & POLLIN) {
      const int caller = velko::net::Accept(listener_, nullptr);
      if (caller >= 0) Carry(caller);
    }
  }
}

void PacedRoute::Carry(int caller) {
  std::string why;
  const int service = velko::net::ConnectLoopback(servicePort_, kWaitMs, &why);
  if (service < 0) {
    Fail(why);
    ::close(caller);
    return;
  }
  ++calls_;
  velko::emulator::LinePacer up(baud_), down(baud_);  // to the service, and back
  bool callerOn = true, serviceOn = true;
  for (;;) {
    const int64_t now = SteadyUs();
    if (!SendAll(service, up.TakeDue(now))) serviceOn = false;
    if (!SendAll(caller, down.TakeDue(now))) callerOn = false;
    // A hang-up ends the call once what that end sent has crossed.
    if ((!callerOn && up.Queued() == 0) || (!serviceOn && down.Queued() == 0)) break;
    pollfd p[3] = {{caller, static_cast<short>(callerOn && !up.Full() ? POLLIN : 0), 0},
                   {service, static_cast<short>(serviceOn && !down.Full() ? POLLIN : 0), 0},
                   {wake_[0], POLLIN, 0}};
    int64_t next = -1;
    for (const int64_t due : {up.NextDueUs(), down.NextDueUs()}) {
      if (due >= 0 && (next < 0 || due < next)) next = due;
    }
    const int timeout =
        next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, (next - now + 999) / 1000));
    if (::poll(p, 3, timeout) < 0 && errno != EINTR) break;
    if (p[2].revents != 0) break;  // the route stops
    if (p[0].revents != 0 && !Take(caller, up)) callerOn = false;
    if (p[1].revents != 0 && !Take(service, down)) serviceOn = false;
  }
  ::close(service);
  ::close(caller);
}

}  // namespace velko::bench
