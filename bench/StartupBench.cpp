// Start-up benchmark of the wizard: how long Velko takes from exec to its
// first window, and how much memory it needs on the way, beside a bare Qt
// dialog of the same size started in the same run.
//
// Runs the program RUNS times (default 10) with VELKO_QUIT_AT_INTRO=1, which
// ends it as soon as the intro dialog has been shown and painted, each run in
// a fresh temporary home and XDG tree (so no user data is read) and on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise (under xvfb-run or
// on a desktop, pass QT_QPA_PLATFORM=xcb for a real X server). Each wizard
// run is followed by a run of the bare dialog, so both see the same machine.
// Prints the median, best and worst wall time, the largest peak resident
// set, and the ratio of the medians.
//
// Usage: bench_startup [RUNS] [PROGRAM]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/Process.h"

namespace {

constexpr double kGoalMs = 150.0;
constexpr double kGoalMb = 60.0;
constexpr double kGoalRatio = 1.5;

struct Run {
  double ms = 0;
  double peakMb = 0;
  bool ok = false;
};

// Runs `argv` (argv[0] the program) in the fresh tree `root`; the first line
// the program prints goes to `firstLine` when given.
Run RunOnce(std::vector<std::string> args, const std::string& root, std::string* firstLine) {
  namespace proc = velko::process;
  proc::Command command;
  command.argv = args;
  for (const char* dir : {"home", "config", "data", "cache", "run"}) {
    std::filesystem::create_directories(root + "/" + dir);
  }
  std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
  // The caller's environment without its own folders and settings.
  command.setEnv = {"HOME=" + root + "/home",           "XDG_CONFIG_HOME=" + root + "/config",
                    "XDG_DATA_HOME=" + root + "/data",  "XDG_CACHE_HOME=" + root + "/cache",
                    "XDG_RUNTIME_DIR=" + root + "/run", "VELKO_QUIT_AT_INTRO=1"};
  command.unsetEnv = {"VELKO_SETTINGS"};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    command.setEnv.push_back("QT_QPA_PLATFORM=offscreen");
  command.in = proc::Io::kInherit;
  command.out = proc::Io::kPipe;

  Run run;
  const auto start = std::chrono::steady_clock::now();
  const proc::Result result = proc::Run(command, proc::kNoLimit);
  const auto end = std::chrono::steady_clock::now();
  if (!result.ended) return run;
  if (firstLine) *firstLine = result.out.substr(0, result.out.find('\n'));
  run.ms = std::chrono::duration<double, std::milli>(end - start).count();
  run.peakMb = static_cast<double>(result.exit.peakKb) / 1024.0;
  run.ok = result.exit.Succeeded();
  return run;
}

struct Series {
  std::vector<double> times;
  double peak = 0;
  void Add(const Run& run) {
    times.push_back(run.ms);
    peak = std::max(peak, run.peakMb);
  }
  double Median() {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }
};

void Print(const char* what, Series& s) {
  const double median = s.Median();  // sorts the times
  std::printf("  %-12s median %6.1f ms, best %6.1f ms, worst %6.1f ms, peak resident %5.1f MB\n",
              what, median, s.times.front(), s.times.back(), s.peak);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string program = argc > 2 ? argv[2] : VELKO_PROGRAM;
  char pattern[] = "/tmp/velko-bench-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) {
    std::perror("bench_startup: temporary folder");
    return 1;
  }
  Series wizard, bare;
  for (int i = 0; i < runs; ++i) {
    std::string size;
    const Run run = RunOnce({program}, std::string(root) + "/w" + std::to_string(i), &size);
    int width = 0, height = 0;
    if (!run.ok || std::sscanf(size.c_str(), "intro %dx%d", &width, &height) != 2) {
      std::fprintf(stderr, "bench_startup: run %d of %s failed\n", i + 1, program.c_str());
      std::filesystem::remove_all(root);
      return 1;
    }
    wizard.Add(run);
    const Run reference = RunOnce({BARE_DIALOG, std::to_string(width), std::to_string(height)},
                                  std::string(root) + "/b" + std::to_string(i), nullptr);
    if (!reference.ok) {
      std::fprintf(stderr, "bench_startup: run %d of the bare dialog failed\n", i + 1);
      std::filesystem::remove_all(root);
      return 1;
    }
    bare.Add(reference);
  }
  std::filesystem::remove_all(root);
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::printf("Start-up to the first painted dialog, %d runs each, interleaved (%s platform):\n",
              runs, platform ? platform : "offscreen");
  Print("Velko", wizard);
  Print("bare dialog", bare);
  const double ratio = wizard.Median() / bare.Median();
  std::printf("  ratio       %.2f (goal at most %.1f); Velko goals: under %.0f ms, under %.0f MB\n",
              ratio, kGoalRatio, kGoalMs, kGoalMb);
  const bool within = ratio <= kGoalRatio && wizard.Median() < kGoalMs && wizard.peak < kGoalMb;
  std::printf("  %s\n", within ? "within the goals" : "OVER a goal");
  return 0;
}
