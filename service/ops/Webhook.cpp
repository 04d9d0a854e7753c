#include "service/ops/Webhook.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace velko::service::ops {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMaxSecretBytes = 4096;

struct Url {
  std::string schemeHostPort;  // "https://host:port", as cpp-httplib's client takes it
  std::string host;
  std::string path;  // with its query
  bool secure = false;
};

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8, written as four numbers.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

bool ParseUrl(const std::string& text, Url* url, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "the notification address " + text + " " + why;
    return false;
  };
  std::string rest;
  if (text.rfind("https://", 0) == 0) {
    url->secure = true;
    rest = text.substr(8);
  } else if (text.rfind("http://", 0) == 0) {
    rest = text.substr(7);
  } else {
    return fail("is not https://HOST/PATH");
  }
  const std::size_t end = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, end);
  url->path = end == std::string::npos ? "/" : rest.substr(end);
  if (!url->path.empty() && url->path[0] != '/') url->path.insert(0, 1, '/');
  if (url->path.find('#') != std::string::npos) url->path.erase(url->path.find('#'));
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return fail("holds a blank or a control character");
  }
  if (authority.find('@') != std::string::npos)
    return fail("holds a user or password: the secret file signs each notification instead");
  std::string host = authority;
  std::string port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return fail("has an unclosed [");
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port.front() != ':') return fail("has something after its ]");
    if (!port.empty()) port.erase(0, 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return fail("names no host");
  if (!port.empty() &&
      (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
       std::stoi(port) == 0 || std::stoi(port) > 65535)) {
    return fail("has no port number after its ':'");
  }
  if (!url->secure && !IsLoopbackHost(host)) {
    return fail(
        "is http:// to another machine: a notification leaves this machine only over https://");
  }
  url->host = host;
  url->schemeHostPort = (url->secure ? "https://" : "http://") +
                        (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                        (port.empty() ? std::string() : ":" + port);
  return true;
}

Notifier::Attempt SendOverHttp(const WebhookConfig& config, const Notifier::Delivery& delivery,
                               int timeoutMs) {
  Url url;
  std::string error;
  if (!ParseUrl(config.url, &url, &error)) return {0, error};
  httplib::Client client(url.schemeHostPort);
  const time_t seconds = timeoutMs / 1000;
  const time_t micros = (timeoutMs % 1000) * 1000;
  client.set_connection_timeout(seconds, micros);
  client.set_read_timeout(seconds, micros);
  client.set_write_timeout(seconds, micros);
  client.set_follow_location(false);
  const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
  const httplib::Headers headers = {
      {"User-Agent", "velko-service"},
      {"X-Velko-Event", "registration"},
      {"X-Velko-Delivery", delivery.id},
      {"X-Velko-Timestamp", timestamp},
      {"X-Velko-Signature", WebhookSignature(config.secret, timestamp, delivery.body)}};
  const httplib::Result result = client.Post(url.path, headers, delivery.body, "application/json");
  if (!result) return {0, httplib::to_string(result.error())};
  return {result->status, {}};
}

std::string Seconds(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                        : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

bool CheckWebhookUrl(const std::string& url, std::string* error) {
  Url parsed;
  return ParseUrl(url, &parsed, error);
}

bool ReadSecretFile(const std::string& path, std::string* secret, std::string* warning,
                    std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot read the notification secret " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "the notification secret " + path + " is not a regular file";
    return false;
  }
  std::string bytes;
  char buf[1024];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = "cannot read the notification secret " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    bytes.append(buf, static_cast<std::size_t>(r));
    if (bytes.size() > kMaxSecretBytes) {
      ::close(fd);
      *error = "the notification secret " + path + " is larger than 4 KiB";
      return false;
    }
  }
  ::close(fd);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  if (bytes.empty()) {
    *error = "the notification secret " + path + " is empty";
    return false;
  }
  warning->clear();
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *warning = "other users may read the notification secret " + path + " (mode " + mode +
               "): make it 0600";
  }
  *secret = std::move(bytes);
  return true;
}

std::string WebhookSignature(const std::string& secret, const std::string& timestamp,
                             const std::string& body) {
  const std::string message = timestamp + "." + body;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  static const char* digits = "0123456789abcdef";
  std::string hex = "sha256=";
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

Notifier::Notifier(WebhookConfig config, Limits limits, Report report, Count count, Sender sender)
    : limits_(limits),
      report_(std::move(report)),
      count_(std::move(count)),
      sender_(sender ? std::move(sender) : Sender(&SendOverHttp)),
      config_(std::move(config)) {}

Notifier::~Notifier() {
  Stop(0);
}

void Notifier::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { Loop(); });
}

