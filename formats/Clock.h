// The one clock of the kit: steady milliseconds for waits, polls and the
// spacing of writes, calendar seconds for the reminders' times, and
// sleeping. Every part that waits or stamps a time takes a Clock (the
// streams, the line manager, the sinks, the status dialog's animation, the
// reminder store and the reminder program); each defaults to Clock::Real().
// Tests hand in a fake clock that moves on at once when something sleeps.
//
// A wait for something outside the program (input on a descriptor, an
// event) asks BlockingWaitMs how long it may block: the real clock gives
// the time left, so such waits keep their timing without spinning; a fake
// clock gives 0, so the wait only looks and then moves the clock on with
// SleepUntilMs.
//
// Plain C++.
#pragma once

#include <cstdint>
#include <ctime>

namespace velko::formats {

// The local calendar time of `seconds` since 1970 into *out, as
// localtime_r gives it; false when there is none. Times before 1970 too,
// which the Windows C library does not convert: there the same moment 400
// years on (the calendar repeats every 400 years) is converted and the
// year taken back, so every system reads a stored time the same.
bool LocalTime(std::int64_t seconds, std::tm* out);

class Clock {
 public:
  virtual ~Clock();

  // Milliseconds of steady time. The real clock counts from its first use
  // in the process (the process clock).
  virtual int64_t NowMs() = 0;
  // Seconds since 1 January 1970 UTC.
  virtual int64_t WallSeconds() = 0;
  // Returns once NowMs() >= deadline; sleeps, never spins.
  virtual void SleepUntilMs(int64_t deadline) = 0;
  // How long a wait for the outside may block before `deadline` (0 when the
  // deadline has passed, always 0 on a fake clock).
  virtual int64_t BlockingWaitMs(int64_t deadline) = 0;

  // The real clock: the steady clock of the system and its calendar time.
  // Safe to use from any thread.
  static Clock& Real();
};

}  // namespace velko::formats
