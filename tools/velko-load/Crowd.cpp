#include "tools/velko-load/Crowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <queue>

#include "tools/velko-load/Wire.h"

namespace velko::load {
namespace {

using Steady = std::chrono::steady_clock;
// Packets accepted as attempts at a reply: the first five bad ones are answered with a NAK, the
// sixth fails the call.
constexpr int kReplyReads = 6;
// A paced line is written this many bytes at a time as their time comes.
constexpr long kPaceChunk = 8;

struct Pending {
  double at;  // when the line has carried these bytes
  std::string bytes;
};

// One caller, from StartCall to End. The phases run in the order listed, but kStart is skipped
// when the plan does not wait for the start signal, and without an expected reply the call goes
// from the last acknowledgement straight to kClosing.
struct Call {
  enum class Phase { kConnecting, kStart, kAwaitAck, kAwaitReply, kAcking, kClosing };
  int index = 0;
  int fd = -1;
  CallPlan plan;
  CallResult result;
  Phase phase = Phase::kConnecting;
  double connectedAt = 0;
  std::size_t packet = 0;  // the packet of the plan on its way
  int sends = 0;           // sends of that packet
  int replyReads = 0;
  bool wantWrite = false;
  // What goes out: one packet at a time, paced from outStart.
  std::string out;
  // Bytes of `out` already given to the socket. outLineFree below is when the line has carried the
  // last finished packet; the next one starts no earlier.
  std::size_t outDone = 0;
  double outStart = 0;
  double outLineFree = 0;
  // What came in, once the line has carried it.
  std::deque<Pending> arriving;
  double inLineFree = 0;
  std::string in;
  double closeBy = 0;  // while closing: the end of the wait for the service
};

// A wake-up of a call: its deadline, or a moment when its line has bytes
// to carry. A wake-up with nothing to do does nothing.
struct Wake {
  double at;
  int index;
  bool deadline;
  // With std::greater this puts the earliest wake on top of the queue.
  bool operator>(const Wake& o) const { return at > o.at; }
};

const char* PhaseName(Call::Phase p) {
  switch (p) {
    case Call::Phase::kConnecting:
      return "connecting";
    case Call::Phase::kStart:
      return "the start signal";
    case Call::Phase::kAwaitAck:
      return "an acknowledgement";
    case Call::Phase::kAwaitReply:
      return "the reply";
    case Call::Phase::kAcking:
      return "acknowledging the reply";
    case Call::Phase::kClosing:
      return "the end of the call";
  }
  return "?";
}

class Crowd {
 public:
  // A byte takes 10 bit times, so 2400 baud gives 10 / 2400 = about 4.17 ms a byte. A value of 0
  // turns pacing off.
  explicit Crowd(const CrowdOptions& options)
      : o_(options),
        byteSeconds_(options.baud > 0 ? 10.0 / static_cast<double>(options.baud) : 0.0) {}

