// Timing and the message pump of the modem path: the tick timer, Delay,
// Yield with its idle callback, and the process-wide cancel flag that the
// status dialog's Cancel button sets.
//
// All waiting on the modem path is a poll every tenth of a second. Time
// comes from a velko::formats::Clock (the stream's, or the real clock by default);
// Delay sleeps instead of spinning: the same timing, no pumping, no
// processor used. Yield runs the idle callback (the status dialog's
// animation), reports the cancel flag and pumps pending events (Qt's on
// Linux, the thread's window messages on Windows: platform/pump), which is
// how the telephony reports and the dialog's buttons reach the program
// while a stream waits.
//
// Process-wide state, all of it here: the cancel flag and the idle
// callback. Both may be read from any thread (a service runs one session
// per thread and sets neither); only the UI thread, or a test, changes
// them. ResetYieldState puts both back to their start.
#pragma once

#include <atomic>
#include <cstdint>

#include "formats/Clock.h"
#include "platform/pump/Pump.h"  // velko::pump, which Yield runs

namespace velko::modem {

// Milliseconds on the real process clock (counted from its first use).
int64_t ProcessClockMs();

// Measures time on a clock (the real one unless given); started on
// construction.
class TickTimer {
 public:
  explicit TickTimer(velko::formats::Clock& clock = velko::formats::Clock::Real());
  virtual ~TickTimer();
  TickTimer(const TickTimer&) = default;
  TickTimer& operator=(const TickTimer&) = default;
  virtual long ElapsedSeconds() const;
  virtual long ElapsedMinutes() const;
  virtual long ElapsedHundredths() const;
  virtual void Restart();

 private:
  velko::formats::Clock* clock_;
  int64_t start_;
};

// Waits until the clock has advanced by n tenths of a second. Pumps no
// events. n <= 0 returns at once. Delay(n) waits on the real clock.
void Delay(long n);
void Delay(long n, velko::formats::Clock& clock);

// Waits up to n tenths of a second on `clock`, returning early when `fd`
// has input (or has hung up). Used by the streams so that data is taken as
// soon as it arrives; the poll counts of the callers stay the same. With a
// fake clock the descriptor is only looked at, never waited on.
void DelayOrReadable(long n, int fd, velko::formats::Clock& clock);

using IdleCallback = void (*)(void* context);

// Installs the function Yield calls first on every use; nullptr removes it.
// The callback runs on the thread that calls Yield.
void InstallIdleCallback(IdleCallback callback, void* context);

// The process-wide cancel flag: 0 means not cancelled.
std::atomic<int>& GlobalCancelFlag();

// Clears the cancel flag and removes the idle callback.
void ResetYieldState();

// Runs the idle callback, reports cancellation (true when the global
// cancel flag is set, without pumping), else pumps the pending events and
// returns false.
bool Yield();

}  // namespace velko::modem
