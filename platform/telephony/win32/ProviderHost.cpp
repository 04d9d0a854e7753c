// The telephony provider's events on the thread's window messages, and
// its connections on Winsock (see ProviderHost.h). One message-only window
// of the provider, made on the thread that first needs it (the UI thread,
// at lineInitialize), receives the posted tasks and the timers; a watch is
// a short timer that looks at its handle.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <map>
#include <set>

#include "platform/telephony/ProviderHost.h"

namespace velko::tapi::host {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kWatchMs = 10;

struct PostedTask {
  unsigned long queue;
  Task task;
};

std::set<unsigned long> g_queues;  // the queues alive
unsigned long g_nextQueue = 1;
std::map<UINT_PTR, Task*> g_timers;  // by timer id: what fires
UINT_PTR g_nextTimer = 1;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTask) {
    auto* posted = reinterpret_cast<PostedTask*>(lParam);
    if (g_queues.count(posted->queue) != 0) posted->task();
    delete posted;
    return 0;
  }
  if (message == WM_TIMER) {
    auto it = g_timers.find(wParam);
    if (it == g_timers.end()) {
      ::KillTimer(window, wParam);
      return 0;
    }
    // A copy: the timer may be destroyed while its task runs.
    const Task fire = *it->second;
    fire();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND Window() {
  static HWND window = [] {
    WNDCLASSW kind{};
    kind.lpfnWndProc = WindowProc;
    kind.hInstance = ::GetModuleHandleW(nullptr);
    kind.lpszClassName = L"VelkoTelephonyProvider";
    ::RegisterClassW(&kind);
    return ::CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             kind.hInstance, nullptr);
  }();
  return window;
}

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET AsSocket(serial::Handle h) {
  return static_cast<SOCKET>(static_cast<ULONG_PTR>(static_cast<unsigned int>(h)));
}

bool IsSocket(serial::Handle h) {
  int type = 0;
  int size = sizeof type;
  return ::getsockopt(AsSocket(h), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
}

// True when a select on the socket reports it ready in one of the sets.
bool Selected(SOCKET s, bool read, bool write) {
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  if (read) FD_SET(s, &readable);
  if (write) {
    FD_SET(s, &writable);
    FD_SET(s, &failed);  // a connection that failed shows here
  }
  timeval now{0, 0};
  return ::select(0, &readable, &writable, &failed, &now) > 0;
}

}  // namespace

bool CanQueue() {
  return Window() != nullptr;
}

struct Queue::Impl {
  unsigned long id = g_nextQueue++;
};

Queue::Queue() : impl_(std::make_unique<Impl>()) {
  g_queues.insert(impl_->id);
}

Queue::~Queue() {
  g_queues.erase(impl_->id);
}

void Queue::Post(Task task) {
  auto* posted = new PostedTask{impl_->id, std::move(task)};
  if (!::PostMessageW(Window(), kRunTask, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

struct Timer::Impl {
  UINT_PTR id = g_nextTimer++;
  Task fire;
  bool repeat = false;
};

Timer::Timer(Task fire) : impl_(std::make_unique<Impl>()) {
  impl_->fire = [this, fire = std::move(fire)] {
    if (!impl_->repeat) Stop();
    fire();
  };
}

Timer::~Timer() {
  Stop();
}

void Timer::Start(long ms, bool repeat) {
  impl_->repeat = repeat;
  g_timers[impl_->id] = &impl_->fire;
  ::SetTimer(Window(), impl_->id, static_cast<UINT>(ms < 1 ? 1 : ms), nullptr);
}

void Timer::Stop() {
  ::KillTimer(Window(), impl_->id);
  g_timers.erase(impl_->id);
}

struct Watch::Impl {
  explicit Impl(Task look) : timer(std::move(look)) {}
  Timer timer;
};

Watch::Watch(serial::Handle handle, Kind kind, Task ready)
    : impl_(std::make_unique<Impl>([handle, kind, ready = std::move(ready)] {
        const bool due = IsSocket(handle)
                             ? Selected(AsSocket(handle), kind == kReadable, kind == kWritable)
                             : kind == kWritable || serial::BytesWaiting(handle) != 0;
        if (due) ready();
      })) {
  impl_->timer.Start(kWatchMs, true);
}

Watch::~Watch() = default;

serial::Handle StartConnection(const std::string& route) {
  StartWinsock();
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
  SOCKET s = ::socket(res->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    ::freeaddrinfo(res);
    return serial::kNoHandle;
  }
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  const int r = ::connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen));
  ::freeaddrinfo(res);
  if (r != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
    ::closesocket(s);
    return serial::kNoHandle;
  }
  return static_cast<serial::Handle>(s);
}

int ConnectionOutcome(serial::Handle connection) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(AsSocket(connection), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                   &len) != 0) {
    return EIO;
  }
  if (err == 0) return 0;
  return err == WSAECONNREFUSED ? ECONNREFUSED : EIO;
}

bool PeerHungUp(serial::Handle connection) {
  if (!IsSocket(connection)) return serial::BytesWaiting(connection) < 0;
  if (!Selected(AsSocket(connection), true, false)) return false;
  char byte;
  const int n = ::recv(AsSocket(connection), &byte, 1, MSG_PEEK);
  return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

void CloseConnection(serial::Handle connection) {
  ::shutdown(AsSocket(connection), SD_BOTH);
  ::closesocket(AsSocket(connection));
}

}  // namespace velko::tapi::host
