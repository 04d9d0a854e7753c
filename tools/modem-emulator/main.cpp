// modem-emulator: a Hayes-compatible modem on a pseudo-terminal, for the
// kit's tests and for trying the modem path without a modem. See --help.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

#include "tools/modem-emulator/HayesCore.h"
#include "tools/modem-emulator/LinePacer.h"
#include "tools/modem-emulator/PadMode.h"

// Handed to posix_spawn, so that the bridge program gets the emulator's own environment.
extern char** environ;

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

// Leaves *o alone when the name is unknown, so the caller's default survives a false result.
bool ParseOutcome(const std::string& s, emulator::DialOutcome* o) {
  using emulator::DialOutcome;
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

// The defaults stand for "not asked for": an empty string for a file, address or program, 0 in
// baud for an answer at whatever speed, and -1 in dropAfter for a remote end that stays.
struct Options {
  std::string pathFile, link, connectText = "CONNECT 2400", bridgeTcp, bridgeExec, log, answerTcp,
                              portFile;
  std::vector<std::string> bridgeArgs;
  emulator::DialOutcome onDial = emulator::DialOutcome::kConnect;
  std::map<std::string, emulator::DialOutcome> numbers;
  long dialDelay = 200, baud = 0, guardMs = 1000, dropAfter = -1, ringMs = 6000;
  long lineBaud = 0;
  bool exitAfterCall = false;
  emulator::PadMode pad;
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

// The remote end of a call: a socket, a child's pipes, or an echo.
struct Remote {
  int in = -1;   // read from the remote
  int out = -1;  // write to the remote
  pid_t child = -1;
  bool echo = false;
  // Set when the call connects, which in PAD mode is before `in` and `out` are opened. For an echo
  // they stay -1 throughout, so users of the descriptors test them as well as this flag.
  bool up = false;

  // Brings the object back to its initial state, so that the next call can use it; a second Close
  // does nothing.
  void Close() {
    if (in >= 0) ::close(in);
    // A socket serves both directions with one descriptor, which must be closed only once; a
    // program has two pipes.
    if (out >= 0 && out != in) ::close(out);
    in = out = -1;
    // The test also protects the kill: a pid of -1 would address every process the emulator may
    // signal. The waitpid after it blocks until the program is gone, so that it does not stay
    // behind as a zombie.
    if (child > 0) {
      ::kill(child, SIGTERM);
      ::waitpid(child, nullptr, 0);
      child = -1;
    }
    echo = false;
    up = false;
  }
};

// Fills *r only on success. The connect blocks, so the main loop stands still until it has an
// answer, and only the first address that the name resolves to is tried.
bool OpenTcp(const std::string& address, Remote* r) {
  // The last colon separates the port, so that a host may contain colons itself: "::1:2400" gives
  // the host "::1" and the port "2400".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints,
                    &res) != 0) {
    return false;
  }
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) == 0;
  ::freeaddrinfo(res);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  r->in = r->out = fd;
  return true;
}

// Starts the program with one pipe to its standard input and one from its standard output; its
// standard error stays the emulator's. *r is filled only on success, and then owns the two pipe
// ends and the child.
bool OpenExec(const Options& o, Remote* r) {
  int toChild[2], fromChild[2];
  // All four ends close on exec, but the copies that dup2 makes on 0 and 1 do not. The program
  // thus gets just those two; with a spare copy of its own input's write end it would never see
  // the end of its input.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(o.bridgeExec.c_str()));
  for (const auto& a : o.bridgeArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn takes the path as given, without a search through PATH, and returns an error
  // number instead of setting errno.
  int rc = ::posix_spawn(&pid, o.bridgeExec.c_str(), &fa, nullptr, argv.data(), environ);
  // The child's ends are closed here whether or not the spawn worked. If the emulator kept the
  // write end of fromChild, it would never read an end of file after the program exits.
  posix_spawn_file_actions_destroy(&fa);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return false;
  }
  r->out = toChild[1];
  r->in = fromChild[0];
  r->child = pid;
  return true;
}

