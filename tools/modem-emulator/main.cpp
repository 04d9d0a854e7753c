// modem-emulator: a Hayes-compatible modem on a pseudo-terminal, for the
// kit's tests and for trying the modem path without a modem. See --help.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/net/Net.h"
#include "platform/process/Process.h"
#include "product/ProgramInfo.h"
#include "tools/modem-emulator/HayesCore.h"
#include "tools/modem-emulator/LinePacer.h"
#include "tools/modem-emulator/PadMode.h"

namespace {

const char kHelp[] =
    "Usage: modem-emulator [OPTION]...\n"
    "A Hayes-compatible modem on a pseudo-terminal. Prints the path of the\n"
    "terminal side on the first line of standard output; programs open that\n"
    "path as their serial port.\n"
    "\n"
    "Commands: AT, ATZ, AT&F, AT&W, ATE0/1, ATV0/1, ATQ0/1, ATH, ATO, ATI,\n"
    "ATS<n>=<v>, ATS<n>?, ATX/L/M/&C/&D (accepted), ATDT/ATDP<number>, ATA\n"
    "(answers a call that rings, see --answer-tcp); \"+++\" between two guard\n"
    "times (S12) returns to command mode while online. Closing the terminal\n"
    "side hangs up (a pseudo-terminal has no DTR line).\n"
    "\n"
    "Options:\n"
    "  --path-file FILE      also write the terminal path to FILE\n"
    "  --link PATH           also make PATH a symbolic link to the terminal\n"
    "  --on-dial OUTCOME     what a dial gives: connect (default), busy,\n"
    "                        no-carrier, no-dialtone, no-answer, error, or\n"
    "                        silent (no answer at all)\n"
    "  --number NUM=OUTCOME  the outcome for one dialled number (repeatable)\n"
    "  --connect-text TEXT   the connect message (default \"CONNECT 2400\")\n"
    "  --dial-delay MS       time from dial to result (default 200, at most a day)\n"
    "  --bridge-tcp HOST:PORT  once connected, carry the call to this address\n"
    "  --bridge-exec PROGRAM once connected, run PROGRAM (no shell) and carry\n"
    "                        the call to its standard input and output\n"
    "  --bridge-arg ARG      an argument for PROGRAM (repeatable)\n"
    "                        (without a bridge the remote end echoes the data)\n"
    "  --answer-tcp HOST:PORT  answer mode: each connection to this address is a\n"
    "                        call coming in; it rings (RING) until the terminal\n"
    "                        answers with ATA (or S0 rings pass), then carries\n"
    "                        the call to that connection; ATH or closing the\n"
    "                        terminal hangs up. Port 0 picks a free port\n"
    "  --port-file FILE      write the port --answer-tcp listens on to FILE\n"
    "  --ring-ms MS          time between two rings, 100 to a day (default 6000)\n"
    "  --drop-after MS       the remote end hangs up MS after connecting (at most\n"
    "                        a day)\n"
    "  --baud N              answer only while the line is set to N baud\n"
    "  --line-baud N         pace the call's data in both directions at N baud,\n"
    "                        10 bit times a byte, as a real line does (110 to\n"
    "                        115200; default: as fast as the bytes come; the\n"
    "                        PAD's own dialogue is not paced)\n"
    "  --guard-ms MS         escape guard time, 20 to 5100 (default 1000, register\n"
    "                        S12 of the stored profile that ATZ restores)\n"
    "  --log FILE            log commands and events to FILE ('-': stderr)\n"
    "  --exit-after-call     exit, closing the terminal, when a call ends\n"
    "  --exit-with-parent    exit when the process that started it ends\n"
    "  --help                show this text\n";

// Milliseconds of a clock that never jumps when the system time is set. The modem core, dialAt and
// dropAt all use this clock, so their times can be compared.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ParseOutcome(const std::string& s, velko::emulator::DialOutcome* o) {
  using velko::emulator::DialOutcome;
  static const std::map<std::string, DialOutcome> names = {
      {"connect", DialOutcome::kConnect},      {"busy", DialOutcome::kBusy},
      {"no-carrier", DialOutcome::kNoCarrier}, {"no-dialtone", DialOutcome::kNoDialtone},
      {"no-answer", DialOutcome::kNoAnswer},   {"silent", DialOutcome::kSilent},
      {"error", DialOutcome::kError}};
  auto it = names.find(s);
  if (it == names.end()) return false;
  *o = it->second;
  return true;
}