bool Notifier::Notify(Delivery delivery) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stopping_ || queue_.size() + inFlight_ >= limits_.queue) {
    count_("dropped");
    const auto now = SteadyClock::now();
    if (lastDropLog_ == SteadyClock::time_point() ||
        now - lastDropLog_ >= std::chrono::seconds(10)) {
      std::string line =
          "notification " + delivery.id + " dropped: " +
          (stopping_ ? std::string("the service is stopping")
                     : "the queue is full (" + std::to_string(limits_.queue) + " waiting)");
      if (dropsUnlogged_ > 0)
        line += "; " + std::to_string(dropsUnlogged_) + " more dropped since the last such line";
      report_(Level::kWarning, line);
      lastDropLog_ = now;
      dropsUnlogged_ = 0;
    } else {
      ++dropsUnlogged_;
    }
    return false;
  }
  queue_.push_back({std::move(delivery), 0, SteadyClock::now()});
  wake_.notify_one();
  return true;
}

void Notifier::Configure(WebhookConfig config) {
  std::lock_guard<std::mutex> lock(lock_);
  config_ = std::move(config);
}

std::size_t Notifier::Waiting() const {
  std::lock_guard<std::mutex> lock(lock_);
  return queue_.size() + inFlight_;
}

void Notifier::Stop(int graceMs) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!stopping_) {
      stopping_ = true;
      graceEnd_ = SteadyClock::now() + std::chrono::milliseconds(graceMs);
    }
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(lock_);
  if (!queue_.empty()) {
    report_(Level::kWarning,
            std::to_string(queue_.size()) + " notifications not sent: the service stopped first");
    for (std::size_t i = 0; i < queue_.size(); ++i) count_("dropped");
    queue_.clear();
  }
}

bool Notifier::Try(Item& item, const WebhookConfig& config, bool last) {
  ++item.tries;
  const Attempt attempt = sender_(config, item.delivery, limits_.timeoutMs);
  if (attempt.status >= 200 && attempt.status < 300) {
    count_("sent");
    return true;
  }
  const std::string what =
      attempt.status ? "status " + std::to_string(attempt.status) : attempt.error;
  const bool again = attempt.status == 0 || attempt.status == 408 || attempt.status == 429 ||
                     attempt.status >= 500;
  if (!again) {
    report_(Level::kWarning,
            "notification " + item.delivery.id + " refused (" + what + "): not sent again");
    count_("refused");
    return true;
  }
  if (item.tries >= limits_.tries || last) {
    report_(Level::kWarning, "notification " + item.delivery.id + " not sent after " +
                                 std::to_string(item.tries) + " tries (last: " + what + ")");
    count_("failed");
    return true;
  }
  int pause = limits_.firstPauseMs;
  for (int i = 1; i < item.tries && pause < limits_.longestPauseMs; ++i) pause *= 2;
  pause = std::min(pause, limits_.longestPauseMs);
  item.notBefore = SteadyClock::now() + std::chrono::milliseconds(pause);
  report_(Level::kInfo, "notification " + item.delivery.id + " not sent (" + what +
                            "): trying again in " + Seconds(pause));
  return false;
}

void Notifier::Loop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (stopping_) {
      // A last try for each, while the grace time lasts.
      while (!queue_.empty() && SteadyClock::now() < graceEnd_) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        const WebhookConfig config = config_;
        ++inFlight_;
        lock.unlock();
        Try(item, config, true);
        lock.lock();
        --inFlight_;
      }
      return;
    }
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto due = std::min_element(queue_.begin(), queue_.end(), [](const Item& a, const Item& b) {
      return a.notBefore < b.notBefore;
    });
    if (due->notBefore > SteadyClock::now()) {
      wake_.wait_until(lock, due->notBefore);
      continue;
    }
    Item item = std::move(*due);
    queue_.erase(due);
    const WebhookConfig config = config_;
    ++inFlight_;
    lock.unlock();
    const bool done = Try(item, config, false);
    lock.lock();
    --inFlight_;
    if (!done) queue_.push_back(std::move(item));
  }
}

}  // namespace velko::service::ops
