#include "service/mail/Lmtp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "platform/net/Net.h"
#include "service/mail/MailRegistration.h"

namespace velko::service::mail {
namespace {

std::string Reply(int code, const std::string& enhanced, const std::string& text) {
  return std::to_string(code) + " " + enhanced + " " + text + "\r\n";
}

// The verb of a command line, upper-cased, and what follows it.
std::string Verb(std::string_view line, std::string_view* rest) {
  const std::size_t blank = line.find(' ');
  std::string verb(line.substr(0, blank));
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  return verb;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The path of "FROM:<path> params" / "TO:<path> params" (blanks allowed
// after the colon), and its parameters; false when it is not of that form.
bool PathOf(std::string_view rest, std::string_view keyword, std::string* path,
            std::string_view* params) {
  if (!StartsWithNoCase(rest, keyword)) return false;
  rest.remove_prefix(keyword.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '<') return false;
  const std::size_t close = rest.find('>');
  if (close == std::string_view::npos) return false;
  *path = std::string(rest.substr(1, close - 1));
  for (char c : *path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  *params = rest.substr(close + 1);
  return params->empty() || params->front() == ' ';
}

// SIZE=N among MAIL's parameters; 0 when not given.
std::size_t DeclaredSize(std::string_view params) {
  while (!params.empty()) {
    while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
    const std::size_t end = std::min(params.find(' '), params.size());
    const std::string_view param = params.substr(0, end);
    if (StartsWithNoCase(param, "SIZE=")) {
      std::size_t n = 0;
      for (char c : param.substr(5)) {
        if (c < '0' || c > '9') return 0;
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), SIZE_MAX / 20);
      }
      return n;
    }
    params.remove_prefix(end);
  }
  return 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      continue;
    }
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

LmtpReply ReplyFor(const Delivery& delivery) {
  switch (delivery.fate) {
    case Delivery::Fate::kStored:
    case Delivery::Fate::kAlreadyStored:
      return {250, "2.0.0", delivery.Text()};
    case Delivery::Fate::kKeptAside:
      return {550, "5.6.0",
              "no registration taken (" + delivery.why + "); kept aside as message " +
                  std::to_string(delivery.id)};
    case Delivery::Fate::kNotKept:
      break;
  }
  return {451, "4.3.0", "not kept now, try again later: " + delivery.why};
}

LmtpConversation::LmtpConversation(std::string hostName, Deliver deliver)
    : host_(std::move(hostName)), deliver_(std::move(deliver)) {}

std::string LmtpConversation::Greeting() const {
  return "220 " + host_ + " LMTP velko-service ready\r\n";
}

void LmtpConversation::Reset() {
  envelope_ = LmtpEnvelope();
  message_.clear();
  tooLarge_ = false;
}

void LmtpConversation::Fault(std::string* out, const std::string& reply) {
  *out += reply;
  if (++faults_ >= kMostFaults) {
    *out += Reply(421, "4.7.0", "too many faults, closing");
    over_ = true;
  }
}

bool LmtpConversation::Feed(std::string_view bytes, std::string* out) {
  while (!bytes.empty() && !over_) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece =
        bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf);
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    const bool ended = lf != std::string_view::npos;
    if (state_ == State::kData) {
      // A message line may be as long as the message may be.
      if (pending_.size() + piece.size() <= kLargestMessage) {
        pending_ += piece;
      } else {
        tooLarge_ = true;
      }
      if (!ended) continue;
    } else {
      if (!discarding_ && pending_.size() + piece.size() <= kLongestCommand) {
        pending_ += piece;
      } else {
        discarding_ = true;
        pending_.clear();
      }
      if (!ended) continue;
      if (discarding_) {
        discarding_ = false;
        Fault(out, Reply(500, "5.5.2", "line too long"));
        continue;
      }
    }
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (state_ == State::kData) {
      DataLine(line, out);
    } else {
      Command(line, out);
    }
  }
  return !over_;
}

void LmtpConversation::DataLine(std::string_view line, std::string* out) {
  if (line == ".") {
    state_ = State::kReady;
    const LmtpReply reply = deliver_(envelope_, message_, tooLarge_);
    for (std::size_t i = 0; i < envelope_.recipients.size(); ++i)
      *out += Reply(reply.code, reply.enhanced, reply.text);
    Reset();
    return;
  }
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);
  if (tooLarge_ || message_.size() + line.size() + 2 > kLargestMessage) {
    // Only the head is kept, to be kept aside with the reason.
    if (!tooLarge_) message_.resize(std::min(message_.size(), kLongestCommand));
    tooLarge_ = true;
    return;
  }
  message_ += line;
  message_ += "\r\n";
}

