// The maker's notification of each new registration: a POST of a small
// JSON document to the maker's address (a webhook), signed with a secret
// the two share, sent by a thread of its own so that no call ever waits
// for it.
//
// Each request carries
//   X-Velko-Event: registration
//   X-Velko-Delivery: the delivery's id (the same on each try)
//   X-Velko-Timestamp: seconds since 1970 when this try was signed
//   X-Velko-Signature: sha256=HEX, HMAC-SHA256 under the secret of
//                      TIMESTAMP "." BODY
// so the receiver checks the signature, refuses a time stamp too old
// (a replay), and takes a delivery id once.
//
// Deliveries wait in a queue of bounded length: when it is full a new one
// is dropped at once (logged, counted), never waited for. A delivery that
// finds the receiver out of reach, or gets 408, 429 or a 5xx status, is
// tried again after a pause that doubles each time (1 s, 2 s, 4 s, ...,
// at most 60 s), six tries in all; any other status is final (2xx sent,
// else refused). On Stop the deliveries still waiting get one last try
// each within the grace time; what is left is logged as not sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "service/ops/Log.h"

namespace velko::service::ops {

struct WebhookConfig {
  std::string url;     // https://HOST[:PORT]/PATH, or http:// to this machine
  std::string secret;  // the HMAC key
};

// An address the notification may go to: https://, or http:// to a
// loopback host (127.0.0.0/8, ::1, localhost) only, since a registration's
// notification would cross a network unencrypted; no user or password in
// it. False with the reason.
bool CheckWebhookUrl(const std::string& url, std::string* error);

// Reads the shared secret from `path` (at most 4 KiB; a line end at its end
// is not part of it). False with the reason for a file that cannot be read
// or holds nothing; *warning says when other users may read it.
bool ReadSecretFile(const std::string& path, std::string* secret, std::string* warning,
                    std::string* error);

// "sha256=" and the HMAC-SHA256 of TIMESTAMP "." BODY under `secret`, in
// lower-case hexadecimal.
std::string WebhookSignature(const std::string& secret, const std::string& timestamp,
                             const std::string& body);

class Notifier {
 public:
  struct Delivery {
    std::string id;    // X-Velko-Delivery
    std::string body;  // JSON
  };
  // What one try gave: the HTTP status, or 0 with the reason it got none.
  struct Attempt {
    int status = 0;
    std::string error;
  };
  using Sender = std::function<Attempt(const WebhookConfig&, const Delivery&, int timeoutMs)>;
  // Called with "sent", "refused", "failed" (no try left) or "dropped" (the
  // queue was full, or the service stopped first).
  using Count = std::function<void(const char* result)>;
  using Report = std::function<void(Level, const std::string&)>;

  struct Limits {
    std::size_t queue = 1000;
    int tries = 6;
    int firstPauseMs = 1000;
    int longestPauseMs = 60000;
    int timeoutMs = 5000;
  };

  // `sender` empty: HTTP(S) with cpp-httplib.
  Notifier(WebhookConfig config, Limits limits, Report report, Count count, Sender sender = {});
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void Start();
  // Queues the delivery and returns at once: false when it was dropped.
  bool Notify(Delivery delivery);
  // The address and secret of later tries (a reload).
  void Configure(WebhookConfig config);
  // Gives the waiting deliveries a last try each for up to graceMs, then
  // drops the rest; no delivery is taken afterwards.
  void Stop(int graceMs);

  // Deliveries queued and not yet sent, refused or given up.
  std::size_t Waiting() const;

 private:
  struct Item {
    Delivery delivery;
    int tries = 0;
    std::chrono::steady_clock::time_point notBefore;
  };
  void Loop();
  // Tries `item` once; true when it is done with (sent, refused or out of
  // tries), or at once when `last`.
  bool Try(Item& item, const WebhookConfig& config, bool last);

  Limits limits_;
  Report report_;
  Count count_;
  Sender sender_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  WebhookConfig config_;
  std::deque<Item> queue_;
  std::size_t inFlight_ = 0;  // taken from the queue for a try
  bool stopping_ = false;
  std::chrono::steady_clock::time_point graceEnd_;
  std::thread thread_;
  // Drops are logged at most once in ten seconds, with a count.
  std::chrono::steady_clock::time_point lastDropLog_;
  long dropsUnlogged_ = 0;
};

}  // namespace velko::service::ops
