// faults-crowd: velko-service under a crowd of bad callers while real
// registrations go through. BAD connections, in five kinds, come at once:
//
//   silent        connects and never speaks
//   garbage       sends 200 random bytes, then nothing
//   babbler       sends random bytes every 50 ms for as long as the line
//                 stays up
//   cut-short     sends the header of a packet (1,000 or 65,536 bytes
//                 announced) and 300 bytes of it, then nothing
//   hang-up       sends half a packet and hangs up
//
// and GOOD registrations (callers written from the wire format) start
// while the crowd is on the line. All good ones must be stored, every bad
// one ended by the service within the session's time limit (SECONDS, a
// few seconds of slack for a busy machine), and the service's peak
// resident memory is printed beside the figure it had before the crowd.
//
//   faults-crowd [--bad N] [--good N] [--session-seconds S]
//                [--max-sessions N (default: the service's own)] [--seed S]
// BAD is 500, GOOD 50, SECONDS the service's default of 120 and the most
// sessions at once BAD + GOOD + 10 (the service's default of 32 would
// refuse the good callers while the crowd holds every session).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/faults/Campaign.h"
#include "tests/faults/Registrations.h"

using namespace velko::test::faults;

namespace {

enum Kind { kSilent, kGarbage, kBabbler, kCutShort, kHangUp, kKinds };
const char* const kKindNames[] = {"silent", "garbage", "babbler", "cut-short", "hang-up"};

struct BadCaller {
  Kind kind;
  int fd = -1;
  bool connected = false;
  std::string pending;  // still to send
  Clock::time_point start, end, nextBabble;
  bool ended = false, endedByService = false;
};

std::string Header(uint32_t length) {
  return std::string{'\x01',
                     '\x00',
                     static_cast<char>(length >> 24),
                     static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8),
                     static_cast<char>(length)};
}

std::string Garbage(std::mt19937& random, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(random() & 0xFF);
  return out;
}

int ConnectLater(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void End(BadCaller& b, bool byService) {
  if (b.fd >= 0) ::close(b.fd);
  b.fd = -1;
  b.ended = true;
  b.endedByService = byService;
  b.end = Clock::now();
}

// Drives every bad caller from one poll loop until each has ended or
// `giveUp` has passed.
void RunCrowd(std::vector<BadCaller>& crowd, std::mt19937& random, Clock::time_point giveUp) {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<BadCaller*> who;
    const auto now = Clock::now();
    for (BadCaller& b : crowd) {
      if (b.ended) continue;
      if (b.connected && b.kind == kBabbler && now >= b.nextBabble) {
        b.pending += Garbage(random, 64);
        b.nextBabble = now + std::chrono::milliseconds(50);
      }
      short events = POLLIN;
      if (!b.connected || !b.pending.empty()) events |= POLLOUT;
      fds.push_back({b.fd, events, 0});
      who.push_back(&b);
    }
    if (fds.empty() || now >= giveUp) return;
    ::poll(fds.data(), fds.size(), 20);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      BadCaller& b = *who[i];
      const short got = fds[i].revents;
      if (!b.connected && (got & (POLLOUT | POLLERR | POLLHUP))) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(b.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
          End(b, true);
          continue;
        }
        b.connected = true;
      }
      if (got & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        const ssize_t r = ::read(b.fd, buf, sizeof buf);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
          End(b, true);
          continue;
        }
      }
      if (b.connected && !b.pending.empty()) {
        const ssize_t w = ::send(b.fd, b.pending.data(), b.pending.size(), MSG_NOSIGNAL);
        if (w > 0) b.pending.erase(0, static_cast<std::size_t>(w));
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          End(b, true);
          continue;
        }
        if (b.pending.empty() && b.kind == kHangUp) End(b, false);
      }
    }
  }
}

std::string Mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

