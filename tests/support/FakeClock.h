// A clock for tests: time stands still until something sleeps, and a sleep
// moves it on to its deadline at once, so a test of a wait takes no time
// and can check how long the code under test would have waited. Calendar
// seconds move with it. Waits for the outside (a descriptor, an event) only
// look, never block (BlockingWaitMs is 0). Plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "formats/Clock.h"

namespace velko::test {

class FakeClock : public formats::Clock {
 public:
  static constexpr int64_t kDefaultWallSeconds = 1700000000;  // 14 November 2023

  explicit FakeClock(int64_t wallSeconds = kDefaultWallSeconds) : wallBase_(wallSeconds) {}

  int64_t NowMs() override { return nowMs_; }
  int64_t WallSeconds() override { return wallBase_ + nowMs_ / 1000; }
  void SleepUntilMs(int64_t deadline) override {
    sleeps.push_back(deadline > nowMs_ ? deadline - nowMs_ : 0);
    if (deadline > nowMs_) nowMs_ = deadline;
    if (onSleep) onSleep();
  }
  int64_t BlockingWaitMs(int64_t) override { return 0; }

  // Moves the clock on without a sleep (time the test lets pass).
  void Advance(int64_t ms) { nowMs_ += ms; }
  // Sets the calendar time from now on.
  void SetWallSeconds(int64_t seconds) { wallBase_ = seconds - nowMs_ / 1000; }
  // All the time slept so far.
  int64_t SleptMs() const {
    int64_t total = 0;
    for (int64_t ms : sleeps) total += ms;
    return total;
  }

  // How long each sleep waited, in order.
  std::vector<int64_t> sleeps;
  // Runs after every sleep, once the clock has moved on (a test may let
  // more time pass, or give a peer on real time a moment).
  std::function<void()> onSleep;

 private:
  int64_t nowMs_ = 0;
  int64_t wallBase_;
};

}  // namespace velko::test