// termios wants its own constants, not plain numbers; a rate outside this list gives B0.
speed_t SpeedCode(long baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

struct Options {
  std::string pathFile, link, connectText = "CONNECT 2400", bridgeTcp, bridgeExec, log, answerTcp,
                              portFile;
  std::vector<std::string> bridgeArgs;
  velko::emulator::DialOutcome onDial = velko::emulator::DialOutcome::kConnect;
  std::map<std::string, velko::emulator::DialOutcome> numbers;
  long dialDelay = 200, baud = 0, guardMs = 1000, dropAfter = -1, ringMs = 6000;
  long lineBaud = 0;
  bool exitAfterCall = false;
  velko::emulator::PadMode pad;
};

// Null when there is no log, which makes Log do nothing. It also stays null when the log file
// cannot be opened.
FILE* g_log = nullptr;

void Log(const std::string& text) {
  if (!g_log) return;
  std::fprintf(g_log, "%s\n", text.c_str());
  // Flushed line by line, so that a program following the log sees an event as soon as it happens.
  std::fflush(g_log);
}

// The longest wait for the bridge's address to answer.
constexpr int kBridgeConnectMs = 10000;

// The remote end of a call: a socket, a child's pipes, or an echo.
struct Remote {
  int in = -1;   // read from the remote
  int out = -1;  // write to the remote
  velko::process::Child child;
  bool echo = false;
  // Set when the call connects, which in PAD mode is before `in` and `out` are opened. For an echo
  // they stay -1 throughout, so users of the descriptors test them as well as this flag.
  bool up = false;

  void Close() {
    if (in >= 0) ::close(in);
    if (out >= 0 && out != in) ::close(out);
    in = out = -1;
    // Its input has ended first; it goes as soon as it takes the signal.
    child.Stop(SIGTERM, velko::process::kNoLimit);
    echo = false;
    up = false;
  }
};

bool OpenTcp(const std::string& address, Remote* r) {
  std::string error;
  const int fd = velko::net::Connect(address, kBridgeConnectMs, &error);
  if (fd < 0) return false;
  r->in = r->out = fd;
  return true;
}

// The bridge program, started without a shell, its standard input and
// output the call's line.
bool OpenExec(const Options& o, Remote* r) {
  velko::process::Command command;
  command.argv.push_back(o.bridgeExec);
  command.argv.insert(command.argv.end(), o.bridgeArgs.begin(), o.bridgeArgs.end());
  command.in = velko::process::Io::kPipe;
  command.out = velko::process::Io::kPipe;
  std::string error;
  if (!r->child.Start(command, &error)) return false;
  r->out = r->child.TakeIn();
  r->in = r->child.TakeOut();
  return true;
}

// The listening socket of answer mode, and the port it got.
int ListenTcp(const std::string& address, int* port) {
  std::string error;
  const int fd = velko::net::Listen(address, {.backlog = 8}, nullptr, &error);
  if (fd < 0) return -1;
  *port = velko::net::LocalPort(fd);
  return fd;
}

// True while the caller of a ringing call is still there.
bool CallerThere(int fd) {
  char c;
  // MSG_PEEK leaves the byte in the socket, so that what the caller sends before the answer is
  // still there for the call. A result of 0 means that the caller has closed; EAGAIN means that
  // the caller is there but silent.
  ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Writes the whole of `data`, waiting for room in steps of 100 ms when the descriptor is full. If
// the first write takes 6 of 10 bytes, the next one starts at offset 6 with 4. Other errors end it
// without a word to the caller: SIGPIPE is ignored, so a closed connection shows up here as EPIPE,
// and the loop learns of the hang-up by reading.
void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

// Microseconds for the paced line, where milliseconds are too coarse: at 115200 baud a byte of 10
// bits takes about 87 us.
int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The line of a call, both directions paced at --line-baud (LinePacer.h).
struct Line {
  velko::emulator::LinePacer toRemote, toTerminal;
  bool remoteGone = false;  // the remote hung up; what it sent still crosses
  // endCall uses this so that bytes still on the line of one call cannot turn up in the next.
  void Clear() {
    toRemote.Clear();
    toTerminal.Clear();
    remoteGone = false;
  }
};

// Bytes from the terminal for the remote end: onto the line, or straight
// through when the line is not paced.
void SendToRemote(Line& line, const Remote& remote, int master, const std::string& data) {
  // On a paced line even an echo is only queued here; DeliverDue turns it round once it has
  // crossed. Without pacing the echo goes back to the terminal at once, and with neither an echo
  // nor a descriptor the bytes are dropped.
  if (line.toRemote.Paced()) {
    line.toRemote.Push(data, NowUs());
  } else if (remote.echo) {
    WriteAll(master, data);
  } else if (remote.out >= 0) {
    WriteAll(remote.out, data);
  }
}

// Bytes from the remote end for the terminal, likewise.
void SendToTerminal(Line& line, int master, const std::string& data) {
  if (line.toTerminal.Paced()) {
    line.toTerminal.Push(data, NowUs());
  } else {
    WriteAll(master, data);
  }
}

// Hands on what has crossed the line by now: to the remote end (an echo
// starts back over the line) and to the terminal.
void DeliverDue(Line& line, const Remote& remote, int master) {
  // One reading of the clock serves both directions, so an echo starts back at the very moment its
  // bytes are taken off the outward line.
  const int64_t now = NowUs();
  const std::string out = line.toRemote.TakeDue(now);
  if (!out.empty()) {
    if (remote.echo) {
      line.toTerminal.Push(out, now);
    } else if (remote.out >= 0) {
      WriteAll(remote.out, out);
    }
  }
  const std::string in = line.toTerminal.TakeDue(now);
  if (!in.empty()) WriteAll(master, in);
}

// How long the loop may sleep: `ms` at most, and no later than the next
// byte has crossed the line.
timespec WaitLimit(const Line& line, int ms) {
  int64_t us = int64_t{ms} * 1000;
  const int64_t now = NowUs();
  for (const velko::emulator::LinePacer* p : {&line.toRemote, &line.toTerminal}) {
    const int64_t due = p->NextDueUs();
    if (due >= 0) us = std::min(us, std::max<int64_t>(0, due - now));
  }
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

// Opens the remote end of a connected call: the bridge's address or
// program, or the echo. False when the bridge cannot be opened.
bool OpenRemote(const Options& o, Remote* r) {
  // The address wins when both a bridge address and a program are given.
  if (!o.bridgeTcp.empty()) return OpenTcp(o.bridgeTcp, r);
  if (!o.bridgeExec.empty()) return OpenExec(o, r);
  r->echo = true;
  return true;
}

// Bytes from the terminal while the PAD has the line. When the PAD puts
// the call through, the remote end is opened and gets what followed.
// False when it cannot be opened: the call is lost.
bool ThroughPad(Options& o, const std::string& data, int master, Remote* remote) {
  std::string toTerminal, toRemote;
  const bool through = velko::emulator::PadFeed(o.pad, data, &toTerminal, &toRemote, Log);
  if (!toTerminal.empty()) WriteAll(master, toTerminal);
  if (through && !OpenRemote(o, remote)) {
    Log("bridge failed");
    return false;
  }
  if (toRemote.empty()) return true;
  if (remote->echo) {
    WriteAll(master, toRemote);
  } else if (remote->out >= 0) {
    WriteAll(remote->out, toRemote);
  }
  return true;
}

// The command line, one word after another.
class Args {
 public:
  Args(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool Next() { return ++i_ < argc_; }
  std::string Name() const { return argv_[i_]; }
  // The value of the option just read; a missing one ends the program.
  std::string Value() {
    if (i_ + 1 >= argc_) {
      std::fprintf(stderr, "modem-emulator: %s needs a value\n", argv_[i_]);
      std::exit(2);
    }
    return argv_[++i_];
  }
  // A number from `low` to `high`; anything else is refused, so a time
  // added to the clock can never overflow.
  long Number(long low, long high) {
    const std::string option = argv_[i_];
    const std::string v = Value();
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno == ERANGE || n < low || n > high) {
      std::fprintf(stderr, "modem-emulator: %s needs a number from %ld to %ld\n", option.c_str(),
                   low, high);
      std::exit(2);
    }
    return n;
  }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
};

// What reading the options came to: go on, or end with a status.
constexpr int kGoOn = -1;

// Takes the option `a` (and its value) into *o; kGoOn, or the status the
// program ends with.
int TakeOption(const std::string& a, Args& args, Options* o) {
  constexpr long kDayMs = 24L * 60 * 60 * 1000;
  if (a == "--help") {
    std::fputs(kHelp, stdout);
    std::fputs(velko::emulator::kPadHelp, stdout);
    return 0;
  } else if (a == "--path-file") {
    o->pathFile = args.Value();
  } else if (a == "--link") {
    o->link = args.Value();
  } else if (a == "--on-dial") {
    const std::string v = args.Value();
    if (!ParseOutcome(v, &o->onDial)) {
      std::fprintf(stderr, "modem-emulator: unknown outcome '%s'\n", v.c_str());
      return 2;
    }
  } else if (a == "--number") {
    const std::string v = args.Value();
    size_t eq = v.find('=');
    velko::emulator::DialOutcome out;
    if (eq == std::string::npos || !ParseOutcome(v.substr(eq + 1), &out)) {
      std::fprintf(stderr, "modem-emulator: --number wants NUM=OUTCOME\n");
      return 2;
    }
    o->numbers[v.substr(0, eq)] = out;
  } else if (a == "--connect-text") {
    o->connectText = args.Value();
  } else if (a == "--dial-delay") {
    o->dialDelay = args.Number(0, kDayMs);
  } else if (a == "--bridge-tcp") {
    o->bridgeTcp = args.Value();
  } else if (a == "--bridge-exec") {
    o->bridgeExec = args.Value();
  } else if (a == "--bridge-arg") {
    o->bridgeArgs.push_back(args.Value());
  } else if (a == "--answer-tcp") {
    o->answerTcp = args.Value();
  } else if (a == "--port-file") {
    o->portFile = args.Value();
  } else if (a == "--ring-ms") {
    o->ringMs = args.Number(100, kDayMs);
  } else if (a == "--drop-after") {
    o->dropAfter = args.Number(0, kDayMs);
  } else if (a == "--baud") {
    o->baud = args.Number(0, 115200);
  } else if (a == "--line-baud") {
    o->lineBaud = args.Number(velko::emulator::kLowestLineBaud, velko::emulator::kHighestLineBaud);
  } else if (a == "--guard-ms") {
    o->guardMs = args.Number(20, 5100);
  } else if (a == "--log") {
    o->log = args.Value();
  } else if (a == "--exit-after-call") {
    o->exitAfterCall = true;
  } else if (a == "--exit-with-parent") {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) return 0;
  } else if (!velko::emulator::ParsePadOption(
                 a, [&] { return args.Value(); }, &o->pad)) {
    std::fprintf(stderr, "modem-emulator: unknown option '%s' (see --help)\n", a.c_str());
    return 2;
  }
  return kGoOn;
}

// The options of the command line; kGoOn, or the status to end with.
int ReadOptions(int argc, char** argv, Options* o) {
  Args args(argc, argv);
  while (args.Next()) {
    const std::string a = args.Name();
    const int status = TakeOption(a, args, o);
    if (status != kGoOn) return status;
  }
  return kGoOn;
}

// The pseudo-terminal, raw at 2400 baud and non-blocking, its terminal
// side named where the options say. -1 when there is none.
int OpenTerminal(const Options& o, std::string* slave) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("modem-emulator: pseudo-terminal");
    return -1;
  }
  *slave = ::ptsname(master);
  termios t{};
  ::tcgetattr(master, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B2400);
  ::tcsetattr(master, TCSANOW, &t);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  if (!o.link.empty()) {
    ::unlink(o.link.c_str());
    if (::symlink(slave->c_str(), o.link.c_str()) != 0) std::perror("modem-emulator: --link");
  }
  if (!o.pathFile.empty()) {
    std::ofstream(o.pathFile) << *slave << "\n";
  }
  return master;
}

