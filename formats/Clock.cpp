#include "formats/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace velko::formats {

bool LocalTime(std::int64_t seconds, std::tm* out) {
#ifdef _WIN32
  // 64-bit times whatever the width of time_t (32 bits on 32-bit Windows).
  constexpr std::int64_t kFourHundredYears = 146097LL * 86400;  // days of 400 Gregorian years
  int years = 0;
  while (seconds < 0) {
    seconds += kFourHundredYears;
    years += 400;
  }
  const __time64_t t = seconds;
  if (_localtime64_s(out, &t) != 0) return false;
  out->tm_year -= years;
  return true;
#else
  const std::time_t t = static_cast<std::time_t>(seconds);
  return static_cast<std::int64_t>(t) == seconds && localtime_r(&t, out);
#endif
}

namespace {

class RealClock : public Clock {
 public:
  RealClock() : origin_(std::chrono::steady_clock::now()) {}

  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 origin_)
        .count();
  }
  int64_t WallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
  void SleepUntilMs(int64_t deadline) override {
    // Sleeps by the time left (a far deadline would overflow a time point).
    for (int64_t now = NowMs(); now < deadline; now = NowMs()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(deadline - now));
    }
  }
  int64_t BlockingWaitMs(int64_t deadline) override {
    // With a deadline of 500, a call at 480 gives 20 and one at 510 gives 0, not -10.
    const int64_t left = deadline - NowMs();
    return left > 0 ? left : 0;
  }

 private:
  const std::chrono::steady_clock::time_point origin_;
};

}  // namespace

Clock::~Clock() = default;

Clock& Clock::Real() {
  // Built on the first call, which sets the origin; the language makes this initialisation
  // thread-safe.
  static RealClock clock;
  return clock;
}

}  // namespace velko::formats
