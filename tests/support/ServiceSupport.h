// Test support for the registration service: the real velko-service
// program run as a child (its log collected from standard error), and a
// caller on velko-load's wire format (tools/velko-load/Wire.h), written
// from the format alone, so the service is checked against the format and
// not against our own exchanger. Plain C++ without GoogleTest: the
// benchmarks start the service with it too.
//
// The suite defines VELKO_SERVICE as the path of the program.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/Net.h"
#include "platform/process/Process.h"
#include "tools/velko-load/Wire.h"

namespace velko::test {

using Clock = std::chrono::steady_clock;

// The packets and record runs of the exchange.
using velko::load::RecordRun;
using velko::load::WirePacket;
inline const std::string& Ack() {
  return velko::load::AckPacket();
}
inline const std::string& Nak() {
  return velko::load::NakPacket();
}

// The payload of a whole packet (empty when it is too short).
inline std::string PayloadOf(const std::string& packet) {
  return packet.size() < 10 ? std::string() : packet.substr(8, packet.size() - 10);
}

// The service's log as its messages read: each line without the time and
// level before "velko-service: " ("2025-03-04T05:06:07.089Z info " or
// "<6>"). Lines of others stay as they are.
inline std::string Messages(const std::string& log) {
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(start, end - start);
    const std::size_t message = line.find("velko-service: ");
    out += message == std::string::npos ? line : line.substr(message);
    start = end;
  }
  return out;
}

// One call from the caller's side, on a socket or a terminal.
class Call {
 public:
  // Connects to 127.0.0.1:port (within ten seconds).
  explicit Call(int port) {
    std::string error;
    fd_ = velko::net::ConnectLoopback(port, 10000, &error);
  }
  // Takes a descriptor already connected (a terminal).
  static Call Adopt(int fd) { return Call(fd, true); }
  Call(Call&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Call& operator=(Call&&) = delete;
  ~Call() { Close(); }

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The local port, which the service logs as the peer.
  int LocalPort() const { return velko::net::LocalPort(fd_); }
  std::string Peer() const { return "127.0.0.1:" + std::to_string(LocalPort()); }

  bool Send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) w = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }
  // Up to n bytes, whatever came before `ms` ran out or the line closed.
  std::string Read(size_t n, int ms) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buf[4096];
      const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
      if (r > 0) {
        got.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed_ = true;
        break;
      }
    }
    return got;
  }
  // One whole packet, or what came of it.
  std::string ReadPacket(int ms = 15000) {
    std::string head = Read(6, ms);
    if (head.size() < 6) return head;
    uint32_t length = 0;
    for (int i = 2; i < 6; ++i) length = (length << 8) | static_cast<unsigned char>(head[i]);
    if (length > 70000) return head;
    return head + Read(length + 2, ms);
  }
  // Reads until `text` has come (true) or `ms` ran out.
  bool WaitFor(const std::string& text, int ms) {
    std::string seen;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      seen += Read(1, 50);
      if (seen.find(text) != std::string::npos) return true;
      if (closed_) return false;
    }
    return false;
  }
  // True once the other side has closed (waits up to ms).
  bool ClosedWithin(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!closed_ && Clock::now() < end) Read(4096, 20);
    return closed_;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends a packet until it is answered 'Y', six times at most, as the
  // wizard does (the service asks for a second copy of each packet).
  bool SendUntilTaken(const std::string& packet) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (!Send(packet)) return false;
      if (ReadPacket() == Ack()) return true;
    }
    return false;
  }

  // The wizard's side of a registration: waits for the start signal,
  // sends each payload as a data packet until it is answered 'Y' (six
  // times at most), then takes the reply and acknowledges it. False with
  // the reason when the service did not keep to the exchange.
  bool Register(const std::vector<std::string>& payloads, std::string* reply, std::string* error) {
    const std::string start = ReadPacket();
    if (start != Nak())
      return Fail("no start signal: got " + std::to_string(start.size()) + " bytes", error);
    int sequence = 1;
    for (const std::string& payload : payloads) {
      const std::string packet = WirePacket('D', payload, ++sequence);
      bool acknowledged = false;
      for (int attempt = 0; attempt < 6 && !acknowledged; ++attempt) {
        if (!Send(packet)) return Fail("the line closed while sending", error);
        acknowledged = ReadPacket() == Ack();
      }
      if (!acknowledged) return Fail("a packet was not acknowledged", error);
    }
    const std::string packet = ReadPacket(30000);
    if (packet.size() < 10 || packet[7] != 'D') return Fail("no reply packet", error);
    if (!Send(Ack())) return Fail("the line closed before the reply was acknowledged", error);
    *reply = PayloadOf(packet);
    return true;
  }

 private:
  Call(int fd, bool) : fd_(fd) {}
  static bool Fail(const std::string& why, std::string* error) {
    if (error) *error = why;
    return false;
  }
  int fd_ = -1;
  bool closed_ = false;
};

