// Test support for the registration service: the real velko-service
// program run as a child (its log collected from standard error), and a
// caller written here from the wire format alone, so the service is
// checked against the format and not against our own exchanger.
//
// The suite defines VELKO_SERVICE as the path of the program.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace servicetest {

using Clock = std::chrono::steady_clock;

// A packet as the wire format spells it: 01 00, the big-endian length of
// what follows the 8-byte header, sequence, type, payload, and the 16-bit
// sum of the bytes from the sequence to the end of the payload.
inline std::string WirePacket(char type, const std::string& payload, int sequence = 1) {
  std::string p = {'\x01', '\x00'};
  const uint32_t length = static_cast<uint32_t>(payload.size() + 2);
  for (int shift = 24; shift >= 0; shift -= 8) p += static_cast<char>((length >> shift) & 0xFF);
  p += static_cast<char>(sequence);
  p += type;
  p += payload;
  unsigned sum = 0;
  for (size_t i = 6; i < p.size(); ++i) sum += static_cast<unsigned char>(p[i]);
  p += static_cast<char>((sum >> 8) & 0xFF);
  p += static_cast<char>(sum & 0xFF);
  return p;
}

inline const std::string& Ack() {
  static const std::string ack = WirePacket('Y', "");
  return ack;
}
inline const std::string& Nak() {
  static const std::string nak = WirePacket('N', "");
  return nak;
}

// A record run: tag ':' value 00 for each record, then the 8-byte end record.
inline std::string RecordRun(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string run;
  for (const auto& [tag, value] : records) run += tag + ":" + value + std::string(1, '\0');
  return run + std::string("ZZZZ::\0\0", 8);
}

// The payload of a whole packet (empty when it is too short).
inline std::string PayloadOf(const std::string& packet) {
  return packet.size() < 10 ? std::string() : packet.substr(8, packet.size() - 10);
}

// One call from the caller's side, on a socket or a terminal.
class Call {
 public:
  // Connects to 127.0.0.1:port.
  explicit Call(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  // Takes a descriptor already connected (a terminal).
  static Call Adopt(int fd) { return Call(fd, true); }
  Call(Call&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Call& operator=(Call&&) = delete;
  ~Call() { Close(); }

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The local port, which the service logs as the peer.
  int LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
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

// velko-service run with the given arguments; killed and reaped at the end.
class ServiceProcess {
 public:
  // With stdoutToLog, standard output joins the log (else it is dropped).
  explicit ServiceProcess(const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv = {}, bool stdoutToLog = false) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {VELKO_SERVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutToLog) {
      posix_spawn_file_actions_adddup2(&fa, err[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (::posix_spawn(&pid_, VELKO_SERVICE, &fa, nullptr, cargv.data(), cenv.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(err[1]);
    reader_ = std::thread([this, fd = err[0]] {
      char buf[4096];
      for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        log_.append(buf, static_cast<size_t>(r));
      }
      ::close(fd);
    });
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  std::string Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // Waits up to ms for `text` in the log.
  bool WaitForLog(const std::string& text, int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    do {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return false;
  }
  // Waits up to ms until `text` is in the log `count` times.
  bool WaitForCount(const std::string& text, size_t count, int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    do {
      const std::string log = Log();
      size_t seen = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return false;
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
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit status (128 + signal for a signal) once it ended within ms,
  // else -1.
  int Wait(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string log_;
};

}  // namespace servicetest