  CrowdReport Run() {
    report_.calls.resize(static_cast<std::size_t>(std::max(o_.calls, 0)));
    calls_.resize(report_.calls.size());
    if (o_.targets.empty() || !o_.plan) {
      report_.error = "no target or no plan";
      return std::move(report_);
    }
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      report_.error = std::string("epoll: ") + std::strerror(errno);
      return std::move(report_);
    }
    start_ = Steady::now();
    const int total = o_.calls;
    int next = 0;
    std::vector<epoll_event> events(1024);
    const int concurrent = std::max(o_.concurrent, 1);
    // When the call `index` may start: on the ramp in the first wave, and
    // never ahead of the rate.
    auto startAt = [&](int index) {
      const double ramp = index < concurrent ? o_.rampSeconds * index / concurrent : 0.0;
      return o_.startsPerSecond > 0 ? std::max(ramp, index / o_.startsPerSecond) : ramp;
    };
    while (finished_ < total && !(o_.stop && *o_.stop)) {
      while (active_ < concurrent && next < total && startAt(next) <= Now()) StartCall(next++);
      double until = 1.0;
      if (!wakes_.empty()) until = std::min(until, wakes_.top().at - Now());
      if (active_ < concurrent && next < total) until = std::min(until, startAt(next) - Now());
      const int timeout = until <= 0 ? 0 : static_cast<int>(std::ceil(until * 1000.0));
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
      if (n < 0 && errno != EINTR) {
        report_.error = std::string("epoll_wait: ") + std::strerror(errno);
        break;
      }
      for (int i = 0; i < n; ++i) {
        const int index = static_cast<int>(events[static_cast<std::size_t>(i)].data.u32);
        if (Call* c = calls_[static_cast<std::size_t>(index)].get()) {
          OnEvents(*c, events[static_cast<std::size_t>(i)].events);
        }
      }
      RunWakes();
    }
    // Anything still open (the crowd stopped on an error or was told to)
    // ends here.
    for (auto& c : calls_) {
      if (c) Fail(*c, "the crowd stopped");
    }
    report_.wallSeconds = Now();
    ::close(epoll_);
    return std::move(report_);
  }

 private:
  double Now() const { return std::chrono::duration<double>(Steady::now() - start_).count(); }

