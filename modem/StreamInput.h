// Timing and the message pump of the modem path: the process clock, the
// tick timer, Delay, Yield with its idle callback, and the process-wide
// cancel flag that the status dialog's Cancel button sets.
//
// All waiting on the modem path is a poll every tenth of a second on the UI
// thread. Delay sleeps instead of spinning: the same timing, no pumping, no
// processor used. Yield runs the idle callback (the status dialog's
// animation), reports the cancel flag and pumps pending Qt events, which is
// how the telephony reports and the dialog's buttons reach the program
// while a stream waits.
#pragma once

#include <cstdint>

// Milliseconds on the process clock (steady, counted from the first use).
int64_t ProcessClockMs();

// Measures time on the process clock; started (restarted) on construction.
class TickTimer {
 public:
  TickTimer();
  virtual ~TickTimer();
  virtual long ElapsedSeconds() const;
  virtual long ElapsedMinutes() const;
  virtual long ElapsedHundredths() const;
  virtual void Restart();

 private:
  int64_t start_;
};

// Waits until the process clock has advanced by n tenths of a second.
// Pumps no events. n <= 0 returns at once.
void Delay(long n);

// Waits up to n tenths of a second, returning early when `fd` has input
// (or has hung up). Used by the streams so that data is taken as soon as
// it arrives; the poll counts of the callers stay the same.
void DelayOrReadable(long n, int fd);

using IdleCallback = void (*)(void* context);

// Installs the function Yield calls first on every use; nullptr removes it.
void InstallIdleCallback(IdleCallback callback, void* context);

// The process-wide cancel flag: 0 means not cancelled.
int& GlobalCancelFlag();

// Runs the idle callback, reports cancellation (true when the global
// cancel flag is set, without pumping), else pumps the pending events and
// returns false.
bool Yield();

namespace velko::pump {

// Processes the events waiting in the UI thread's queue (nothing when no
// Qt application exists). Never waits.
void ProcessPending();

// Processes events, waiting up to `ms` milliseconds for the first one.
void ProcessFor(int ms);

}  // namespace velko::pump
