// line-noise: a noisy line between the wizard's call and the registration
// service (see --help). Each call that reaches it on 127.0.0.1 goes on to
// the service; in each direction bits are flipped and bytes dropped,
// duplicated and held back at the rates given, from the seed given
// (LineNoise.h says how the damage is chosen).
//
// The log, one line each: the address taken, every call connected, every
// packet damaged (what was done to it and whether it still passes the
// checksum), and the end of every call with its figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/Net.h"
#include "product/ProgramInfo.h"
#include "tools/line-noise/LineNoise.h"

namespace {

using velko::noise::NoisyDirection;
using velko::noise::Rates;

constexpr int kMostCalls = 256;    // calls at once; more are turned away
constexpr int kConnectMs = 10000;  // the longest wait for the service to answer a call

// The one type of plain variable a signal handler may write; volatile makes the main loop read it
// afresh on each round.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

// The steady clock does not jump when the system time is set, which would otherwise release held
// bytes early or stall them.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char kHelp[] =
    "Usage: line-noise --to HOST:PORT [OPTION]...\n"
    "A noisy line for trying the registration wizard's calls: takes each call on\n"
    "127.0.0.1 and carries it on to HOST:PORT (the registration service), flipping\n"
    "bits and dropping, duplicating and delaying bytes in each direction.\n"
    "\n"
    "  --to HOST:PORT      where each call goes on to (an IPv4 address)\n"
    "  --listen PORT       the port taken on 127.0.0.1 (0 to 65535; default 0, a\n"
    "                      free one, named in the log's first line)\n"
    "  --seed N            the seed of the damage (0 to 18446744073709551615;\n"
    "                      default 1): a seed damages the same bytes of each call\n"
    "                      the same way\n"
    "  --flip RATE         chance per byte that one of its bits is flipped\n"
    "  --drop RATE         chance per byte that it is dropped\n"
    "  --duplicate RATE    chance per byte that it is sent twice\n"
    "  --delay RATE        chance per byte that it (and what follows) is held back\n"
    "  --rate RATE         sets all four at once (later options win)\n"
    "                      A RATE is 0 to 1: 1/10000, 0.0001 or 1e-4 (default 0)\n"
    "  --delay-ms MS       the longest a delayed byte waits (1 to 60000; default 200)\n"
    "  --calls N           end after N calls (1 to 1000000; default: run until\n"
    "                      SIGTERM or SIGINT)\n"
    "  --log FILE          the log (default standard error)\n"
    "  --help              show this text\n"
    "\n"
    "A call's first direction (caller>service) is the wizard's; a packet line\n"
    "says what was done to it and whether its damaged bytes still pass the\n"
    "checksum (\"passes the checksum\") or not (\"fails the checksum\").\n";

struct Options {
  std::string toText;
  int listenPort = 0;
  uint64_t seed = 1;
  Rates rates;
  long calls = 0;
  std::string log;
};

bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long* out) {
  // Digits only, because strtoull itself would take "-1" and wrap it round to a huge value. Twenty
  // digits are enough for 18446744073709551615; a larger number of twenty digits sets errno below.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

// An IPv4 address and a port from 1 to 65535.
bool IsAddress(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  unsigned long long port = 0;
  in_addr host{};
  return ParseNumber(text.substr(colon + 1), 1, 65535, &port) &&
         ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &host) == 1;
}