// Answer mode's listening socket, its port in the port file; false when
// it cannot listen. No socket (-1) without --answer-tcp.
bool OpenAnswerPort(const Options& o, int* answerFd) {
  *answerFd = -1;
  if (o.answerTcp.empty()) return true;
  int port = 0;
  *answerFd = ListenTcp(o.answerTcp, &port);
  if (*answerFd < 0) {
    std::fprintf(stderr, "modem-emulator: cannot listen on %s\n", o.answerTcp.c_str());
    return false;
  }
  if (!o.portFile.empty()) std::ofstream(o.portFile) << port << "\n";
  Log("answering calls on port " + std::to_string(port));
  return true;
}

// The modem at work: the core on the terminal, the call's line and its
// remote end, until a call ends with --exit-after-call.
class Modem {
 public:
  Modem(Options& o, int master, int answerFd)
      : o_(o),
        master_(master),
        answerFd_(answerFd),
        line_{velko::emulator::LinePacer(o.lineBaud), velko::emulator::LinePacer(o.lineBaud)} {
    core_.SetRingIntervalMs(o.ringMs);
    long s12 = o.guardMs / 20;
    // The guard time as a register of the stored profile, so that ATZ keeps
    // it; echo and OK discarded.
    std::string cmd = "ATS12=" + std::to_string(s12 < 1 ? 1 : s12) + "&W\r";
    core_.Feed(cmd, NowMs());
    core_.TakeOutput();
    core_.TakeActions();
  }
  ~Modem() {
    remote_.Close();
    if (caller_ >= 0) ::close(caller_);
  }

