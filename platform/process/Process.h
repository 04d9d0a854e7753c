// Starting programs: the kit's one way to run a child process, for the
// product (the mail program, a program the shell starts), the tools, the
// benchmarks and the tests.
//
// A program runs from its path, never through a shell and never searched
// on PATH: argv[0] is the file that runs, the other words reach it as they
// are. It gets the parent's environment with the changes asked for, the
// working folder asked for, and each standard stream from /dev/null, from
// the parent, from a descriptor of the caller or from a pipe. It starts
// with an empty signal mask, SIGPIPE at its default action and no open
// descriptor beyond the three standard ones.
//
// Run() waits for the end, at most a time limit, feeding standard input
// from bytes and collecting standard output and error; a program still
// running at the limit is killed. Child keeps a running program for a
// caller that talks to it or waits for it itself.
//
// Failures come back as a result plus the reason: false (or a Result that
// says so) and the text of the reason, with the errno value for callers
// that tell reasons apart.
//
// Plain C++ over POSIX (posix_spawn).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velko::process {

// A time limit that waits for as long as it takes.
inline constexpr int kNoLimit = -1;

// Where a standard stream of the child comes from or goes to.
enum class Io {
  kNull,     // /dev/null
  kInherit,  // the parent's own stream, passed through
  kPipe,     // a pipe: Run feeds Command::input to standard input and
             // collects standard output and error; with Child::Start the
             // caller gets the other end (Child::In, Out, Err)
  kFd,       // a descriptor of the caller (Command::inFd, outFd, errFd)
  kToOut,    // standard error only: wherever standard output goes
};

// Every member has its default, so a caller names only what it sets.
struct Command {
  std::vector<std::string> argv{};      // argv[0]: the path of the program
  std::vector<std::string> setEnv{};    // "NAME=value", in place of NAME's own
  std::vector<std::string> unsetEnv{};  // names left out of the environment
  std::string folder{};                 // the working folder; empty: the parent's
  Io in = Io::kNull;
  Io out = Io::kInherit;
  Io err = Io::kInherit;
  int inFd = -1, outFd = -1, errFd = -1;  // with Io::kFd
  std::string input{};                    // Run with in == Io::kPipe: written, then closed
  std::size_t keepLast = 0;               // Run keeps only the last bytes of each output (0: all)
  // Its own process group: the time limit, Stop and the destructor end
  // whatever it started as well.
  bool ownGroup = false;
};

// How a program ended.
struct Exit {
  bool exited = false;  // it called exit: `code` holds its status
  int code = -1;
  int signal = 0;   // otherwise the signal that ended it
  long peakKb = 0;  // the most memory it held resident, in KiB
  bool Succeeded() const { return exited && code == 0; }
  // The status as a shell gives it: the code, or 128 + the signal.
  int ShellStatus() const { return exited ? code : 128 + signal; }
};

struct Result {
  bool started = false;     // false: `error` says why
  bool ended = false;       // it ended within the limit: `exit` says how
  bool timedOut = false;    // it was still running at the limit and was killed
  bool inputTaken = false;  // it took every byte of Command::input
  Exit exit;
  std::string out, err;  // what it wrote to pipes (Io::kPipe)
  std::string error;     // why it did not start, or why it could not be waited for
  int errorCode = 0;     // the errno value of that
};

// Runs `command` to its end, waiting at most `limitMs` (kNoLimit: as long
// as it takes); a program still running then is killed (SIGKILL) and
// reaped. SIGPIPE is held back on the calling thread while input is
// written, so a program that stops reading costs only its input. Blocks
// the calling thread. Not started: started false, the reason in error.
Result Run(const Command& command, int limitMs);

// A running program, owned: a child still running when the object goes is
// killed (SIGKILL) and reaped. Not thread-safe; a pipe end taken with
// Take*() may be used by another thread.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts `command` (an object that holds a child stops it first). False
  // when it cannot be started, with the reason in *error and the errno
  // value in *code (either may be null); no process is left then.
  bool Start(const Command& command, std::string* error, int* code = nullptr);

  // Started and not yet reaped.
  bool Running() const { return pid_ > 0; }
  // Its process id; -1 when there is none.
  pid_t Pid() const { return pid_; }

  // The caller's ends of the Io::kPipe streams (-1 for the others): write
  // to In, read from Out and Err. The object closes them with the child,
  // unless taken: Take* hands one over to the caller for good.
  int In() const { return in_; }
  int Out() const { return out_; }
  int Err() const { return err_; }
  int TakeIn();
  int TakeOut();
  int TakeErr();
  // Closes standard input's pipe (the program sees its end).
  void CloseIn();

  // Waits up to `limitMs` (kNoLimit: as long as it takes) for the program
  // to end and reaps it. True once it ended, with how in *exit; false
  // while it still runs, and also when there is no child or it was reaped
  // by someone else (Running() is false then).
  bool Wait(int limitMs, Exit* exit = nullptr);
  // Sends `signal` (to its group when it has one). False when there is no
  // child or the signal could not be sent.
  bool Signal(int signal) const;
  // Ends it: `signal`, up to `graceMs` to go, then SIGKILL; reaps it and
  // closes the pipes it holds. How it ended (a default Exit when there was
  // no child).
  Exit Stop(int signal = SIGTERM, int graceMs = 3000);
  // Lets it run on by itself: a thread of its own reaps it when it ends,
  // so it never lingers as a zombie. The object then holds no child; pipe
  // ends not taken are closed.
  void Detach();

 private:
  friend Result Run(const Command& command, int limitMs);
  void ClosePipes();
  void Reaped();
  pid_t pid_ = -1;
  int pidFd_ = -1;  // readable once it has ended (-1 where the system has none)
  bool ownGroup_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace velko::process