// The listening socket of answer mode, and the port it got.
int ListenTcp(const std::string& address, int* port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (::getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints,
                    &res) != 0) {
    return -1;
  }
  // Non-blocking, so that the main loop cannot hang in accept when a connection vanishes between
  // the poll and the accept.
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  // Lets a restarted emulator take the same port again while old connections of that port are
  // still in TIME_WAIT.
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bool ok = fd >= 0 && ::bind(fd, res->ai_addr, res->ai_addrlen) == 0 && ::listen(fd, 8) == 0;
  ::freeaddrinfo(res);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // The port is read back from the socket because port 0 lets the system choose one.
  // sockaddr_storage has room for either address family.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  *port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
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
  emulator::LinePacer toRemote, toTerminal;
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
  // A negative NextDueUs sets no limit. With ms = 20 the wait starts at 20000 us; a byte due in
  // 4167 us, one byte time at 2400 baud, cuts it to 4167 us, or 4167000 ns. A byte that is overdue
  // gives 0, because ppoll refuses a negative time.
  int64_t us = int64_t{ms} * 1000;
  const int64_t now = NowUs();
  for (const emulator::LinePacer* p : {&line.toRemote, &line.toTerminal}) {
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
  const bool through = emulator::PadFeed(o.pad, data, &toTerminal, &toRemote, Log);
  // Written before the remote end is opened, which may block in connect, so the PAD's text does
  // not have to wait for it.
  if (!toTerminal.empty()) WriteAll(master, toTerminal);
  if (through && !OpenRemote(o, remote)) {
    Log("bridge failed");
    return false;
  }
  // One feed can hold both the end of the PAD dialogue and the first data of the call. Those data
  // go out here, since later input no longer comes this way once the PAD is through.
  if (toRemote.empty()) return true;
  if (remote->echo) {
    WriteAll(master, toRemote);
  } else if (remote->out >= 0) {
    WriteAll(remote->out, toRemote);
  }
  return true;
}

}  // namespace