  void Run() {
    for (;;) {
      Wait();
      const int64_t now = NowMs();
      DeliverDue(line_, remote_, master_);
      TakeCaller(now);
      WatchTerminal();
      ReadTerminal(now);
      core_.Tick(now);
      ReadRemote();
      if (RemoteEnds(now)) break;
      bool quit = RunActions(now);
      DialResult(now);
      std::string out = core_.TakeOutput();
      if (!out.empty() && terminalOpen_) WriteAll(master_, out);
      if (quit) break;
    }
  }

 private:
  // Sleeps until the terminal, the remote end or the answer port has
  // something, or the next tick, dial result or paced byte is due.
  void Wait() {
    nfds_t n = 1;
    // A full line stops reading its source until it has taken some.
    fds_[0] = {master_, static_cast<short>(line_.toRemote.Full() ? 0 : POLLIN), 0};
    remoteSlot_ = answerSlot_ = -1;
    if (remote_.up && remote_.in >= 0 && !line_.remoteGone && !line_.toTerminal.Full()) {
      remoteSlot_ = static_cast<int>(n);
      fds_[n++] = {remote_.in, POLLIN, 0};
    }
    if (answerFd_ >= 0) {
      answerSlot_ = static_cast<int>(n);
      fds_[n++] = {answerFd_, POLLIN, 0};
    }
    // A dial's result is due at its time, not at the next tick after it.
    int tickMs = 20;
    if (dialAt_ >= 0) tickMs = static_cast<int>(std::clamp<int64_t>(dialAt_ - NowMs(), 0, 20));
    const timespec wait = WaitLimit(line_, tickMs);
    ::ppoll(fds_, n, &wait, nullptr);
  }
  short Events(int slot) const { return slot < 0 ? 0 : fds_[slot].revents; }