// velko-service run with the given arguments (`program` in its place when
// given); killed and reaped at the end. `extraEnv` ("NAME=value") sets
// variables of its environment.
class ServiceProcess {
 public:
  // With stdoutToLog, standard output joins the log (else it is dropped).
  explicit ServiceProcess(const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv = {}, bool stdoutToLog = false,
                          const std::string& program = VELKO_SERVICE) {
    velko::process::Command command;
    command.argv = {program};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.setEnv = extraEnv;
    command.out = stdoutToLog ? velko::process::Io::kPipe : velko::process::Io::kNull;
    command.err = stdoutToLog ? velko::process::Io::kToOut : velko::process::Io::kPipe;
    std::string error;
    if (!child_.Start(command, &error)) {
      logClosed_ = true;
      return;
    }
    const int fd = stdoutToLog ? child_.TakeOut() : child_.TakeErr();
    reader_ = std::thread([this, fd] {
      char buf[4096];
      for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        log_.append(buf, static_cast<size_t>(r));
      }
      ::close(fd);
      logClosed_ = true;
    });
  }
  ~ServiceProcess() {
    child_.Stop(SIGKILL, 0);
    if (reader_.joinable()) reader_.join();
  }

  // Its process id while it runs (-1 once it was waited for).
  pid_t Pid() const { return child_.Pid(); }
  std::string Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // Waits up to ms for `text` in the log (not beyond the log's end).
  bool WaitForLog(const std::string& text, int ms) const { return WaitForCount(text, 1, ms); }
  // Waits up to ms until `text` is in the log `count` times.
  bool WaitForCount(const std::string& text, size_t count, int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const bool closed = logClosed_;
      const std::string log = Log();
      size_t seen = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      if (closed || Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The TCP port it listens on (0 when it did not say within ms).
  int Port(int ms = 10000) const {
    const std::string marker = "listening on 127.0.0.1:";
    if (!WaitForLog(marker, ms)) return 0;
    const std::string log = Log();
    return std::atoi(log.c_str() + log.find(marker) + marker.size());
  }
  // The log line of the session from `peer`, once it is there.
  std::string SessionLine(const std::string& peer, int ms = 20000) const {
    const std::string marker = " from " + peer + " at ";
    if (!WaitForLog(marker, ms)) return "(no line for " + peer + ")";
    const std::string log = Log();
    const size_t at = log.find(marker);
    const size_t start = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    return log.substr(start == std::string::npos ? 0 : start + 1,
                      end == std::string::npos ? std::string::npos : end - start - 1);
  }
  void Signal(int sig) const { child_.Signal(sig); }
  // The exit status (128 + signal for a signal) once it ended within ms,
  // else -1.
  int Wait(int ms) {
    velko::process::Exit exit;
    if (!child_.Wait(ms, &exit)) return -1;
    if (reader_.joinable()) reader_.join();
    return exit.ShellStatus();
  }

 private:
  velko::process::Child child_;
  std::thread reader_;
  std::atomic<bool> logClosed_{false};
  mutable std::mutex mutex_;
  std::string log_;
};

}  // namespace velko::test
