#include "modem/StreamInput.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/serial/Serial.h"

namespace velko::modem {

namespace {

// The idle callback and its context change together, under the lock.
struct IdleHook {
  IdleCallback callback = nullptr;
  void* context = nullptr;
};

std::mutex g_idleLock;
IdleHook g_idle;
std::atomic<int> g_cancel{0};

IdleHook CurrentIdleHook() {
  std::lock_guard<std::mutex> lock(g_idleLock);
  return g_idle;
}

}  // namespace

int64_t ProcessClockMs() {
  return velko::formats::Clock::Real().NowMs();
}

TickTimer::TickTimer(velko::formats::Clock& clock) : clock_(&clock), start_(clock.NowMs()) {}
TickTimer::~TickTimer() = default;
long TickTimer::ElapsedSeconds() const {
  return static_cast<long>((clock_->NowMs() - start_) / 1000);
}
long TickTimer::ElapsedMinutes() const {
  return static_cast<long>((clock_->NowMs() - start_) / 60000);
}
long TickTimer::ElapsedHundredths() const {
  return static_cast<long>((clock_->NowMs() - start_) * 100 / 1000);
}
void TickTimer::Restart() {
  start_ = clock_->NowMs();
}

void Delay(long n) {
  Delay(n, velko::formats::Clock::Real());
}

void Delay(long n, velko::formats::Clock& clock) {
  if (n <= 0) return;
  clock.SleepUntilMs(clock.NowMs() + int64_t{n} * 1000 / 10);
}

void DelayOrReadable(long n, int fd, velko::formats::Clock& clock) {
  if (n <= 0) return;
  if (fd < 0) {
    Delay(n, clock);
    return;
  }
  const int64_t until = clock.NowMs() + int64_t{n} * 1000 / 10;
  // The real clock blocks on the descriptor up to the end of the poll; a
  // fake one only looks.
  if (velko::serial::WaitReadable(fd, static_cast<int>(clock.BlockingWaitMs(until))) &&
      velko::serial::BytesWaiting(fd) > 0) {
    return;
  }
  // Nothing came (or the descriptor reports a hang-up without data, or the
  // wait was cut short): sleep out the poll rather than spin on it.
  clock.SleepUntilMs(until);
}

void InstallIdleCallback(IdleCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(g_idleLock);
  g_idle.callback = callback;
  g_idle.context = callback ? context : nullptr;
}

std::atomic<int>& GlobalCancelFlag() {
  return g_cancel;
}

void ResetYieldState() {
  InstallIdleCallback(nullptr, nullptr);
  g_cancel = 0;
}

bool Yield() {
  const IdleHook idle = CurrentIdleHook();
  if (idle.callback) idle.callback(idle.context);
  if (g_cancel.load() != 0) return true;
  velko::pump::ProcessPending();
  return false;
}

}  // namespace velko::modem