// The outcome of each session the service logged, without the numbers
// that differ from one to the next.
std::map<std::string, int> Outcomes(const std::string& log) {
  std::map<std::string, int> out;
  std::istringstream s(log);
  for (std::string line; std::getline(s, line);) {
    // The message, after the line's time and level.
    const std::size_t message = line.find("velko-service: session ");
    if (message == std::string::npos) continue;
    line.erase(0, message);
    std::size_t at = line.find("Z: ");
    if (at == std::string::npos) continue;
    std::string outcome = line.substr(at + 3, line.rfind("; ") - at - 3);
    if (outcome.rfind("completed", 0) == 0) outcome = "completed";
    const std::size_t detail = outcome.find(" (last: ");
    if (detail != std::string::npos) outcome = outcome.substr(0, detail);
    ++out[outcome];
  }
  return out;
}

// The crowd, all at once: `bad` callers of every kind in turn, each with
// what it will send.
std::vector<BadCaller> CrowdIn(long bad, int port, std::mt19937& random) {
  std::vector<BadCaller> crowd(static_cast<std::size_t>(bad));
  for (long i = 0; i < bad; ++i) {
    BadCaller& b = crowd[static_cast<std::size_t>(i)];
    b.kind = static_cast<Kind>(i % kKinds);
    b.start = Clock::now();
    b.fd = ConnectLater(port);
    if (b.fd < 0) End(b, true);
    switch (b.kind) {
      case kGarbage:
        b.pending = Garbage(random, 200);
        break;
      case kCutShort:
        b.pending = Header(i % 2 ? 65536 : 1000) + "\x01" + "D" + Garbage(random, 298);
        break;
      case kHangUp:
        b.pending = Header(400) + "\x01" + "D" + Garbage(random, 150);
        break;
      default:
        break;
    }
  }
  return crowd;
}

// The real registrations, each on a thread of its own after a delay of up
// to 2 s, so that they start while the crowd is on the line.
class RealCallers {
 public:
  void Start(int port, long good, std::mt19937& random) {
    for (long g = 0; g < good; ++g) {
      const int delay = static_cast<int>(random() % 2000);
      callers_.emplace_back([this, port, g, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const std::string name = "good-" + std::to_string(g);
        const CallEnd end = Register(port, name);
        if (end == CallEnd::kCompleted) {
          ++completed_;
        } else {
          std::lock_guard<std::mutex> lock(mutex_);
          failures_.push_back(name + " ended at step " + std::to_string(static_cast<int>(end)));
        }
      });
    }
  }
  void Join() {
    for (auto& t : callers_) t.join();
  }
  long Completed() const { return completed_.load(); }
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  std::atomic<long> completed_{0};
  std::vector<std::string> failures_;
  std::mutex mutex_;
  std::vector<std::thread> callers_;
};

// How the bad callers ended: late (after the limit), still open (ended
// here), ended by the caller itself; the longest of each kind.
struct CrowdEnds {
  long late = 0, open = 0, byUs = 0;
  std::vector<double> longest = std::vector<double>(kKinds, 0.0);
};

CrowdEnds EndsOf(std::vector<BadCaller>& crowd, Clock::duration limit) {
  CrowdEnds ends;
  for (BadCaller& b : crowd) {
    if (!b.ended) {
      ++ends.open;
      End(b, false);
      continue;
    }
    if (!b.endedByService) {
      ++ends.byUs;
      continue;
    }
    const double lasted = std::chrono::duration<double>(b.end - b.start).count();
    ends.longest[b.kind] = std::max(ends.longest[b.kind], lasted);
    if (b.end - b.start > limit) ++ends.late;
  }
  return ends;
}

