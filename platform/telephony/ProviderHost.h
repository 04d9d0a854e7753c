// What the telephony provider takes from the system besides the serial
// calls: its events on the program's UI thread and its TCP connections.
// posix/ has them on Qt's event loop (timers, socket notifiers, queued
// calls) and POSIX sockets; win32/ on the thread's window messages (a
// message-only window of the provider: its timers, and its posted
// messages for queued calls) and Winsock. Either way a callback runs only
// while the UI thread pumps (platform/pump), never inside a line function.
//
// Timers and watches may be destroyed from inside their own callback.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/serial/Serial.h"

namespace velko::tapi::host {

using Task = std::function<void()>;

// True when calls can be queued on this thread: a Qt application exists
// (POSIX); always on Windows.
bool CanQueue();

// Queues tasks for the UI thread; those not yet run when it goes are
// dropped.
class Queue {
 public:
  Queue();
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  void Post(Task task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A timer on the UI thread: `fire` runs once `ms` have passed (again every
// `ms` when repeating) until it is stopped or destroyed.
class Timer {
 public:
  explicit Timer(Task fire);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void Start(long ms, bool repeat);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `ready` on the UI thread whenever `handle` has input (kReadable) or
// has finished connecting, well or not (kWritable), until destroyed.
class Watch {
 public:
  enum Kind { kReadable, kWritable };
  Watch(serial::Handle handle, Kind kind, Task ready);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts connecting to `route` ("host:port", a bracketed IPv6 host too)
// without waiting. kNoHandle when the route is not an address or no
// connection can be started.
serial::Handle StartConnection(const std::string& route);
// How a started connection went once its watch fired: 0 connected,
// ECONNREFUSED refused, another errno value for any other failure.
int ConnectionOutcome(serial::Handle connection);
// True when the other side has hung up and nothing is left to read.
bool PeerHungUp(serial::Handle connection);
// Ends and closes a connection.
void CloseConnection(serial::Handle connection);

}  // namespace velko::tapi::host
