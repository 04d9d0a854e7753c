#include "modem/StreamInput.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/serial/Serial.h"

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point& ClockOrigin() {
  static const Clock::time_point origin = Clock::now();
  return origin;
}

IdleCallback g_idle = nullptr;
void* g_idleContext = nullptr;
int g_cancel = 0;

}  // namespace

int64_t ProcessClockMs() {
  const auto& origin = ClockOrigin();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count();
}

TickTimer::TickTimer() : start_(ProcessClockMs()) {}
TickTimer::~TickTimer() = default;
long TickTimer::ElapsedSeconds() const {
  return static_cast<long>((ProcessClockMs() - start_) / 1000);
}
long TickTimer::ElapsedMinutes() const {
  return static_cast<long>((ProcessClockMs() - start_) / 60000);
}
long TickTimer::ElapsedHundredths() const {
  return static_cast<long>((ProcessClockMs() - start_) * 100 / 1000);
}
void TickTimer::Restart() {
  start_ = ProcessClockMs();
}

void Delay(long n) {
  if (n <= 0) return;
  const int64_t until = ProcessClockMs() + n * 1000 / 10;
  for (int64_t now = ProcessClockMs(); now < until; now = ProcessClockMs()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(until - now));
  }
}

void DelayOrReadable(long n, int fd) {
  if (n <= 0) return;
  if (fd < 0) {
    Delay(n);
    return;
  }
  const int64_t until = ProcessClockMs() + n * 1000 / 10;
  for (int64_t now = ProcessClockMs(); now < until; now = ProcessClockMs()) {
    if (velko::serial::WaitReadable(fd, static_cast<int>(until - now))) {
      if (velko::serial::BytesWaiting(fd) > 0) return;
      // Readable without data: the other side has gone. Sleep out the
      // poll rather than spin on it.
      Delay((until - ProcessClockMs() + 99) / 100);
      return;
    }
  }
}

void InstallIdleCallback(IdleCallback callback, void* context) {
  g_idle = callback;
  g_idleContext = callback ? context : nullptr;
}

int& GlobalCancelFlag() {
  return g_cancel;
}

bool Yield() {
  if (g_idle) g_idle(g_idleContext);
  if (g_cancel != 0) return true;
  velko::pump::ProcessPending();
  return false;
}

namespace velko::pump {

void ProcessPending() {
  if (!QCoreApplication::instance()) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ProcessFor(int ms) {
  if (!QCoreApplication::instance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  // A single-shot timer bounds the wait; any event ends it sooner.
  QTimer guard;
  guard.setSingleShot(true);
  guard.start(ms < 0 ? 0 : ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace velko::pump