// The store whole, and holding only what the good callers sent; how many
// of theirs it holds.
long CheckStored(Report& report, const std::string& store, long good) {
  const StoreCheck check = CheckStore(store);
  report.Check(check.opened && check.integrity == "ok",
               "the store: " + check.error + " " + check.integrity);
  for (const std::string& b : check.bad) report.Fault(b);
  long stored = 0;
  for (long g = 0; g < good; ++g) stored += check.names.count("good-" + std::to_string(g));
  report.Check(static_cast<long>(check.names.size()) == stored,
               "the store holds registrations no good caller sent");
  return stored;
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const long bad = options.Number("--bad", 500);
  const long good = options.Number("--good", 50);
  const long seconds = options.Number("--session-seconds", 120);
  // 0: the service's own limit, as a deployment has it.
  const long most = options.Number("--max-sessions", 0);
  const unsigned seed = static_cast<unsigned>(options.Number("--seed", std::random_device{}()));
  std::mt19937 random(seed);
  Report report("faults-crowd");
  report.Figure("seed", seed);

  // A descriptor for every caller, here and in the service.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(bad + good + 100)) {
    return Skip("faults-crowd", "only " + std::to_string(files.rlim_cur) +
                                    " open files allowed here; " + std::to_string(bad + good) +
                                    " callers need more");
  }

  Home home("crowd");
  const std::string store = home.Root() + "/registrations.sqlite";
  Child::Setup setup = ServiceSetup(home, store);
  // Every caller comes from 127.0.0.1: none is refused for its address.
  setup.argv.insert(setup.argv.end(), {"--session-seconds", std::to_string(seconds),
                                       "--max-per-address", std::to_string(bad + good + 10)});
  if (most > 0) setup.argv.insert(setup.argv.end(), {"--max-sessions", std::to_string(most)});
  Child service(setup);
  const int port = ListeningPort(service, 20000);
  if (!report.Check(port != 0, "the service did not start: " + service.Output())) {
    return report.Finish();
  }
  const long before = StatusKiB(service.Pid(), "VmRSS:");

  std::vector<BadCaller> crowd = CrowdIn(bad, port, random);
  const Clock::time_point crowdIn = Clock::now();
  RealCallers real;
  real.Start(port, good, random);
  long peakDuring = 0;
  std::atomic<bool> watching{true};
  std::thread watch([&] {
    while (watching) {
      peakDuring = std::max(peakDuring, StatusKiB(service.Pid(), "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto slack = std::chrono::seconds(5 + bad / 100);
  RunCrowd(crowd, random, crowdIn + std::chrono::seconds(seconds) + slack);
  real.Join();
  // Every session ended and logged.
  const bool allLogged =
      service.WaitForCount("velko-service: session ", static_cast<std::size_t>(bad + good), 30000);
  watching = false;
  watch.join();
  const long peak = StatusKiB(service.Pid(), "VmHWM:");
  const long after = StatusKiB(service.Pid(), "VmRSS:");

  // The bad callers: each ended by the service within the time limit.
  const CrowdEnds ends = EndsOf(crowd, std::chrono::seconds(seconds) + slack);
  for (int k = 0; k < kKinds; ++k) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f s", ends.longest[static_cast<std::size_t>(k)]);
    report.Figure(std::string("longest a ") + kKindNames[k] + " caller lasted",
                  k == kHangUp ? "(hangs up itself)" : text);
  }
  report.Check(ends.open == 0,
               std::to_string(ends.open) + " bad callers were still on the line after the limit");
  report.Check(ends.late == 0, std::to_string(ends.late) + " bad callers outlasted the time limit");
  report.Check(allLogged, "not every session ended with its log line");
  for (const std::string& f : real.Failures()) report.Fault("a real registration failed: " + f);
  const long stored = CheckStored(report, store, good);

  service.Signal(SIGTERM);
  report.Check(service.Reap(60000) == 0, "the service did not stop cleanly after the crowd");
  report.Figure("bad callers (" + std::to_string(bad / kKinds) + " of each kind)", bad);
  report.Figure("real registrations completed / stored", std::to_string(real.Completed()) + " / " +
                                                             std::to_string(stored) + " of " +
                                                             std::to_string(good));
  report.Figure("session time limit", std::to_string(seconds) + " s");
  report.Figure("bad callers the service ended / late / still open",
                std::to_string(bad - ends.byUs - ends.late - ends.open) + " / " +
                    std::to_string(ends.late) + " / " + std::to_string(ends.open));
  for (const auto& [outcome, count] : Outcomes(service.Output())) {
    report.Figure("sessions: " + outcome, count);
  }
  report.Figure("service resident memory before / peak / after the crowd",
                Mib(before) + " / " + Mib(std::max(peak, peakDuring)) + " / " + Mib(after));
  report.Check(stored == good, std::to_string(good - stored) + " real registrations not stored");
  return report.Finish();
}
