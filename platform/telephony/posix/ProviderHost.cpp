// The telephony provider's events on Qt's event loop, and its connections
// on POSIX sockets (see ProviderHost.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "platform/telephony/ProviderHost.h"

namespace velko::tapi::host {

bool CanQueue() {
  return QCoreApplication::instance() != nullptr;
}

struct Queue::Impl {
  QObject context;  // queued calls die with it
};

Queue::Queue() : impl_(std::make_unique<Impl>()) {}
Queue::~Queue() = default;

void Queue::Post(Task task) {
  QMetaObject::invokeMethod(&impl_->context, std::move(task), Qt::QueuedConnection);
}

struct Timer::Impl {
  QTimer* timer = new QTimer;
};

Timer::Timer(Task fire) : impl_(std::make_unique<Impl>()) {
  QObject::connect(impl_->timer, &QTimer::timeout, std::move(fire));
}

Timer::~Timer() {
  // Deleted later: this may run inside the timer's own signal.
  impl_->timer->stop();
  impl_->timer->deleteLater();
}

void Timer::Start(long ms, bool repeat) {
  impl_->timer->setSingleShot(!repeat);
  impl_->timer->start(static_cast<int>(ms));
}

void Timer::Stop() {
  impl_->timer->stop();
}

struct Watch::Impl {
  QSocketNotifier* notifier = nullptr;
};

Watch::Watch(serial::Handle handle, Kind kind, Task ready) : impl_(std::make_unique<Impl>()) {
  impl_->notifier = new QSocketNotifier(
      handle, kind == kReadable ? QSocketNotifier::Read : QSocketNotifier::Write);
  QObject::connect(impl_->notifier, &QSocketNotifier::activated, std::move(ready));
}

Watch::~Watch() {
  impl_->notifier->setEnabled(false);
  impl_->notifier->deleteLater();
}

serial::Handle StartConnection(const std::string& route) {
  size_t colon = route.rfind(':');
  if (colon == std::string::npos || colon == 0) return serial::kNoHandle;
  std::string host = route.substr(0, colon), port = route.substr(colon + 1);
  if (!host.empty() && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
    return serial::kNoHandle;
  }
  sockaddr_storage addr{};
  std::memcpy(&addr, res->ai_addr, res->ai_addrlen);
  const socklen_t len = res->ai_addrlen;
  ::freeaddrinfo(res);
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return serial::kNoHandle;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return serial::kNoHandle;
  }
  return fd;
}

int ConnectionOutcome(serial::Handle connection) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(connection, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

bool PeerHungUp(serial::Handle connection) {
  pollfd p{connection, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
    int n = 0;
    return ::ioctl(connection, FIONREAD, &n) != 0 || n == 0;
  }
  return false;
}

void CloseConnection(serial::Handle connection) {
  ::shutdown(connection, SHUT_RDWR);
  ::close(connection);
}

}  // namespace velko::tapi::host