void LmtpConversation::Command(std::string_view line, std::string* out) {
  std::string_view rest;
  const std::string verb = Verb(line, &rest);
  if (verb == "LHLO") {
    if (rest.empty()) return Fault(out, Reply(501, "5.5.4", "LHLO needs a host name"));
    Reset();
    state_ = State::kReady;
    *out += "250-" + host_ + "\r\n250-PIPELINING\r\n250-ENHANCEDSTATUSCODES\r\n250-8BITMIME\r\n" +
            "250 SIZE " + std::to_string(kLargestMessage) + "\r\n";
  } else if (verb == "HELO" || verb == "EHLO") {
    Fault(out, Reply(500, "5.5.1", "this is LMTP: say LHLO"));
  } else if (verb == "MAIL") {
    std::string path;
    std::string_view params;
    if (state_ == State::kGreeted) return Fault(out, Reply(503, "5.5.1", "LHLO first"));
    if (state_ == State::kMail) return Fault(out, Reply(503, "5.5.1", "a sender is already given"));
    if (!PathOf(rest, "FROM:", &path, &params))
      return Fault(out, Reply(501, "5.5.4", "MAIL FROM:<address> expected"));
    if (DeclaredSize(params) > kLargestMessage) {
      *out += Reply(552, "5.3.4", "larger than the intake takes");
      return;
    }
    envelope_ = LmtpEnvelope();
    envelope_.mailFrom = path;
    state_ = State::kMail;
    *out += Reply(250, "2.1.0", "sender taken");
  } else if (verb == "RCPT") {
    std::string path;
    std::string_view params;
    if (state_ != State::kMail) return Fault(out, Reply(503, "5.5.1", "MAIL first"));
    if (!PathOf(rest, "TO:", &path, &params) || path.empty())
      return Fault(out, Reply(501, "5.5.4", "RCPT TO:<address> expected"));
    if (envelope_.recipients.size() >= kMostRecipients) {
      *out += Reply(452, "4.5.3", "too many recipients");
      return;
    }
    envelope_.recipients.push_back(path);
    *out += Reply(250, "2.1.5", "recipient taken");
  } else if (verb == "DATA") {
    if (state_ != State::kMail || envelope_.recipients.empty())
      return Fault(out, Reply(503, "5.5.1", "no valid recipients"));
    state_ = State::kData;
    message_.clear();
    tooLarge_ = false;
    *out += "354 End data with <CR><LF>.<CR><LF>\r\n";
  } else if (verb == "RSET") {
    Reset();
    if (state_ != State::kGreeted) state_ = State::kReady;
    *out += Reply(250, "2.0.0", "reset");
  } else if (verb == "NOOP") {
    *out += Reply(250, "2.0.0", "OK");
  } else if (verb == "VRFY") {
    *out += Reply(252, "2.5.0", "cannot verify, but will take the message");
  } else if (verb == "QUIT") {
    *out += Reply(221, "2.0.0", host_ + " closing");
    over_ = true;
  } else {
    Fault(out, Reply(500, "5.5.1", "unknown command"));
  }
}

// --- The server ------------------------------------------------------------

