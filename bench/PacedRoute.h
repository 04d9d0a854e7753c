// A TCP route at a line's pace, for bench_session: the telephony
// provider's Telephony.Route.<number> points at it, and it carries each
// call on to the service with the bytes of both directions paced at the
// line's speed (10 bit times a byte, the modem emulator's pacer), so a
// call over a route meets the same line as one on the emulator's
// pseudo-terminal, without a modem's dialling or escape.
//
// One call at a time, on 127.0.0.1 (platform/net), on a thread of its
// own; the route closes a call's far side as soon as either end has hung
// up and its bytes have crossed. Stopped and joined when it goes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace velko::bench {

class PacedRoute {
 public:
  // Listens on a free port of 127.0.0.1; Port() is 0 when it could not,
  // with the reason in Failure().
  PacedRoute(int servicePort, long baud);
  ~PacedRoute();
  PacedRoute(const PacedRoute&) = delete;
  PacedRoute& operator=(const PacedRoute&) = delete;

  int Port() const { return port_; }
  // Calls carried on to the service so far.
  int Calls() const { return calls_; }
  // Why the route could not listen, or the last call it could not carry
  // (empty when every one was).
  std::string Failure() const;

 private:
  void Serve();
  void Carry(int caller);
  void Fail(const std::string& why);

  int servicePort_;
  long baud_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written to stop the thread
  std::atomic<int> calls_{0};
  mutable std::mutex failureLock_;
  std::string failure_;
  std::thread thread_;
};

}  // namespace velko::bench
