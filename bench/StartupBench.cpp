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
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
constexpr double kGoalRatio = 1.5;

struct Run {
  double ms = 0;
  double peakMb = 0;
  bool ok = false;
};

// Runs `argv` (argv[0] the program) in the fresh tree `root`; the first line
// the program prints goes to `firstLine` when given.
Run RunOnce(std::vector<std::string> args, const std::string& root, std::string* firstLine) {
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
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Run run;
  int out[2];
  if (pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return run;
  }
  std::string printed;
  char chunk[256];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (printed.size() < 4096) printed.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  const auto end = std::chrono::steady_clock::now();
  if (firstLine) *firstLine = printed.substr(0, printed.find('\n'));
  run.ms = std::chrono::duration<double, std::milli>(end - start).count();
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