  void StartCall(int index) {
    auto owned = std::make_unique<Call>();
    Call& c = *owned;
    c.index = index;
    c.result.index = index;
    c.plan = o_.plan(index);
    c.result.started = Now();
    calls_[static_cast<std::size_t>(index)] = std::move(owned);
    ++active_;
    wakes_.push({c.result.started + o_.callTimeoutMs / 1000.0, index, true});

    const Target& t = o_.targets[static_cast<std::size_t>(index) % o_.targets.size()];
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, t.host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(t.port));
      length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, t.host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(t.port));
      length = sizeof *v6;
    } else {
      Fail(c, "not a numeric address: " + t.host);
      return;
    }
    c.fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      Fail(c, std::string("socket: ") + std::strerror(errno));
      return;
    }
    const int on = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!t.from.empty()) {
      // The port is chosen at the connect, for this target alone, so calls
      // from one address are not held to one set of ports.
      ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
      sockaddr_storage local{};
      auto* l4 = reinterpret_cast<sockaddr_in*>(&local);
      auto* l6 = reinterpret_cast<sockaddr_in6*>(&local);
      bool numeric = false;
      if (address.ss_family == AF_INET) {
        l4->sin_family = AF_INET;
        numeric = ::inet_pton(AF_INET, t.from.c_str(), &l4->sin_addr) == 1;
      } else {
        l6->sin6_family = AF_INET6;
        numeric = ::inet_pton(AF_INET6, t.from.c_str(), &l6->sin6_addr) == 1;
      }
      if (!numeric) {
        Fail(c, "not a numeric address of the target's family: " + t.from);
        return;
      }
      if (::bind(c.fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        Fail(c, "cannot call from " + t.from + ": " + std::strerror(errno));
        return;
      }
    }
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS) {
      Fail(c, std::string("cannot connect: ") + std::strerror(errno));
      return;
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    e.data.u32 = static_cast<uint32_t>(index);
    c.wantWrite = true;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e) != 0) {
      Fail(c, std::string("epoll_ctl: ") + std::strerror(errno));
    }
  }

  void WantWrite(Call& c, bool on) {
    // EPOLLOUT is asked for only while there is a reason to wait for it, since a socket with room
    // would otherwise wake the loop at every wait.
    if (c.wantWrite == on || c.fd < 0) return;
    c.wantWrite = on;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0u);
    e.data.u32 = static_cast<uint32_t>(c.index);
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e);
  }

  void Schedule(Call& c, double at) { wakes_.push({at, c.index, false}); }

  void OnEvents(Call& c, uint32_t events) {
    // Copied because the calls below may destroy `c`; Alive then needs the index.
    const int index = c.index;
    if (c.phase == Call::Phase::kConnecting) {
      if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
      // The socket becomes writable on failure too, so SO_ERROR decides whether the connection was
      // made.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        Fail(c, std::string("cannot connect: ") + std::strerror(err));
        return;
      }
      c.result.connected = true;
      c.connectedAt = Now();
      WantWrite(c, false);
      if (c.plan.waitForStart) {
        c.phase = Call::Phase::kStart;
      } else {
        SendNext(c);
        if (!Alive(index)) return;
      }
    }
    if (events & EPOLLOUT) {
      Pump(c);
      if (!Alive(index)) return;
    }
    // Hang-ups and errors are also left to the read, which first returns the data still waiting
    // and then the end or the error.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadAll(c);
  }

  bool Alive(int index) const { return calls_[static_cast<std::size_t>(index)] != nullptr; }

  void ReadAll(Call& c) {
    const int index = c.index;  // c may be gone after Arrive
    char buffer[16384];
    for (;;) {
      const ssize_t r = ::read(c.fd, buffer, sizeof buffer);
      if (r > 0) {
        c.result.bytesIn += r;
        Arrive(c, std::string(buffer, static_cast<std::size_t>(r)));
        if (!Alive(index)) return;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The service ended the call (or the line failed).
      if (c.phase == Call::Phase::kClosing) {
        // While closing, the service's hang-up is the expected end; in the other phases it is a
        // failure.
        c.result.serviceClosed = true;
        End(c);
      } else {
        Fail(c,
             std::string("the service hung up while the caller waited for ") + PhaseName(c.phase));
      }
      return;
    }
  }

  void Arrive(Call& c, std::string bytes) {
    if (byteSeconds_ <= 0) {
      c.in += bytes;
      Process(c);
      return;
    }
    // Bytes start crossing when the line is free. At 2400 baud 240 bytes take 1 s: read at 4.2 s
    // with the line busy until 5.0 s, they arrive at 6.0 s.
    const double at =
        std::max(Now(), c.inLineFree) + static_cast<double>(bytes.size()) * byteSeconds_;
    c.inLineFree = at;
    c.arriving.push_back({at, std::move(bytes)});
    Schedule(c, at);
  }

  void Deliver(Call& c) {
    const double now = Now();
    bool any = false;
    // Looking at the front is enough, as each entry's time builds on the one before and so never
    // runs backwards.
    while (!c.arriving.empty() && c.arriving.front().at <= now) {
      c.in += c.arriving.front().bytes;
      c.arriving.pop_front();
      any = true;
    }
    if (any) Process(c);
  }

  void Process(Call& c) {
    const int index = c.index;
    for (;;) {
      Received packet;
      // 0 means that the packet is not complete yet: the bytes stay in c.in until more arrive. A
      // negative result cannot be mended by waiting, so it ends the call.
      const int taken = TakePacket(&c.in, &packet);
      if (taken == 0) return;
      if (taken < 0) {
        Fail(c, std::string("the service sent bytes that are no packet while the caller waited "
                            "for ") +
                    PhaseName(c.phase));
        return;
      }
      OnPacket(c, packet);
      if (!Alive(index)) return;
    }
  }

  void OnPacket(Call& c, const Received& p) {
    switch (c.phase) {
      case Call::Phase::kStart:
        if (p.valid && p.type == 'N' && p.payload.empty()) {
          SendNext(c);
        } else {
          Fail(c, "the first packet was not the start signal");
        }
        return;
      // Any packet but a valid 'Y' counts as a refusal and brings the same packet again. With 3
      // attempts, the refusal of the third send fails the call.
      case Call::Phase::kAwaitAck:
        if (p.valid && p.type == 'Y') {
          ++c.packet;
          c.sends = 0;
          SendNext(c);
          return;
        }
        ++c.result.resends;
        if (c.sends >= c.plan.attempts) {
          Fail(c, "packet " + std::to_string(c.packet + 1) + " was not acknowledged after " +
                      std::to_string(c.sends) + " sends");
          return;
        }
        Send(c, c.plan.packets[c.packet]);
        return;
      case Call::Phase::kAwaitReply:
        if (p.valid && p.type == 'D') {
          c.result.reply = p.payload;
          // A planned hang-up also ends through Fail, so it is reported as not completed, with a
          // text that says it was planned.
          if (!c.plan.acknowledgeReply) {
            c.result.seconds = Now() - c.connectedAt;
            Fail(c, "hung up without acknowledging the reply, as planned");
            return;
          }
          // Set before Queue, because Pump may send the whole acknowledgement at once and finishes
          // the call only if it finds this phase.
          c.phase = Call::Phase::kAcking;
          Queue(c, AckPacket());
          return;
        }
        if (++c.replyReads >= kReplyReads) {
          Fail(c, "no valid reply in " + std::to_string(kReplyReads) + " reads");
          return;
        }
        Queue(c, NakPacket());
        return;
      default:
        return;  // nothing is expected now
    }
  }

  // The next packet of the plan, or the wait for the reply after the last.
  void SendNext(Call& c) {
    if (c.packet >= c.plan.packets.size()) {
      if (c.plan.expectReply) {
        c.phase = Call::Phase::kAwaitReply;
      } else {
        c.result.seconds = Now() - c.connectedAt;
        c.result.completed = true;
        BeginClosing(c);
      }
      return;
    }
    c.phase = Call::Phase::kAwaitAck;
    Send(c, c.plan.packets[c.packet]);
  }

  void Send(Call& c, const std::string& packet) {
    ++c.sends;
    Queue(c, packet);
  }

  void Queue(Call& c, const std::string& bytes) {
    c.out = bytes;
    c.outDone = 0;
    // A packet starts now, or when the line has finished the one before.
    c.outStart = std::max(Now(), c.outLineFree);
    Pump(c);
  }

  // Writes what the line has carried of the packet by now.
  void Pump(Call& c) {
    if (c.fd < 0 || c.phase == Call::Phase::kConnecting) return;
    const double now = Now();
    std::size_t due = c.out.size();
    if (byteSeconds_ > 0) {
      // The small addition makes up for rounding: exactly 8 byte times may come out as
      // 7.9999999999, which floor would turn into 7. After 20 ms at 2400 baud, 4.8 bytes count as
      // 4.
      const double carried = std::floor((now - c.outStart) / byteSeconds_ + 1e-9);
      due = carried <= 0 ? 0 : std::min(c.out.size(), static_cast<std::size_t>(carried));
    }
    if (c.plan.hangUpAfterBytes >= 0) {
      // The limit covers the whole call, not one packet: with a limit of 100 and 96 bytes sent, 4
      // more may go. A negative limit means none.
      const long long left = c.plan.hangUpAfterBytes - c.result.bytesOut;
      due = std::min(due, c.outDone + static_cast<std::size_t>(std::max(left, 0LL)));
    }
    while (c.outDone < due) {
      const ssize_t w = ::send(c.fd, c.out.data() + c.outDone, due - c.outDone, MSG_NOSIGNAL);
      if (w > 0) {
        c.outDone += static_cast<std::size_t>(w);
        c.result.bytesOut += w;
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The socket's buffer is full; the next EPOLLOUT event continues from outDone.
        WantWrite(c, true);
        return;
      }
      Fail(c, std::string("the line closed while sending: ") + std::strerror(errno));
      return;
    }
    WantWrite(c, false);
    if (c.plan.hangUpAfterBytes >= 0 && c.result.bytesOut >= c.plan.hangUpAfterBytes) {
      c.result.seconds = now - c.connectedAt;
      Fail(c, "hung up after " + std::to_string(c.result.bytesOut) + " bytes, as planned");
      return;
    }
    if (c.outDone < c.out.size()) {
      // The next wake comes when another piece has crossed. With 16 of 20 bytes sent, that is the
      // remaining 4, so 20 byte times after outStart.
      const std::size_t more = std::min<std::size_t>(kPaceChunk, c.out.size() - c.outDone);
      Schedule(c, c.outStart + static_cast<double>(c.outDone + more) * byteSeconds_);
      return;
    }
    // Worked out from the packet's start, not from now, so a wake that comes late does not slow
    // the line down.
    c.outLineFree = c.outStart + static_cast<double>(c.out.size()) * byteSeconds_;
    if (c.phase == Call::Phase::kAcking) {
      c.result.seconds = std::max(now, c.outLineFree) - c.connectedAt;
      c.result.completed = true;
      BeginClosing(c);
    }
  }

  void BeginClosing(Call& c) {
    c.phase = Call::Phase::kClosing;
    // The exchange is already complete; this only gives the service time to hang up first, which
    // the result records.
    c.closeBy = Now() + o_.closeWaitMs / 1000.0;
    Schedule(c, c.closeBy);
  }

  void RunWakes() {
    const double now = Now();
    while (!wakes_.empty() && wakes_.top().at <= now) {
      const Wake w = wakes_.top();
      wakes_.pop();
      Call* c = calls_[static_cast<std::size_t>(w.index)].get();
      // Wakes are not withdrawn when a call ends. Since an index is never used twice, a late one
      // finds an empty slot and is dropped.
      if (!c) continue;
      if (w.deadline) {
        Fail(*c, "no end within " + std::to_string(o_.callTimeoutMs / 1000) +
                     " s while the caller waited for " + PhaseName(c->phase));
        continue;
      }
      if (c->phase == Call::Phase::kClosing && now >= c->closeBy) {
        End(*c);  // the service kept the line open; the call is over all the same
        continue;
      }
      // A wake does not say which direction it was set for, so both are tried; Deliver can end the
      // call, hence the check before Pump.
      Deliver(*c);
      if (!Alive(w.index)) continue;
      if (c->outDone < c->out.size()) Pump(*c);
    }
  }

  void Fail(Call& c, const std::string& why) {
    if (c.result.failure.empty()) c.result.failure = why;
    c.result.completed = false;
    // Keeps a duration that was already set, as the planned hang-ups do before they come here.
    if (c.result.seconds == 0 && c.result.connected) c.result.seconds = Now() - c.connectedAt;
    End(c);
  }

  void End(Call& c) {
    const int index = c.index;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    CallResult& slot = report_.calls[static_cast<std::size_t>(index)];
    slot = std::move(c.result);
    --active_;
    ++finished_;
    // The callback sees the result in its final place. The reset after it destroys `c`, so callers
    // must not touch their reference once End returns.
    if (o_.onEnd) o_.onEnd(slot);
    calls_[static_cast<std::size_t>(index)].reset();
  }

  // Held by reference: the options must outlive the run.
  const CrowdOptions& o_;
  const double byteSeconds_;
  Steady::time_point start_;
  int epoll_ = -1;
  int active_ = 0;
  int finished_ = 0;
  std::vector<std::unique_ptr<Call>> calls_;
  std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes_;
  CrowdReport report_;
};

}  // namespace

CrowdReport RunCrowd(const CrowdOptions& options) {
  Crowd crowd(options);
  return crowd.Run();
}

// Raises the soft limit to the hard one, which needs no privileges, and returns the limit now in
// force, read again in case the change was refused. -1 means that it could not be read.
long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<long>::max()
                                         : static_cast<long>(limit.rlim_cur);
}

// The nearest-rank quantile, taken from a sorted copy. Of 10 values, q = 0.5 gives rank 5 and
// index 4, and q = 0.95 gives 9.5, rounded up to rank 10 and index 9. The index is kept within the
// values at both ends, and an empty list gives 0.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(q * static_cast<double>(values.size()));
  const std::size_t at = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(at, values.size() - 1)];
}

}  // namespace velko::load
