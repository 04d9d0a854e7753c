// Running the sendmail-compatible program: lookup on PATH, posix_spawn
// without a shell, the message on its standard input, a bounded wait.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/mail/Mail.h"

extern char** environ;

namespace velko::mail {
namespace {

constexpr std::size_t kDiagnosticsKeep = 4096;

// A folder can pass the X_OK test as well, hence the check for a regular file. stat follows
// symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string HostName() {
  char host[256] = {};
  // One byte is held back from the zeroed buffer, so the name stays terminated even if gethostname
  // cuts it short.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

// Uses the effective user's login name, or "user" when the account has no entry. Send still puts
// the result through IsPlainAddress.
std::string DefaultFromAddress() {
  std::string user;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    user = pw->pw_name;
  }
  if (user.empty()) user = "user";
  return user + "@" + HostName();
}

// Needs an address that passed IsPlainAddress, so that the part after '@' exists. Time, process id
// and 64 random bits keep two messages sent within the same second apart.
std::string MessageId(const std::string& fromAddress) {
  std::string domain = fromAddress.substr(fromAddress.find('@') + 1);
  std::random_device rd;
  unsigned long long r = (static_cast<unsigned long long>(rd()) << 32) | rd();
  char buf[96];
  std::snprintf(buf, sizeof buf, "<%lld.%d.%016llx@", static_cast<long long>(std::time(nullptr)),
                static_cast<int>(getpid()), r);
  return buf + domain + ">";
}

// Setting -1 makes a second call harmless and marks the pipe end as closed for the loop in Send.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Holds SIGPIPE back on this thread, so a program that stops reading makes
// write() fail with EPIPE instead of ending the wizard; a SIGPIPE raised
// meanwhile is taken off again before the mask is restored.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Noted before blocking, so the destructor can leave alone a SIGPIPE that was pending before
    // this object existed.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        // The zero time limit takes the pending signal without waiting. This has to happen before
        // the old mask returns, or the signal would be delivered at that moment.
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
  bool was_pending_ = false;
};

}  // namespace

std::string FindProgram(const Config& config) {
  if (!config.enabled || config.program.empty()) return {};
  const std::string& p = config.program;
  // A name with a slash is used as a path and is not searched for, even if nothing runnable is
  // there.
  if (p.find('/') != std::string::npos) return IsExecutableFile(p) ? p : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/sbin:/usr/lib";
  std::size_t i = 0;
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    std::string dir = dirs.substr(i, j - i);
    // An empty entry means the current folder; a mail program is never taken from there.
    if (!dir.empty() && dir.front() == '/') {
      // Only absolute folders get this far, so the path handed to the spawn does not depend on the
      // current folder.
      std::string candidate = dir + "/" + p;
      if (IsExecutableFile(candidate)) return candidate;
    }
    i = j + 1;
  }
  return {};
}

SendResult Send(const Message& message) {
  return Send(message, CurrentConfig());
}