// False with the reason when an option is unknown, lacks its value or is
// out of its bounds.
bool ParseOptions(int argc, char** argv, Options* o, bool* help, std::string* error) {
  bool haveTo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help") {
      *help = true;
      return true;
    }
    if (i + 1 >= argc) {
      *error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unexpected " + name;
      return false;
    }
    const std::string value = argv[++i];
    unsigned long long n = 0;
    double rate = 0;
    if (name == "--to") {
      if (!IsAddress(value)) {
        *error = "--to takes an IPv4 address and a port, such as 127.0.0.1:7301";
        return false;
      }
      o->toText = value;
      haveTo = true;
    } else if (name == "--listen") {
      if (!ParseNumber(value, 0, 65535, &n)) {
        *error = "--listen takes a port from 0 to 65535";
        return false;
      }
      o->listenPort = static_cast<int>(n);
    } else if (name == "--seed") {
      if (!ParseNumber(value, 0, UINT64_MAX, &n)) {
        *error = "--seed takes a number from 0 to 18446744073709551615";
        return false;
      }
      o->seed = n;
    } else if (name == "--flip" || name == "--drop" || name == "--duplicate" || name == "--delay" ||
               name == "--rate") {
      if (!velko::noise::ParseRate(value, &rate)) {
        *error = name + " takes a rate from 0 to 1 (1/10000, 0.0001 or 1e-4)";
        return false;
      }
      if (name == "--flip" || name == "--rate") o->rates.flip = rate;
      if (name == "--drop" || name == "--rate") o->rates.drop = rate;
      if (name == "--duplicate" || name == "--rate") o->rates.duplicate = rate;
      if (name == "--delay" || name == "--rate") o->rates.delay = rate;
    } else if (name == "--delay-ms") {
      if (!ParseNumber(value, 1, 60000, &n)) {
        *error = "--delay-ms takes milliseconds from 1 to 60000";
        return false;
      }
      o->rates.delayMs = static_cast<int>(n);
    } else if (name == "--calls") {
      if (!ParseNumber(value, 1, 1000000, &n)) {
        *error = "--calls takes a number from 1 to 1000000";
        return false;
      }
      o->calls = static_cast<long>(n);
    } else if (name == "--log") {
      o->log = value;
    } else {
      *error = "unknown option " + name + " (--help lists them)";
      return false;
    }
  }
  if (!haveTo) {
    *error = "--to HOST:PORT is needed: where the calls go on to";
    return false;
  }
  return true;
}

FILE* g_log = stderr;

// Flushed line by line, so a reader following the log sees the port taken and each packet as they
// come, even when the log is a file.
void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

// %g keeps six significant digits: 1/10000 shows as 0.0001 and 1/30000 as 3.33333e-05. The log
// shows the rate rounded; the damage uses the full value.
std::string RateText(double r) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", r);
  return text;
}

// One side of a call, and the direction that carries what it sends.
struct Side {
  int fd = -1;
  // Kept apart from writeDone because a connection can end one way at a time: a caller that has
  // finished sending may still be waiting for its answer.
  bool readDone = false;   // its end of file (or an error) came
  bool writeDone = false;  // nothing more can be written to it
  std::string unsent;      // delivered bytes the socket has not taken yet
};

struct Call {
  long number = 0;
  std::string peer;
  Side caller, service;
  // ReadSide feeds up from the caller and WriteSide empties it to the service; down runs the other
  // way. Each has its own plan, so the traffic one way does not shift the damage of the other.
  std::unique_ptr<NoisyDirection> up, down;  // caller>service, service>caller
  // Set after the shutdown call so that it is made once, though the main loop finds the direction
  // done again on later rounds.
  bool shutUp = false, shutDown = false;     // the far side told of the end
};

const char* kUp = "caller>service";
const char* kDown = "service>caller";

// TakeReports empties the list as it hands it over, so each damaged packet is logged once although
// this runs on every round.
void ReportPackets(Call& call, NoisyDirection& d, const char* direction) {
  for (const auto& r : d.TakeReports()) {
    // The type byte comes straight off the wire. Anything outside printable ASCII becomes '?', so
    // a newline there can't split the log line.
    const char type = r.type >= 0x20 && r.type < 0x7F ? r.type : '?';
    Log("call " + std::to_string(call.number) + " " + direction + " packet " +
        std::to_string(r.number) + " '" + std::string(1, type) + "' length " +
        std::to_string(r.length) + ": flipped " + std::to_string(r.flipped) + ", dropped " +
        std::to_string(r.dropped) + ", duplicated " + std::to_string(r.duplicated) + ", delayed " +
        std::to_string(r.delayed) + "; " +
        (r.passes ? "passes the checksum" : "fails the checksum"));
  }
}

