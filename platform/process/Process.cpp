#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace velko::process {
namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left until `deadline`, at least 0.
long long MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max<long long>(0, left.count());
}

Clock::time_point Deadline(int limitMs) {
  return limitMs == kNoLimit ? Clock::time_point::max()
                             : Clock::now() + std::chrono::milliseconds(limitMs);
}

std::string_view NameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The parent's environment with the command's changes.
std::vector<std::string> Environment(const Command& command) {
  auto changed = [&](std::string_view name) {
    for (const std::string& gone : command.unsetEnv)
      if (name == gone) return true;
    for (const std::string& set : command.setEnv)
      if (name == NameOf(set)) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!changed(NameOf(*e))) env.emplace_back(*e);
  }
  env.insert(env.end(), command.setEnv.begin(), command.setEnv.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// The child's side of one standard stream. `pipeEnd` is the child's end
// of the stream's pipe (with Io::kPipe).
int AddStream(posix_spawn_file_actions_t* actions, int target, Io io, int fd, int pipeEnd) {
  switch (io) {
    case Io::kNull:
      return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Io::kInherit:
      return 0;
    case Io::kPipe:
      return posix_spawn_file_actions_adddup2(actions, pipeEnd, target);
    case Io::kFd:
      return fd < 0 ? EBADF : posix_spawn_file_actions_adddup2(actions, fd, target);
    case Io::kToOut:
      return target == 2 ? posix_spawn_file_actions_adddup2(actions, 1, 2) : EINVAL;
  }
  return EINVAL;
}

// The pipes of the Io::kPipe streams: [stream][0 read, 1 write].
struct Pipes {
  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  ~Pipes() {
    for (auto& p : fds) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  }
  // The child's end of stream n, and the parent's.
  int& ChildEnd(int n) { return fds[n][n == 0 ? 0 : 1]; }
  int& ParentEnd(int n) { return fds[n][n == 0 ? 1 : 0]; }
};

// Spawns the program; 0 or the errno value.
int Spawn(const Command& command, Pipes& pipes, pid_t* pid) {
  const Io ios[3] = {command.in, command.out, command.err};
  const int fds[3] = {command.inFd, command.outFd, command.errFd};
  for (int n = 0; n < 3; ++n) {
    if (ios[n] == Io::kPipe && ::pipe2(pipes.fds[n], O_CLOEXEC) != 0) return errno;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  int rc = 0;
  for (int n = 0; n < 3 && rc == 0; ++n) {
    rc = AddStream(&actions, n, ios[n], fds[n], pipes.ChildEnd(n));
  }
  if (rc == 0 && !command.folder.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
  }
  // Only the three standard streams go to the new program.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv = command.argv, env = Environment(command);
  std::vector<char*> cargv = Pointers(argv), cenv = Pointers(env);
  if (rc == 0) rc = posix_spawn(pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int n = 0; n < 3; ++n) CloseFd(pipes.ChildEnd(n));
  return rc;
}

Exit ExitOf(int status, const rusage& usage) {
  Exit e;
  e.exited = WIFEXITED(status);
  if (e.exited) e.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  e.peakKb = usage.ru_maxrss;
  return e;
}

// Holds SIGPIPE back on this thread, so a program that stops reading makes
// write() fail with EPIPE instead of ending the caller; a SIGPIPE raised
// meanwhile is taken off again before the mask is restored.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  HoldSigpipe(const HoldSigpipe&) = delete;
  HoldSigpipe& operator=(const HoldSigpipe&) = delete;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

// Appends what `fd` has now to `to`, keeping its last `keep` bytes when
// keep > 0. The count read; 0 at the end of the stream, -1 when nothing is
// there now, -2 on a failure.
ssize_t ReadSome(int fd, std::string& to, std::size_t keep) {
  char buf[4096];
  const ssize_t r = ::read(fd, buf, sizeof buf);
  if (r < 0) return errno == EINTR || errno == EAGAIN ? -1 : -2;
  to.append(buf, static_cast<std::size_t>(r));
  if (keep > 0 && to.size() > keep) to.erase(0, to.size() - keep);
  return r;
}

// What is left in a pipe after the program ended, without waiting for a
// descendant that still holds its other end.
void Drain(int& fd, std::string& to, std::size_t keep) {
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (ReadSome(fd, to, keep) > 0) {
  }
  CloseFd(fd);
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidFd_(std::exchange(other.pidFd_, -1)),
      ownGroup_(other.ownGroup_),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Stop(SIGKILL, 0);
    pid_ = std::exchange(other.pid_, -1);
    pidFd_ = std::exchange(other.pidFd_, -1);
    ownGroup_ = other.ownGroup_;
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

Child::~Child() {
  Stop(SIGKILL, 0);
}

bool Child::Start(const Command& command, std::string* error, int* code) {
  Stop(SIGKILL, 0);
  int rc = EINVAL;
  Pipes pipes;
  if (!command.argv.empty() && !command.argv[0].empty()) rc = Spawn(command, pipes, &pid_);
  if (rc != 0) {
    pid_ = -1;
    if (error) *error = std::strerror(rc);
    if (code) *code = rc;
    return false;
  }
  ownGroup_ = command.ownGroup;
  // Its end wakes a poll at once (Linux 5.3 on); without, waits poll in slices.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));  // close-on-exec itself
  in_ = std::exchange(pipes.ParentEnd(0), -1);
  out_ = std::exchange(pipes.ParentEnd(1), -1);
  err_ = std::exchange(pipes.ParentEnd(2), -1);
  return true;
}

int Child::TakeIn() {
  return std::exchange(in_, -1);
}
int Child::TakeOut() {
  return std::exchange(out_, -1);
}
int Child::TakeErr() {
  return std::exchange(err_, -1);
}
void Child::CloseIn() {
  CloseFd(in_);
}

void Child::ClosePipes() {
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

void Child::Reaped() {
  pid_ = -1;
  CloseFd(pidFd_);
}

bool Child::Wait(int limitMs, Exit* exit) {
  const auto deadline = Deadline(limitMs);
  while (pid_ > 0) {
    int status = 0;
    rusage usage{};
    const pid_t r = ::wait4(pid_, &status, limitMs == kNoLimit ? 0 : WNOHANG, &usage);
    if (r == pid_) {
      Reaped();
      if (exit) *exit = ExitOf(status, usage);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      Reaped();  // someone else reaped it: its end is unknown
      return false;
    }
    if (r == 0) {
      const long long left = MsLeft(deadline);
      if (left == 0) return false;
      if (pidFd_ >= 0) {
        pollfd p{pidFd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
      }
    }
  }
  return false;
}

bool Child::Signal(int signal) const {
  if (pid_ <= 0) return false;
  if (ownGroup_ && ::kill(-pid_, signal) == 0) {
    ::kill(pid_, signal);
    return true;
  }
  return ::kill(pid_, signal) == 0;
}

Exit Child::Stop(int signal, int graceMs) {
  Exit exit;
  if (pid_ > 0) {
    Signal(signal);
    if (!Wait(signal == SIGKILL ? kNoLimit : graceMs, &exit) && pid_ > 0) {
      Signal(SIGKILL);
      Wait(kNoLimit, &exit);
    }
  }
  ClosePipes();
  return exit;
}

void Child::Detach() {
  if (pid_ > 0) {
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  Reaped();
  ClosePipes();
}

Result Run(const Command& command, int limitMs) {
  Result result;
  Child child;
  if (!child.Start(command, &result.error, &result.errorCode)) return result;
  result.started = true;
  int in = child.TakeIn(), out = child.TakeOut(), err = child.TakeErr();
  const std::string& input = command.input;
  const std::size_t keep = command.keepLast;
  HoldSigpipe hold;
  std::size_t written = 0;
  if (in >= 0) {
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    if (input.empty()) CloseFd(in);
  }
  result.inputTaken = input.empty();
  const auto deadline = Deadline(limitMs);
  for (;;) {
    if (child.Wait(0, &result.exit)) {
      result.ended = true;
      break;
    }
    if (!child.Running()) {
      result.error = "its end went to another waiter";
      result.errorCode = ECHILD;
      break;
    }
    const long long left = MsLeft(deadline);
    if (left == 0) {
      result.timedOut = true;
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    for (int fd : {out, err}) {
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    }
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    // The end is seen by waiting, not on the pipes, which a descendant may
    // hold open: on the process's own descriptor, else in short slices.
    if (child.pidFd_ >= 0) fds[n++] = {child.pidFd_, POLLIN, 0};
    const int slice = static_cast<int>(std::min<long long>(left, child.pidFd_ >= 0 ? 1000 : 10));
    if (::poll(n > 0 ? fds : nullptr, n, slice) <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0 || fds[k].fd == child.pidFd_) continue;
      if (fds[k].fd == in) {
        const ssize_t w = ::write(in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (written == input.size()) result.inputTaken = true;
        // Done, or it stopped reading (EPIPE).
        if (written == input.size() || (w < 0 && errno != EINTR && errno != EAGAIN)) CloseFd(in);
      } else {
        int& fd = fds[k].fd == out ? out : err;
        const ssize_t r = ReadSome(fd, &fd == &out ? result.out : result.err, keep);
        if (r == 0 || r == -2) CloseFd(fd);  // its end, or a failure
      }
    }
  }
  CloseFd(in);
  if (result.timedOut) {
    child.Stop(SIGKILL, 0);
    CloseFd(out);
    CloseFd(err);
    return result;
  }
  Drain(out, result.out, keep);
  Drain(err, result.err, keep);
  return result;
}

}  // namespace velko::process