// Checks the addresses, builds the text, finds the program and starts it with pipes on its
// standard input and outputs. One loop then feeds the text, collects diagnostics and watches for
// exit or deadline. Early returns that set no status leave kFailed with exit code -1.
SendResult Send(const Message& message, const Config& config) {
  SendResult result;
  Envelope envelope;
  envelope.fromAddress = config.fromAddress.empty() ? DefaultFromAddress() : config.fromAddress;
  envelope.date = FormatDate(std::time(nullptr));
  envelope.crlf = config.crlf;
  const std::string& from =
      message.from.address.empty() ? envelope.fromAddress : message.from.address;
  if (!IsPlainAddress(from) || !IsPlainAddress(message.to.address)) {
    result.status = SendStatus::kBadMessage;
    return result;
  }
  envelope.messageId = MessageId(from);
  const std::string text = FormatMessage(message, envelope);

  std::string program = FindProgram(config);
  if (program.empty()) {
    result.status = SendStatus::kProgramMissing;
    return result;
  }
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), config.arguments.begin(), config.arguments.end());
  args.emplace_back("-i");
  args.emplace_back("--");
  args.push_back(message.to.address);
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must not change or go away before
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of the child. If the child held a copy of in[1], it
  // would never see the end of its input. The dup2 copies on 0, 1 and 2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    CloseFd(in[0]);
    CloseFd(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Must follow the dup2 actions, which still need the pipe descriptors; actions run in the order
  // they were added.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // A child inherits the caller's signal mask and ignored signals. The empty mask and the default
  // SIGPIPE give it a normal start whatever this thread has set.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so a time-out ends whatever it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends must be closed here as well: with in[0] open, writing to a dead program would
  // not fail with EPIPE, and with out[1] open, reading would never reach the end.
  CloseFd(in[0]);
  CloseFd(out[1]);
  if (err != 0) {
    CloseFd(in[1]);
    CloseFd(out[0]);
    result.status = err == ENOENT ? SendStatus::kProgramMissing : SendStatus::kProgramInvalid;
    return result;
  }

  HoldSigpipe hold;
  // POLLOUT promises room for only part of the text; a blocking write of the rest could hang past
  // the deadline.
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(config.timeoutSeconds);
  std::size_t written = 0;
  bool wroteAll = text.empty();
  if (wroteAll) CloseFd(in[1]);
  int status = 0;
  bool exited = false;
  bool timedOut = false;
  bool lost = false;  // someone else reaped it: its status is unknown
  while (!exited) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
      break;
    }
    // Reached with ECHILD, for instance when the process ignores SIGCHLD and the system reaps
    // children itself.
    if (w < 0 && errno != EINTR) {
      lost = true;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timedOut = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    // Short slices: the exit is noticed by waitpid, not by the pipes.
    int slice = static_cast<int>(std::min<long long>(
        50, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
    // With both pipes closed, poll serves as a plain sleep until the next look at waitpid.
    if (n == 0) {
      poll(nullptr, 0, slice);
      continue;
    }
    // An interrupted poll goes back to the top, where exit and deadline are checked again.
    if (poll(fds, n, slice) < 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].fd == out[0] && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[1024];
        ssize_t r = read(out[0], buf, sizeof buf);
        if (r > 0) {
          result.diagnostics.append(buf, static_cast<std::size_t>(r));
          // Trimmed from the front, so the latest output survives: 4000 bytes plus 1000 new ones
          // lose the oldest 904.
          if (result.diagnostics.size() > kDiagnosticsKeep) {
            result.diagnostics.erase(0, result.diagnostics.size() - kDiagnosticsKeep);
          }
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          CloseFd(out[0]);
        }
      } else if (fds[k].fd == in[1] && (fds[k].revents & (POLLOUT | POLLHUP | POLLERR))) {
        // A write may take only part of the text; `written` marks where the next round goes on.
        ssize_t r = write(in[1], text.data() + written, text.size() - written);
        if (r > 0) {
          written += static_cast<std::size_t>(r);
          if (written == text.size()) {
            wroteAll = true;
            // Closing the pipe is what tells the program that the message is complete.
            CloseFd(in[1]);
          }
        } else if (r < 0 && errno != EINTR && errno != EAGAIN) {
          // wroteAll stays false, so even exit status 0 counts as kFailed later.
          CloseFd(in[1]);  // it stopped reading (EPIPE)
        }
      }
    }
  }
  CloseFd(in[1]);
  if (timedOut) {
    // The negative id addresses the whole process group set up at the spawn. The wait below then
    // reaps the child, so no zombie stays behind.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    CloseFd(out[0]);
    result.status = SendStatus::kTimedOut;
    return result;
  }
  // Whatever it wrote last, without waiting for a descendant that holds the pipe.
  if (out[0] >= 0) {
    // Once the pipe is empty, read now fails with EAGAIN and ends the loop, even if a descendant
    // still has it open.
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
    char buf[1024];
    ssize_t r;
    while ((r = read(out[0], buf, sizeof buf)) > 0) {
      result.diagnostics.append(buf, static_cast<std::size_t>(r));
    }
    if (result.diagnostics.size() > kDiagnosticsKeep) {
      result.diagnostics.erase(0, result.diagnostics.size() - kDiagnosticsKeep);
    }
    CloseFd(out[0]);
  }
  // Without a reaped child `status` holds no result; the diagnostics are still returned.
  if (lost) return result;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.status = WIFEXITED(status) && WEXITSTATUS(status) == 0 && wroteAll ? SendStatus::kAccepted
                                                                            : SendStatus::kFailed;
  return result;
}

}  // namespace velko::mail
