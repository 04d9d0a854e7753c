// Start-up benchmark of the wizard: how long Velko takes from exec to its
// first window, and how much memory it needs on the way.
//
// Runs the program RUNS times (default 10) with VELKO_QUIT_AT_INTRO=1, which
// ends it as soon as the intro dialog has been shown and painted, each run in
// a fresh temporary home and XDG tree (so no user data is read) and on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise. Prints the median
// and best wall time and the largest peak resident set of the runs.
//
// Usage: bench_startup [RUNS] [PROGRAM]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kGoalMs = 150.0;
constexpr double kGoalMb = 60.0;

struct Run {
  double ms = 0;
  double peakMb = 0;
  bool ok = false;
};

Run RunOnce(const std::string& program, const std::string& root) {
  // The caller's environment without its own folders and settings.
  const auto replaced = [](const std::string& var) {
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                             "XDG_RUNTIME_DIR=", "VELKO_SETTINGS=", "VELKO_QUIT_AT_INTRO="}) {
      if (var.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) env.emplace_back(*e);
  }
  for (const char* dir : {"home", "config", "data", "cache", "run"}) {
    std::filesystem::create_directories(root + "/" + dir);
  }
  std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
  env.push_back("HOME=" + root + "/home");
  env.push_back("XDG_CONFIG_HOME=" + root + "/config");
  env.push_back("XDG_DATA_HOME=" + root + "/data");
  env.push_back("XDG_CACHE_HOME=" + root + "/cache");
  env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
  env.push_back("VELKO_QUIT_AT_INTRO=1");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  const auto end = std::chrono::steady_clock::now();
  run.ms = std::chrono::duration<double, std::milli>(end - start).count();
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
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
  std::vector<double> times;
  double peak = 0;
  for (int i = 0; i < runs; ++i) {
    const Run run = RunOnce(program, std::string(root) + "/" + std::to_string(i));
    if (!run.ok) {
      std::fprintf(stderr, "bench_startup: run %d of %s failed\n", i + 1, program.c_str());
      std::filesystem::remove_all(root);
      return 1;
    }
    times.push_back(run.ms);
    peak = std::max(peak, run.peakMb);
  }
  std::filesystem::remove_all(root);
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("Velko start-up to the intro dialog, %d runs:\n", runs);
  std::printf("  time    median %.1f ms, best %.1f ms, worst %.1f ms (goal under %.0f ms)\n",
              median, times.front(), times.back(), kGoalMs);
  std::printf("  memory  peak resident %.1f MB (goal under %.0f MB)\n", peak, kGoalMb);
  std::printf("  %s\n", median < kGoalMs && peak < kGoalMb ? "within the goals" : "OVER a goal");
  return 0;
}