LmtpServer::LmtpServer(MailIntake* intake, std::function<void(const std::string&)> log)
    : intake_(intake), log_(std::move(log)) {}

LmtpServer::~LmtpServer() {
  Stop();
}

bool LmtpServer::Listen(const std::string& address, std::string* bound, std::string* error) {
  std::string where = address;
  if (where.rfind("unix:", 0) == 0) where = where.substr(5);
  if (!where.empty() && where.front() == '/') {
    listener_ = velko::net::ListenLocal(where, 0660, error);
    if (listener_ < 0) return false;
    socketPath_ = where;
    bound_ = where;
  } else {
    // Anyone who reaches an LMTP port can deliver: only this machine may.
    std::string host = where.substr(0, where.rfind(':'));
    if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") {
      *error = "--lmtp takes a socket path or a loopback address (127.0.0.1:PORT, [::1]:PORT): " +
               address;
      return false;
    }
    listener_ = velko::net::Listen(where, {}, &bound_, error);
    if (listener_ < 0) return false;
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot listen: no pipe";
    return false;
  }
  *bound = bound_;
  return true;
}

void LmtpServer::Start() {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void LmtpServer::Stop() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(threadsLock_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  socketPath_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void LmtpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    if (stopping_) break;
    if (!(fds[0].revents & POLLIN)) continue;
    std::string peer;
    const int fd = velko::net::Accept(listener_, &peer);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (peer == "an unknown address") peer = "the local socket";
    if (connections_ >= kMostConnections) {
      WriteAll(fd, Reply(421, "4.3.2", "too many connections, try again later"));
      ::close(fd);
      continue;
    }
    ++connections_;
    std::lock_guard<std::mutex> lock(threadsLock_);
    // The threads of connections that ended are joined as others come.
    for (auto w = workers_.begin(); w != workers_.end();) {
      if (*w->done) {
        w->thread.join();
        w = workers_.erase(w);
      } else {
        ++w;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, peer, done] {
                          Serve(fd, peer);
                          ::close(fd);
                          --connections_;
                          *done = true;
                        }),
                        done});
  }
}

void LmtpServer::Serve(int fd, const std::string& peer) {
  const std::string source = "LMTP " + bound_;
  LmtpConversation conversation(
      "velko-service", [&](const LmtpEnvelope& envelope, std::string_view message, bool tooLarge) {
        if (tooLarge) {
          const Delivery d = intake_->KeepAsideUnread(message, source, envelope.mailFrom,
                                                      "it is larger than the intake takes");
          log_("mail from " + peer + " (" + envelope.mailFrom + "): " + d.Text());
          if (d.fate != Delivery::Fate::kKeptAside) return ReplyFor(d);
          return LmtpReply{
              552, "5.3.4",
              "larger than the intake takes; kept aside as message " + std::to_string(d.id)};
        }
        const Delivery d = intake_->Take(message, source, envelope.mailFrom);
        log_("mail from " + peer + " (" + envelope.mailFrom + "): " + d.Text());
        return ReplyFor(d);
      });
  if (!WriteAll(fd, conversation.Greeting())) return;
  std::string in(4096, '\0');
  auto idleSince = std::chrono::steady_clock::now();
  while (!conversation.Over()) {
    if (stopping_) {
      WriteAll(fd, Reply(421, "4.3.2", "velko-service is stopping"));
      return;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(kIdleSeconds)) {
        WriteAll(fd, Reply(421, "4.4.2", "idle too long, closing"));
        return;
      }
      continue;
    }
    const ssize_t r = ::read(fd, in.data(), in.size());
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return;
    idleSince = std::chrono::steady_clock::now();
    std::string out;
    conversation.Feed(std::string_view(in.data(), static_cast<std::size_t>(r)), &out);
    if (!out.empty() && !WriteAll(fd, out)) return;
  }
}

}  // namespace velko::service::mail