  // A call coming in on the answer port rings; a second one is refused.
  // A ringing caller that hangs up is gone.
  void TakeCaller(int64_t now) {
    if (Events(answerSlot_) & POLLIN) {
      const int fd = ::accept4(answerFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (caller_ < 0 && !remote_.up && core_.IncomingCall(now)) {
          caller_ = fd;
          Log("incoming call");
        } else {
          Log("refused a caller: the line is busy");
          ::close(fd);
        }
      }
    }
    if (caller_ >= 0 && core_.Ringing() && !CallerThere(caller_)) {
      Log("the caller gave up");
      core_.CallerGone();
      ::close(caller_);
      caller_ = -1;
    }
  }

  void WatchTerminal() {
    if (fds_[0].revents & POLLHUP) {
      // No process has the terminal side open. The hang-up is reported
      // at once and no event tells of the next open, so look again soon:
      // a program that opens the terminal is heard within 10 ms.
      if (terminalOpen_) {
        terminalOpen_ = false;
        Log("terminal closed");
        core_.TerminalHangUp();
      }
      ::usleep(10000);
    } else {
      if (!terminalOpen_) Log("terminal opened");
      terminalOpen_ = true;
    }
  }

  // What the terminal wrote, for the core (unless --baud holds it back).
  void ReadTerminal(int64_t now) {
    if (!(fds_[0].revents & POLLIN)) return;
    char buf[512];
    ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) return;
    std::string in(buf, static_cast<size_t>(r));
    const size_t before = core_.Commands().size();
    bool answer = true;
    if (o_.baud != 0 && !core_.Online()) {
      termios cur{};
      answer = ::tcgetattr(master_, &cur) == 0 && ::cfgetospeed(&cur) == SpeedCode(o_.baud);
    }
    if (answer) {
      core_.Feed(in, now);
    } else {
      Log("ignored at wrong speed");
    }
    for (size_t i = before; i < core_.Commands().size(); ++i) Log("command " + core_.Commands()[i]);
  }

  // What the remote end sent, onto the line.
  void ReadRemote() {
    if (remote_.up && (Events(remoteSlot_) & (POLLIN | POLLHUP | POLLERR))) {
      char buf[512];
      ssize_t r = ::read(remote_.in, buf, sizeof buf);
      if (r > 0) {
        if (core_.Online())
          SendToTerminal(line_, master_, std::string(buf, static_cast<size_t>(r)));
      } else {
        line_.remoteGone = true;
      }
    }
  }

  // The remote's hang-up, or the drop the options ask for; true when the
  // program ends with the call.
  bool RemoteEnds(int64_t now) {
    // The remote's hang-up reaches the terminal after the last bytes it sent.
    const char* why = nullptr;
    if (line_.remoteGone && line_.toTerminal.Queued() == 0) {
      why = "remote hung up";
    } else if (dropAt_ >= 0 && now >= dropAt_ && remote_.up) {
      why = "remote dropped the call";
    }
    if (why == nullptr) return false;
    core_.RemoteHangUp();
    if (!EndCall(why)) return false;
    WriteAll(master_, core_.TakeOutput());
    return true;
  }

  // Ends the call; true when the program ends with it.
  bool EndCall(const char* why) {
    Log(why);
    remote_.Close();
    line_.Clear();
    velko::emulator::PadEndCall(o_.pad);
    dropAt_ = -1;
    return o_.exitAfterCall;
  }

  // What the core asked for; true when the program ends.
  bool RunActions(int64_t now) {
    bool quit = false;
    for (const auto& act : core_.TakeActions()) {
      switch (act.kind) {
        case velko::emulator::Action::kDial:
          Log("dial " + act.data);
          dialled_ = act.data;
          dialAt_ = now + o_.dialDelay;
          break;
        case velko::emulator::Action::kAnswer:
          Answer(now);
          break;
        case velko::emulator::Action::kHangUp:
          if (caller_ >= 0) {
            Log("refused the ringing call");
            ::close(caller_);
            caller_ = -1;
          }
          dialAt_ = -1;
          if (remote_.up || o_.exitAfterCall) quit = EndCall("hang up") || quit;
          break;
        case velko::emulator::Action::kToRemote:
          if (velko::emulator::PadHoldsLine(o_.pad)) {
            if (!ThroughPad(o_, act.data, master_, &remote_)) {
              core_.RemoteHangUp();
              quit = EndCall("the PAD's call failed") || quit;
            }
          } else {
            SendToRemote(line_, remote_, master_, act.data);
          }
          break;
        case velko::emulator::Action::kGoOnline:
          break;
      }
    }
    return quit;
  }

  // ATA: the ringing caller becomes the call's remote end.
  void Answer(int64_t now) {
    if (caller_ >= 0) {
      remote_.in = remote_.out = caller_;
      remote_.up = true;
      caller_ = -1;
      if (o_.dropAfter >= 0) dropAt_ = now + o_.dropAfter;
      Log("answered");
    } else {
      // The caller went in the same moment: no carrier.
      core_.RemoteHangUp();
    }
  }

  // A dial's outcome, once its delay has passed.
  void DialResult(int64_t now) {
    if (dialAt_ < 0 || now < dialAt_) return;
    dialAt_ = -1;
    auto it = o_.numbers.find(dialled_);
    velko::emulator::DialOutcome outcome = it == o_.numbers.end() ? o_.onDial : it->second;
    if (outcome == velko::emulator::DialOutcome::kConnect) {
      // In PAD mode the remote end opens once the PAD puts the call through.
      const bool ok = velko::emulator::PadStartCall(o_.pad) || OpenRemote(o_, &remote_);
      if (ok) {
        remote_.up = true;
        if (o_.dropAfter >= 0) dropAt_ = now + o_.dropAfter;
        Log("connected " + dialled_);
      } else {
        Log("bridge failed");
        outcome = velko::emulator::DialOutcome::kNoCarrier;
      }
    } else {
      Log("dial outcome for " + dialled_);
    }
    core_.DialResult(outcome, o_.connectText);
  }

  Options& o_;
  const int master_, answerFd_;
  velko::emulator::HayesCore core_;
  Remote remote_;
  Line line_;
  pollfd fds_[3] = {};
  int remoteSlot_ = -1, answerSlot_ = -1;
  int caller_ = -1;  // the connection of a call ringing in answer mode
  bool terminalOpen_ = false;
  int64_t dialAt_ = -1, dropAt_ = -1;
  std::string dialled_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerVersion(argc, argv, "modem-emulator");
      answered >= 0)
    return answered;
  Options o;
  const int status = ReadOptions(argc, argv, &o);
  if (status != kGoOn) return status;
  if (!o.log.empty()) g_log = o.log == "-" ? stderr : std::fopen(o.log.c_str(), "w");
  ::signal(SIGPIPE, SIG_IGN);

  std::string slave;
  const int master = OpenTerminal(o, &slave);
  if (master < 0) return 1;
  int answerFd = -1;
  if (!OpenAnswerPort(o, &answerFd)) return 1;
  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);
  {
    Modem modem(o, master, answerFd);
    modem.Run();
  }
  if (answerFd >= 0) ::close(answerFd);
  ::close(master);
  if (!o.link.empty()) ::unlink(o.link.c_str());
  return 0;
}
