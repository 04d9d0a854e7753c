// LMTP (RFC 2033), the hand-off of a mail system's delivery agent
// (Postfix's lmtp, Exim's lmtp transport, ...) to the intake: the server's
// side of the conversation, apart from any socket (LmtpConversation), and
// the server that runs it on a Unix socket or a loopback port
// (LmtpServer).
//
// The conversation: a greeting, LHLO (PIPELINING, ENHANCEDSTATUSCODES,
// 8BITMIME, SIZE), MAIL FROM, RCPT TO (at most kMostRecipients), DATA with
// the message ended by a line of one dot (dots taken off), then one reply
// per accepted recipient: the message is delivered once, whatever the
// number of recipients, and each gets its fate:
//   250 2.0.0  stored (or stored before)
//   550 5.6.0  no registration, or a bad one, kept aside (the reason)
//   552 5.3.4  larger than the intake takes, kept aside unread
//   451 4.3.0  the store failed: the mail system keeps it and tries again
// RSET, NOOP, VRFY (252) and QUIT as RFC 5321 has them; HELO and EHLO are
// not LMTP (500). A command line longer than kLongestCommand is refused
// (500 5.5.2); after kMostFaults refused commands the server ends the
// conversation (421).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/mail/MailIntake.h"

namespace velko::service::mail {

inline constexpr std::size_t kLongestCommand = 2048;
inline constexpr std::size_t kMostRecipients = 100;
inline constexpr int kMostFaults = 20;

struct LmtpEnvelope {
  std::string mailFrom;                 // "" for the null sender <>
  std::vector<std::string> recipients;  // in the order accepted
};

// One reply of a delivery: its code, enhanced code and text.
struct LmtpReply {
  int code = 250;
  std::string enhanced = "2.0.0";
  std::string text;
};

// The fate of a delivery as LMTP says it (the table above).
LmtpReply ReplyFor(const Delivery& delivery);

class LmtpConversation {
 public:
  // Takes a whole message with its envelope; the reply goes to every
  // recipient. `tooLarge` is set for a message over the intake's limit
  // (its bytes are then its first kLongestCommand bytes only).
  using Deliver =
      std::function<LmtpReply(const LmtpEnvelope&, std::string_view message, bool tooLarge)>;

  LmtpConversation(std::string hostName, Deliver deliver);

  // "220 HOST LMTP ..." with its line end.
  std::string Greeting() const;
  // Takes bytes from the client and appends the server's replies to *out
  // (CR LF line ends). Returns false once the conversation is over (QUIT,
  // or too many faults): the connection is then closed after *out is sent.
  bool Feed(std::string_view bytes, std::string* out);
  bool Over() const { return over_; }
  // Whether a message is being received (a stop waits for none, but says
  // so).
  bool InData() const { return state_ == State::kData; }

 private:
  enum class State { kGreeted, kReady, kMail, kData };

  void Command(std::string_view line, std::string* out);
  void DataLine(std::string_view line, std::string* out);
  void Fault(std::string* out, const std::string& reply);
  void Reset();

  std::string host_;
  Deliver deliver_;
  State state_ = State::kGreeted;
  bool over_ = false;
  int faults_ = 0;
  std::string pending_;      // bytes of a line not yet ended
  bool discarding_ = false;  // the rest of an overlong command line
  LmtpEnvelope envelope_;
  std::string message_;
  bool tooLarge_ = false;
};

// The LMTP server of velko-service: listens on a Unix socket (a path, mode
// 0660: the mail system's user must be in the service's group) or a
// loopback TCP address (HOST:PORT, 127.0.0.1 or [::1] only: LMTP has no
// authentication), and runs each connection on a thread of its own, at
// most kMostConnections at once (a further one is answered 421).
class LmtpServer {
 public:
  static constexpr int kMostConnections = 64;
  // A client silent this long is disconnected (421).
  static constexpr int kIdleSeconds = 300;

  LmtpServer(MailIntake* intake, std::function<void(const std::string&)> log);
  ~LmtpServer();
  LmtpServer(const LmtpServer&) = delete;
  LmtpServer& operator=(const LmtpServer&) = delete;

  // Listens at `address`; false with the reason. *bound receives the
  // address listened on (the port chosen for port 0).
  bool Listen(const std::string& address, std::string* bound, std::string* error);
  // Takes connections on a thread of its own until Stop.
  void Start();
  // Stops taking connections; each connection ends with 421 after the
  // delivery it is in (a message still being sent is left to the mail
  // system, which sends it again). Returns once every connection ended.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, const std::string& peer);

  MailIntake* intake_;
  std::function<void(const std::string&)> log_;
  int listener_ = -1;
  std::string socketPath_;
  std::string bound_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threadsLock_;
  std::vector<Worker> workers_;
};

}  // namespace velko::service::mail
