// Reading benchmark of the per-user store: how long parsing a store takes
// as the number of its values grows, up to the entry limit, and how soon a
// hostile store (15 MB of short value lines) is refused. The time per value
// stays flat when reading is linear.
//
// Usage: bench_profile [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/profile/Profile.h"

using velko::profile::Contents;

namespace {

std::string StoreText(std::size_t values) {
  std::string text = "[RegReminders]\n";
  for (std::size_t i = 0; i < values; ++i) text += std::to_string(100000 + i) + "=text:value\n";
  return text;
}

// The best of `runs` parses, in milliseconds.
double BestMs(const std::string& text, int runs, bool& tooLarge) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const Contents c = Contents::Parse(text);
    const auto end = std::chrono::steady_clock::now();
    tooLarge = c.TooLarge();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("per-user store: parse time by number of values (best of %d)\n", runs);
  std::printf("%10s %10s %12s %14s\n", "values", "bytes", "ms", "us per value");
  const std::size_t limit = Contents::kEntryLimit - 1;  // the key line counts too
  for (std::size_t n : {std::size_t{1000}, std::size_t{2500}, std::size_t{5000}, limit}) {
    const std::string text = StoreText(n);
    bool tooLarge = false;
    const double ms = BestMs(text, runs, tooLarge);
    std::printf("%10zu %10zu %12.2f %14.3f%s\n", n, text.size(), ms, ms * 1000 / double(n),
                tooLarge ? "  (refused)" : "");
  }
  std::string hostile = "[RegReminders]\n";
  for (int i = 0; i < 1250000; ++i) hostile += std::to_string(10000 + i % 90000) + "=text:\n";
  bool tooLarge = false;
  const double ms = BestMs(hostile, runs, tooLarge);
  std::printf("hostile store of %zu bytes, 1250000 values: %.2f ms, %s\n", hostile.size(), ms,
              tooLarge ? "refused" : "read");
  return 0;
}
