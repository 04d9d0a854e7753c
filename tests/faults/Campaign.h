// What the fault campaigns share: a private home for the programs they
// run, children started with a file-size limit or none and killed at will,
// their output read line by line, files read whole, and the figures
// printed at the end.
//
// A campaign prints one line per figure and ends with "PASS" (status 0),
// "FAIL" (status 1, with a line for every broken promise) or "SKIP"
// (status 77, with the reason: a variant this machine cannot run).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velko::test::faults {

using Clock = std::chrono::steady_clock;

inline constexpr int kSkipStatus = 77;

// ---- options ---------------------------------------------------------------

// "--name VALUE" options and bare words (the variants to run).
class Options {
 public:
  Options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) args_.push_back(argv[i]);
  }
  long Number(const std::string& name, long fallback) const {
    for (std::size_t i = 0; i + 1 < args_.size(); ++i) {
      if (args_[i] == name) return std::strtol(args_[i + 1].c_str(), nullptr, 10);
    }
    return fallback;
  }
  // True when `word` was given as a bare word (a variant to run).
  bool Has(const std::string& word) const {
    for (const std::string& a : args_) {
      if (a == word) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> args_;
};

// ---- results ---------------------------------------------------------------

class Report {
 public:
  explicit Report(std::string campaign) : campaign_(std::move(campaign)) {}
  void Figure(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("%s: %s: %s\n", campaign_.c_str(), name.c_str(), value.c_str());
    std::fflush(stdout);
  }
  void Figure(const std::string& name, long long value) { Figure(name, std::to_string(value)); }
  // A broken promise: printed at once, and the campaign fails. Safe from
  // any thread.
  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++faults_;
    if (faults_ <= 20) {
      std::printf("%s: FAULT: %s\n", campaign_.c_str(), what.c_str());
      std::fflush(stdout);
    }
  }
  bool Check(bool ok, const std::string& what) {
    if (!ok) Fault(what);
    return ok;
  }
  int Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
  }
  int Finish() const {
    if (faults_ > 20) std::printf("%s: (%d faults in all)\n", campaign_.c_str(), faults_);
    std::printf("%s: %s\n", campaign_.c_str(), faults_ == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
    return faults_ == 0 ? 0 : 1;
  }

 private:
  std::string campaign_;
  mutable std::mutex mutex_;
  int faults_ = 0;
};

inline int Skip(const std::string& campaign, const std::string& why) {
  std::printf("%s: SKIP: %s\n", campaign.c_str(), why.c_str());
  std::fflush(stdout);
  return kSkipStatus;
}

// ---- files -----------------------------------------------------------------

inline bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// The names in a folder (without "." and "..").
inline std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

inline void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListFolder(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

inline void MakeFolders(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

inline long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---- a private home ----------------------------------------------------------

// A folder with the home and XDG tree of the programs a campaign runs,
// removed at the end.
class Home {
 public:
  explicit Home(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velko-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data())) root_ = pattern;
    for (const char* sub : {"home", "config", "data", "cache", "run"}) {
      ::mkdir((root_ + "/" + sub).c_str(), 0700);
    }
  }
  ~Home() {
    if (!root_.empty() && !std::getenv("VELKO_KEEP_FAULTS")) RemoveTree(root_);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  bool Ok() const { return !root_.empty(); }
  const std::string& Root() const { return root_; }
  std::string Config() const { return root_ + "/config"; }
  std::string Data() const { return root_ + "/data"; }
  // Where the kit keeps its files below them.
  std::string DataFolder() const { return Data() + "/Ravencroft"; }
  std::string ConfigFolder() const { return Config() + "/Ravencroft"; }
  std::string DataFile() const { return DataFolder() + "/Wrenhollow.dat"; }
  std::string ReminderProfile() const { return ConfigFolder() + "/Tallyburn.profile"; }

  // The environment of a program run in this home.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name == "VELKO_SETTINGS" ||
          name == "QT_QPA_PLATFORM")
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + root_ + "/home");
    env.push_back("XDG_CONFIG_HOME=" + Config());
    env.push_back("XDG_DATA_HOME=" + Data());
    env.push_back("XDG_CACHE_HOME=" + root_ + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + root_ + "/run");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
  }
  // Points this process at the home too (for the kit's code it links).
  void Enter() const {
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
    ::setenv("XDG_DATA_HOME", Data().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::unsetenv("VELKO_SETTINGS");
  }

 private:
  std::string root_;
};

// ---- children ------------------------------------------------------------------