// Bytes out are counted when Take queues them, so the figure includes bytes still held back or
// waiting in unsent.
std::string Figures(const NoisyDirection& d, const char* direction) {
  const auto& t = d.Totals();
  return std::string(direction) + " " + std::to_string(t.bytesIn) + " bytes in, " +
         std::to_string(t.bytesOut) + " out, " + std::to_string(t.packets) + " packets, " +
         std::to_string(t.damagedPackets) + " damaged, " + std::to_string(t.passedPackets) +
         " passed the checksum (flipped " + std::to_string(t.flipped) + ", dropped " +
         std::to_string(t.dropped) + ", duplicated " + std::to_string(t.duplicated) + ", delayed " +
         std::to_string(t.delayed) + ")";
}

// Reads what `from` sent into `direction`.
void ReadSide(Side& from, NoisyDirection& direction) {
  unsigned char buffer[4096];
  // Reads until the socket has nothing more. This relies on the socket being non-blocking: on a
  // blocking one the read after the last byte would stop every call.
  for (;;) {
    const ssize_t r = ::read(from.fd, buffer, sizeof buffer);
    if (r > 0) {
      // Each chunk gets its own time, taken as it is read, and the delays of its bytes count from
      // there.
      direction.Take(buffer, static_cast<std::size_t>(r), NowMs());
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    from.readDone = true;  // the end, or the line is gone
    return;
  }
}

// Writes the due bytes of `direction` to `to`.
void WriteSide(Side& to, NoisyDirection& direction) {
  // Done even when the side can take nothing more: the queue must still drain, or its due times
  // would keep waking the poll.
  direction.TakeDue(NowMs(), &to.unsent);
  if (to.writeDone) {
    to.unsent.clear();
    return;
  }
  while (!to.unsent.empty()) {
    // Without MSG_NOSIGNAL, writing to a side that has closed would raise SIGPIPE and end the
    // whole relay, not just this call.
    const ssize_t w = ::send(to.fd, to.unsent.data(), to.unsent.size(), MSG_NOSIGNAL);
    if (w > 0) {
      // send may take only part. The rest stays at the front of unsent, in order, for the next
      // turn of the loop.
      to.unsent.erase(0, static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // The socket is full. What remains in unsent makes the main loop ask for POLLOUT on this side.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    to.writeDone = true;  // the far side is gone: what is left is lost
    to.unsent.clear();
    return;
  }
}

bool SetNonBlocking(int fd) {
  // The flags are read first and O_NONBLOCK added, so those already set stay.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// What the next poll waits for: the listener first, then each call's
// caller and service; *wait is shortened to the next packet a direction
// holds back.
std::vector<pollfd> PollSet(int listener, std::list<Call>& calls, int64_t* wait) {
  std::vector<pollfd> polls;
  polls.push_back({listener, POLLIN, 0});
  const int64_t now = NowMs();
  for (Call& c : calls) {
    for (auto [side, direction] :
         {std::pair{&c.caller, c.down.get()}, std::pair{&c.service, c.up.get()}}) {
      short events = side->readDone ? 0 : POLLIN;
      if (!side->unsent.empty()) events |= POLLOUT;
      // A side with nothing to wait for stays out: its hang-up would
      // wake the poll at once, again and again.
      polls.push_back({events ? side->fd : -1, events, 0});
      const int64_t due = direction->NextDueMs();
      if (due >= 0) *wait = std::min<int64_t>(*wait, due > now ? due - now : 0);
    }
  }
  return polls;
}

// Takes the call waiting on the listener: on to the service as a new call,
// or turned away (past the calls asked for, too many at once, the service
// out of reach).
void TakeCall(int listener, const Options& options, std::list<Call>& calls, long* taken,
              long* ended) {
  std::string peer;
  const int fd = velko::net::Accept(listener, &peer);
  if (fd >= 0 && (options.calls != 0 && *taken >= options.calls)) {
    ::close(fd);
    return;
  }
  if (fd < 0) return;
  const long number = ++*taken;
  const bool room = calls.size() < static_cast<std::size_t>(kMostCalls);
  std::string why;
  const int service = room ? velko::net::Connect(options.toText, kConnectMs, &why) : -1;
  if (service >= 0 && !SetNonBlocking(service)) {
    why = "cannot reach " + options.toText + ": " + std::strerror(errno);
    ::close(service);
  }
  if (!room) {
    Log("call " + std::to_string(number) + " from " + peer + ": turned away, " +
        std::to_string(kMostCalls) + " calls at once");
    ::close(fd);
    ++*ended;
  } else if (!why.empty()) {
    Log("call " + std::to_string(number) + " from " + peer + ": " + why);
    ::close(fd);
    ++*ended;
  } else {
    Call& c = calls.emplace_back();
    c.number = number;
    c.peer = peer;
    c.caller.fd = fd;
    c.service.fd = service;
    c.up = std::make_unique<NoisyDirection>(
        velko::noise::SeededPlan(options.rates, options.seed, number, 0));
    c.down = std::make_unique<NoisyDirection>(
        velko::noise::SeededPlan(options.rates, options.seed, number, 1));
    // The service knows the call by the relay's own address.
    Log("call " + std::to_string(number) + " from " + peer + ": connected to " + options.toText +
        " as " + velko::net::LocalAddress(service));
  }
}

// Moves a call's bytes both ways and hands on each side's end; true when
// the call is over (logged and closed).
bool MoveCall(Call& c) {
  if (!c.caller.readDone) ReadSide(c.caller, *c.up);
  if (!c.service.readDone) ReadSide(c.service, *c.down);
  WriteSide(c.service, *c.up);
  WriteSide(c.caller, *c.down);
  ReportPackets(c, *c.up, kUp);
  ReportPackets(c, *c.down, kDown);
  // Once a side has ended and all it sent is delivered, the far side
  // hears of the end. A direction is over then, or when its far side
  // can take nothing more; the call is over with both directions.
  const bool upDone =
      (c.caller.readDone && !c.up->Pending() && c.service.unsent.empty()) || c.service.writeDone;
  const bool downDone =
      (c.service.readDone && !c.down->Pending() && c.caller.unsent.empty()) || c.caller.writeDone;
  if (upDone && !c.shutUp) {
    ::shutdown(c.service.fd, SHUT_WR);
    c.shutUp = true;
  }
  if (downDone && !c.shutDown) {
    ::shutdown(c.caller.fd, SHUT_WR);
    c.shutDown = true;
  }
  if (!(upDone && downDone)) return false;
  Log("call " + std::to_string(c.number) + " ended: " + Figures(*c.up, kUp) + "; " +
      Figures(*c.down, kDown));
  ::close(c.caller.fd);
  ::close(c.service.fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerVersion(argc, argv, "line-noise"); answered >= 0)
    return answered;
  Options options;
  bool help = false;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &help, &error)) {
    std::fprintf(stderr, "line-noise: %s\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!options.log.empty()) {
    g_log = std::fopen(options.log.c_str(), "we");
    if (!g_log) {
      std::fprintf(stderr, "line-noise: cannot write %s: %s\n", options.log.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  int port = 0;
  const int listener =
      velko::net::ListenLoopback(options.listenPort, {.backlog = 16}, &port, &error);
  if (listener < 0) {
    Log(error);
    return 1;
  }
  const Rates& r = options.rates;
  Log("listening on 127.0.0.1:" + std::to_string(port) + ", calls go on to " + options.toText +
      "; seed " + std::to_string(options.seed) + ", flip " + RateText(r.flip) + ", drop " +
      RateText(r.drop) + ", duplicate " + RateText(r.duplicate) + ", delay " + RateText(r.delay) +
      " (up to " + std::to_string(r.delayMs) + " ms)");

  std::list<Call> calls;
  long taken = 0, ended = 0;
  while (!g_stop && (options.calls == 0 || ended < options.calls)) {
    int64_t wait = 1000;
    std::vector<pollfd> polls = PollSet(listener, calls, &wait);
    if (::poll(polls.data(), polls.size(), static_cast<int>(wait)) < 0 && errno != EINTR) break;
    if (polls[0].revents & POLLIN) TakeCall(listener, options, calls, &taken, &ended);
    for (auto it = calls.begin(); it != calls.end();) {
      if (MoveCall(*it)) {
        it = calls.erase(it);
        ++ended;
      } else {
        ++it;
      }
    }
  }
  for (Call& c : calls) {
    Log("call " + std::to_string(c.number) + " cut at the end: " + Figures(*c.up, kUp) + "; " +
        Figures(*c.down, kDown));
    ::close(c.caller.fd);
    ::close(c.service.fd);
  }
  ::close(listener);
  Log("stopped after " + std::to_string(taken) + " calls");
  return 0;
}
