// A crowd of callers for the registration service: many calls at once over
// TCP, each taking the wizard's side of the packet exchange as the wire
// format lays it out (Wire.h), on one thread with one epoll set, so a
// benchmark or a test can run thousands of calls from one process.
//
// Each call connects, waits for the start signal, sends each packet of its
// plan until the service answers 'Y' (at most `attempts` sends), takes the
// reply (a valid 'D' packet; an invalid one is answered 'N' and read
// again, six reads at most), acknowledges it, and then waits for the
// service to end the call, so the service's end of the connection closes
// first. A plan can also be a bad caller: packets with any bytes, a hang-up
// after some bytes, a reply left unacknowledged, a start signal not waited
// for.
//
// Pacing: with `baud` set, the caller models a line of that speed in both
// directions, ten bit times a byte. What it sends leaves at the line's
// pace (written a few bytes at a time as their time comes), and what the
// service sends counts as received only once the line could have carried
// it, so each side sees the other's bytes when a modem line would deliver
// them. Without pacing everything moves at once.
//
// Calls run closed-loop: `concurrent` calls are under way at any time (a
// new one starts as one ends) until `calls` have run, or until the stop
// flag is raised (the calls still under way then fail, "the crowd
// stopped"); the first ones may be spread over a ramp, as a crowd arrives
// rather than all in one millisecond, and the starts may be held to a
// rate. Targets are taken in turn. Times are on the steady clock, in
// seconds from the crowd's start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velko::load {

struct Target {
  std::string host = "127.0.0.1";  // a numeric IPv4 or IPv6 address
  int port = 0;
  // The local address to call from (numeric, of the host's family; on
  // Linux any of 127/8 for the loopback address); empty: the system's
  // choice.
  std::string from{};
};

// What one call does.
struct CallPlan {
  std::vector<std::string> packets;  // whole packets, sent in order
  bool waitForStart = true;          // wait for the start signal first
  bool acknowledgeReply = true;      // answer the reply with 'Y' (else hang up)
  bool expectReply = true;           // wait for a reply after the last packet
  int attempts = 6;                  // sends of one packet at most
  long long hangUpAfterBytes = -1;   // close the line once this many bytes went out
};

struct CallResult {
  int index = 0;
  bool connected = false;
  bool completed = false;      // every packet acknowledged, the reply taken and acknowledged
  std::string failure;         // why not, when not completed
  std::string reply;           // the payload of the reply packet
  double started = 0;          // seconds from the crowd's start
  double seconds = 0;          // from connecting to the last byte of the acknowledgement
  bool serviceClosed = false;  // the service ended the call within the wait
  int resends = 0;             // packets the service asked for again
  long long bytesOut = 0;
  long long bytesIn = 0;
};

struct CrowdOptions {
  std::vector<Target> targets;
  int calls = 1;
  int concurrent = 1;
  long baud = 0;               // 0: no pacing
  double rampSeconds = 0;      // the first `concurrent` calls start spread over this time
  double startsPerSecond = 0;  // calls started a second at most (0: no limit)
  const std::atomic<bool>* stop = nullptr;       // raised (by another thread): the crowd ends
  int callTimeoutMs = 120000;                    // a call that has not ended by then fails
  int closeWaitMs = 10000;                       // how long to wait for the service to end the call
  std::function<CallPlan(int index)> plan;       // required
  std::function<void(const CallResult&)> onEnd;  // optional, on the crowd's thread
};

struct CrowdReport {
  std::vector<CallResult> calls;  // in the order of their index
  double wallSeconds = 0;
  std::string error;  // set when the crowd could not run at all
};

CrowdReport RunCrowd(const CrowdOptions& options);

// Raises this process's limit of open descriptors to its hard limit (a
// crowd needs one per call); returns the limit now in force.
long RaiseDescriptorLimit();

// The median (q 0.5), the 99th percentile (q 0.99) and so on of `values`
// (nearest rank); 0 when empty.
double Quantile(std::vector<double> values, double q);

}  // namespace velko::load