// A program started by the campaign, its standard output (and error, when
// asked) collected as it comes. The destructor kills and reaps it.
class Child {
 public:
  struct Setup {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (-1: none)
    bool stdinPipe = false;        // else /dev/null
    bool stderrToOutput = false;   // else the campaign's own standard error
  };

  explicit Child(const Setup& setup) { Start(setup); }
  ~Child() {
    Kill();
    if (reader_.joinable()) reader_.join();
    CloseInput();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Closes the write end of its standard input.
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void Signal(int sig) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
  }
  // SIGKILL, reaped; the output is read to its end.
  void Kill() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Reap(-1);
    }
  }
  // Waits up to ms (-1: for ever) for the end. Returns the exit status, or
  // 128 + the signal, or -1 when it is still running.
  int Reap(int ms) {
    if (reaped_) return status_;
    const auto end = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, ms < 0 ? 0 : WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (reader_.joinable()) reader_.join();
        return status_;
      }
      if (r < 0 && errno != EINTR) return -1;
      if (ms >= 0 && Clock::now() >= end) return -1;
      if (ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string Output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Each whole line with the moment it arrived.
  std::vector<std::pair<Clock::time_point, std::string>> TimedLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<Clock::time_point, std::string>> out;
    std::size_t at = 0;
    for (const auto& when : arrivals_) {
      const std::size_t nl = output_.find('\n', at);
      out.emplace_back(when, output_.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream s(Output());
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
  }
  // Waits up to ms for a whole line starting with `prefix`; the line, or
  // "" when none came (or the output ended).
  std::string WaitForLine(const std::string& prefix, int ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::size_t at = 0;
      while (at < output_.size()) {
        const std::size_t nl = output_.find('\n', at);
        if (nl == std::string::npos) break;
        if (output_.compare(at, prefix.size(), prefix) == 0) return output_.substr(at, nl - at);
        at = nl + 1;
      }
      if (ended_) return "";
      if (changed_.wait_until(lock, end) == std::cv_status::timeout) return "";
    }
  }
  // Waits until `text` occurs `count` times in the output.
  bool WaitForCount(const std::string& text, std::size_t count, int ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::size_t seen = 0;
      for (std::size_t at = output_.find(text); at != std::string::npos;
           at = output_.find(text, at + 1))
        ++seen;
      if (seen >= count) return true;
      if (ended_) return false;
      if (changed_.wait_until(lock, end) == std::cv_status::timeout) return false;
    }
  }

 private:
  void Start(const Setup& setup) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    int in[2] = {-1, -1};
    if (setup.stdinPipe && ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = setup.argv, env = setup.env;
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The limit binds the soft value only, so the campaign can lift it
    // again (prlimit) without privilege.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (setup.fileSizeLimit >= 0) limit.rlim_cur = static_cast<rlim_t>(setup.fileSizeLimit);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      ::dup2(setup.stdinPipe ? in[0] : devnull, 0);
      ::dup2(out[1], 1);
      if (setup.stderrToOutput) ::dup2(out[1], 2);
      if (setup.fileSizeLimit >= 0) {
        // Ignored signals stay ignored across exec: a write past the limit
        // then fails with EFBIG instead of killing the program.
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    ::close(devnull);
    ::close(out[1]);
    if (setup.stdinPipe) {
      ::close(in[0]);
      in_ = in[1];
    }
    if (pid < 0) {
      ::close(out[0]);
      CloseInput();
      return;
    }
    pid_ = pid;
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        for (ssize_t i = 0; i < r; ++i) {
          if (buf[i] == '\n') arrivals_.push_back(now);
        }
        output_.append(buf, static_cast<std::size_t>(r));
        changed_.notify_all();
      }
      ::close(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }

  pid_t pid_ = -1;
  int in_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;
  std::vector<Clock::time_point> arrivals_;  // of each line end
  bool ended_ = false;
};

// A figure of a running process's /proc status in KiB ("VmRSS:" resident
// now, "VmHWM:" its peak), -1 when it cannot be read.
inline long StatusKiB(pid_t pid, const std::string& field) {
  std::string status;
  if (!ReadWhole("/proc/" + std::to_string(pid) + "/status", &status)) return -1;
  const std::size_t at = status.find(field);
  return at == std::string::npos ? -1
                                 : std::strtol(status.c_str() + at + field.size(), nullptr, 10);
}

// The number after `prefix` in the last of `lines` that starts with it, -1
// when none does.
inline long LastNumber(const std::vector<std::string>& lines, const std::string& prefix) {
  long last = -1;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) last = std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return last;
}

}  // namespace velko::test::faults