// Reads the options, sets up the terminal, publishes its path and then runs a single loop that
// joins the terminal, the modem core and the remote end. The exit status is 2 for a bad option, 1
// when the terminal or the listening socket cannot be set up, and 0 otherwise.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves the loop's own `i` past the value, so that the value is not read as an option
    // afterwards.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "modem-emulator: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      *out = argv[++i];
    };
    // A number from `low` to `high`; anything else is refused, so a time
    // added to the clock can never overflow.
    auto number = [&](long* out, long low, long high) {
      std::string v;
      value(&v);
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v.c_str(), &end, 10);
      // Each test catches something else: an empty value, trailing text as in "20x", a number too
      // large for a long, and one outside the option's range.
      if (v.empty() || *end || errno == ERANGE || n < low || n > high) {
        std::fprintf(stderr, "modem-emulator: %s needs a number from %ld to %ld\n", a.c_str(), low,
                     high);
        std::exit(2);
      }
      *out = n;
    };
    constexpr long kDayMs = 24L * 60 * 60 * 1000;
    std::string v;
    if (a == "--help") {
      std::fputs(kHelp, stdout);
      std::fputs(emulator::kPadHelp, stdout);
      return 0;
    } else if (a == "--path-file") {
      value(&o.pathFile);
    } else if (a == "--link") {
      value(&o.link);
    } else if (a == "--on-dial") {
      value(&v);
      if (!ParseOutcome(v, &o.onDial)) {
        std::fprintf(stderr, "modem-emulator: unknown outcome '%s'\n", v.c_str());
        return 2;
      }
    } else if (a == "--number") {
      value(&v);
      // The first '=' separates the two: "5551=busy" makes the number "5551" busy. The same number
      // given again replaces its earlier outcome.
      size_t eq = v.find('=');
      emulator::DialOutcome out;
      if (eq == std::string::npos || !ParseOutcome(v.substr(eq + 1), &out)) {
        std::fprintf(stderr, "modem-emulator: --number wants NUM=OUTCOME\n");
        return 2;
      }
      o.numbers[v.substr(0, eq)] = out;
    } else if (a == "--connect-text") {
      value(&o.connectText);
    } else if (a == "--dial-delay") {
      number(&o.dialDelay, 0, kDayMs);
    } else if (a == "--bridge-tcp") {
      value(&o.bridgeTcp);
    } else if (a == "--bridge-exec") {
      value(&o.bridgeExec);
    } else if (a == "--bridge-arg") {
      value(&v);
      o.bridgeArgs.push_back(v);
    } else if (a == "--answer-tcp") {
      value(&o.answerTcp);
    } else if (a == "--port-file") {
      value(&o.portFile);
    } else if (a == "--ring-ms") {
      number(&o.ringMs, 100, kDayMs);
    } else if (a == "--drop-after") {
      number(&o.dropAfter, 0, kDayMs);
    } else if (a == "--baud") {
      number(&o.baud, 0, 115200);
    } else if (a == "--line-baud") {
      number(&o.lineBaud, emulator::kLowestLineBaud, emulator::kHighestLineBaud);
    } else if (a == "--guard-ms") {
      number(&o.guardMs, 20, 5100);
    } else if (a == "--log") {
      value(&o.log);
    } else if (a == "--exit-after-call") {
      o.exitAfterCall = true;
    } else if (a == "--exit-with-parent") {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal covers only a parent that ends after the prctl call. If it had gone
      // before, the emulator already belongs to process 1 and would never get the signal, so it
      // leaves now.
      if (::getppid() == 1) return 0;
    } else if (emulator::ParsePadOption(
                   a,
                   [&] {
                     std::string text;
                     value(&text);
                     return text;
                   },
                   &o.pad)) {
      // a PAD option, taken
    } else {
      std::fprintf(stderr, "modem-emulator: unknown option '%s' (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (!o.log.empty()) g_log = o.log == "-" ? stderr : std::fopen(o.log.c_str(), "w");
  ::signal(SIGPIPE, SIG_IGN);

  // O_NOCTTY keeps the terminal from becoming the emulator's controlling terminal. O_CLOEXEC keeps
  // the master out of the bridge program, which could otherwise hold it open after the emulator is
  // gone.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // grantpt and unlockpt come before the path is published, because the terminal side cannot be
  // opened while it is locked.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("modem-emulator: pseudo-terminal");
    return 1;
  }
  std::string slave = ::ptsname(master);
  // Raw mode keeps the terminal driver from changing line ends or echoing the modem's answers back
  // as if they had been typed. The 2400 baud hold until a program sets its own speed, and are what
  // --baud is compared with until then.
  termios t{};
  ::tcgetattr(master, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B2400);
  ::tcsetattr(master, TCSANOW, &t);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // symlink fails when the path exists, so a link left from an earlier run is removed first. A
  // failure is reported, but the emulator goes on without the link.
  if (!o.link.empty()) {
    ::unlink(o.link.c_str());
    if (::symlink(slave.c_str(), o.link.c_str()) != 0) std::perror("modem-emulator: --link");
  }
  if (!o.pathFile.empty()) {
    std::ofstream(o.pathFile) << slave << "\n";
  }
  int answerFd = -1;
  if (!o.answerTcp.empty()) {
    int port = 0;
    answerFd = ListenTcp(o.answerTcp, &port);
    if (answerFd < 0) {
      std::fprintf(stderr, "modem-emulator: cannot listen on %s\n", o.answerTcp.c_str());
      return 1;
    }
    if (!o.portFile.empty()) std::ofstream(o.portFile) << port << "\n";
    Log("answering calls on port " + std::to_string(port));
  }
  // Printed last: by now the link, the path file and the port file are written and closed and the
  // port is listening, so a program that waits for this line can use them all.
  std::printf("%s\n", slave.c_str());
  // Standard output into a pipe is buffered in blocks; without the flush a program waiting for the
  // path would not get it.
  std::fflush(stdout);

  emulator::HayesCore core;
  core.SetRingIntervalMs(o.ringMs);
  {
    // S12 counts in units of 20 ms: 1000 ms become 50 and the command "ATS12=50&W". The option's
    // limits of 20 and 5100 ms give 1 and 255. Other values round down, so 59 ms become 2 units,
    // or 40 ms.
    long s12 = o.guardMs / 20;
    // The guard time as a register of the stored profile, so that ATZ keeps
    // it; echo and OK discarded.
    std::string cmd = "ATS12=" + std::to_string(s12 < 1 ? 1 : s12) + "&W\r";
    core.Feed(cmd, NowMs());
    core.TakeOutput();
    core.TakeActions();
  }
  Remote remote;
  Line line{emulator::LinePacer(o.lineBaud), emulator::LinePacer(o.lineBaud)};
  int caller = -1;  // the connection of a call ringing in answer mode
  bool terminalOpen = false;
  // Times on the NowMs clock, -1 when nothing is pending: when the result of a dial is due, and
  // when the remote end is to hang up.
  int64_t dialAt = -1, dropAt = -1;
  std::string dialled;

  // Releases all that belongs to a call and returns whether the emulator should now exit. It does
  // not inform the modem core, so where the far end is the cause, RemoteHangUp is called first.
  auto endCall = [&](const char* why) {
    Log(why);
    remote.Close();
    line.Clear();
    emulator::PadEndCall(o.pad);
    dropAt = -1;
    return o.exitAfterCall;
  };

  for (;;) {
    // The terminal is in slot 0; the remote end and the listening socket follow only when they are
    // to be watched, so their places vary from pass to pass.
    pollfd fds[3];
    nfds_t n = 1;
    // A full line stops reading its source until it has taken some.
    fds[0] = {master, static_cast<short>(line.toRemote.Full() ? 0 : POLLIN), 0};
    // A remote that has hung up stays readable at its end of file, so polling it further would
    // wake the loop at once in every pass while the paced line empties.
    if (remote.up && remote.in >= 0 && !line.remoteGone && !line.toTerminal.Full())
      fds[n++] = {remote.in, POLLIN, 0};
    // 1 without a remote slot and 2 with one, so "answerSlot > 1" below means that fds[1] is the
    // remote end.
    const nfds_t answerSlot = n;
    if (answerFd >= 0) fds[n++] = {answerFd, POLLIN, 0};
    // A dial's result is due at its time, not at the next tick after it.
    int tickMs = 20;
    // A result due in 7 ms gives a wait of 7, one due in 300 ms the usual 20, and one that is
    // overdue 0.
    if (dialAt >= 0) tickMs = static_cast<int>(std::clamp<int64_t>(dialAt - NowMs(), 0, 20));
    const timespec wait = WaitLimit(line, tickMs);
    ::ppoll(fds, n, &wait, nullptr);
    // Read after the wait and used for the whole pass, so all the timers below are judged at the
    // same moment.
    const int64_t now = NowMs();
    DeliverDue(line, remote, master);

    if (answerFd >= 0 && (fds[answerSlot].revents & POLLIN)) {
      const int fd = ::accept4(answerFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // The core is asked last, and only when no other call is ringing or up. A caller who
        // cannot be served is still accepted and then closed; left in the queue, that connection
        // would keep the listening socket readable and the loop awake.
        if (caller < 0 && !remote.up && core.IncomingCall(now)) {
          caller = fd;
          Log("incoming call");
        } else {
          Log("refused a caller: the line is busy");
          ::close(fd);
        }
      }
    }
    if (caller >= 0 && core.Ringing() && !CallerThere(caller)) {
      Log("the caller gave up");
      core.CallerGone();
      ::close(caller);
      caller = -1;
    }

    if (fds[0].revents & POLLHUP) {
      // No process has the terminal side open. The hang-up is reported
      // at once and no event tells of the next open, so look again soon:
      // a program that opens the terminal is heard within 10 ms.
      if (terminalOpen) {
        terminalOpen = false;
        Log("terminal closed");
        // Told once, when the terminal goes from open to closed, and not in each pass that still
        // finds it closed.
        core.TerminalHangUp();
      }
      ::usleep(10000);
    } else {
      if (!terminalOpen) Log("terminal opened");
      terminalOpen = true;
    }
    // Tested apart from the hang-up, since both can be reported together: what a program wrote
    // just before closing is still read.
    if (fds[0].revents & POLLIN) {
      char buf[512];
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r > 0) {
        std::string in(buf, static_cast<size_t>(r));
        // Commands from this index on are new with this feed, so each is logged once.
        const size_t before = core.Commands().size();
        bool answer = true;
        // The speed matters only outside online mode; data of a call pass at whatever speed is
        // set. The terminal's settings can be read through the master, which shows the speed that
        // the program chose.
        if (o.baud != 0 && !core.Online()) {
          termios cur{};
          answer = ::tcgetattr(master, &cur) == 0 && ::cfgetospeed(&cur) == SpeedCode(o.baud);
        }
        if (answer) {
          core.Feed(in, now);
        } else {
          Log("ignored at wrong speed");
        }
        for (size_t i = before; i < core.Commands().size(); ++i)
          Log("command " + core.Commands()[i]);
      }
    }
    // Runs in each pass, with or without input: the core has no clock of its own and learns the
    // time only from the calls that carry it.
    core.Tick(now);

    // A hang-up or an error also leads to the read, whose result of 0 or less then marks the
    // remote as gone.
    if (remote.up && answerSlot > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[512];
      ssize_t r = ::read(remote.in, buf, sizeof buf);
      if (r > 0) {
        // While the modem is not online, the remote's bytes are read and dropped. They do not mix
        // with the answers to commands, and its hang-up is still noticed.
        if (core.Online()) SendToTerminal(line, master, std::string(buf, static_cast<size_t>(r)));
      } else {
        line.remoteGone = true;
      }
    }
    // The remote's hang-up reaches the terminal after the last bytes it sent.
    if (line.remoteGone && line.toTerminal.Queued() == 0) {
      core.RemoteHangUp();
      // The break skips the write at the end of the loop, so what the core has to say about the
      // lost call is written here.
      if (endCall("remote hung up")) {
        WriteAll(master, core.TakeOutput());
        break;
      }
    }
    // Unlike a hang-up by the remote itself, this does not wait for the paced line: endCall
    // discards what is still on it.
    if (dropAt >= 0 && now >= dropAt && remote.up) {
      core.RemoteHangUp();
      if (endCall("remote dropped the call")) {
        WriteAll(master, core.TakeOutput());
        break;
      }
    }

    // Collected instead of acted on at once, because a break here would only leave the switch, and
    // the core's last output has still to be written.
    bool quit = false;
    for (const auto& act : core.TakeActions()) {
      switch (act.kind) {
        case emulator::Action::kDial:
          Log("dial " + act.data);
          dialled = act.data;
          // Only the time is noted. The result is given further down, in this same pass when the
          // delay is 0.
          dialAt = now + o.dialDelay;
          break;
        case emulator::Action::kAnswer:
          if (caller >= 0) {
            // The connection passes from `caller` to `remote`, which closes it from now on;
            // `caller` is cleared so that it is not closed twice. No PAD is started for an
            // incoming call.
            remote.in = remote.out = caller;
            remote.up = true;
            caller = -1;
            if (o.dropAfter >= 0) dropAt = now + o.dropAfter;
            Log("answered");
          } else {
            // The caller went in the same moment: no carrier.
            core.RemoteHangUp();
          }
          break;
        // One action for three situations: it turns away a ringing call, cancels a dial whose
        // result is pending, and ends a call that is up.
        case emulator::Action::kHangUp:
          if (caller >= 0) {
            Log("refused the ringing call");
            ::close(caller);
            caller = -1;
          }
          dialAt = -1;
          // endCall stands before the || so that it runs even when quit is already true. With
          // --exit-after-call, hanging up ends the emulator even if no call was up.
          if (remote.up || o.exitAfterCall) quit = endCall("hang up") || quit;
          break;
        case emulator::Action::kToRemote:
          if (emulator::PadHoldsLine(o.pad)) {
            if (!ThroughPad(o, act.data, master, &remote)) {
              core.RemoteHangUp();
              quit = endCall("the PAD's call failed") || quit;
            }
          } else {
            SendToRemote(line, remote, master, act.data);
          }
          break;
        // Nothing to open or resume: the remote end stays open while the modem is in command mode.
        case emulator::Action::kGoOnline:
          break;
      }
    }
    // Comes after the actions, so a hang-up in the same pass has already cleared dialAt and no
    // result is given for a cancelled dial.
    if (dialAt >= 0 && now >= dialAt) {
      dialAt = -1;
      // Only an exact match with the dialled string counts; any other number gets the outcome of
      // --on-dial.
      auto it = o.numbers.find(dialled);
      emulator::DialOutcome outcome = it == o.numbers.end() ? o.onDial : it->second;
      if (outcome == emulator::DialOutcome::kConnect) {
        // In PAD mode the remote end opens once the PAD puts the call through.
        const bool ok = emulator::PadStartCall(o.pad) || OpenRemote(o, &remote);
        if (ok) {
          remote.up = true;
          // Counted from the connect, so in PAD mode the PAD's dialogue uses up part of this time.
          if (o.dropAfter >= 0) dropAt = now + o.dropAfter;
          Log("connected " + dialled);
        } else {
          Log("bridge failed");
          // A bridge that cannot be opened looks to the terminal like a call that got no carrier.
          outcome = emulator::DialOutcome::kNoCarrier;
        }
      } else {
        Log("dial outcome for " + dialled);
      }
      core.DialResult(outcome, o.connectText);
    }
    // Taken even when the terminal is closed, so that old answers are not kept for the next
    // program that opens it.
    std::string out = core.TakeOutput();
    if (!out.empty() && terminalOpen) WriteAll(master, out);
    if (quit) break;
  }
  remote.Close();
  if (caller >= 0) ::close(caller);
  if (answerFd >= 0) ::close(answerFd);
  ::close(master);
  // The terminal ends with the emulator, so the link would point at nothing.
  if (!o.link.empty()) ::unlink(o.link.c_str());
  return 0;
}
