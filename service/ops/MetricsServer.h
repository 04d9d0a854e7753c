// The service's metrics and health check over HTTP, on an address of
// their own (cpp-httplib), apart from the calls:
//   GET /metrics   the registry in Prometheus's text format
//   GET /healthz   200 "ok" while the health callback finds nothing wrong,
//                  else 503 with what is wrong
// Anything else is 404. Two threads answer, each request within a few
// seconds; a request body is refused.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace velko::service::ops {

class Registry;

// "PORT" (on 127.0.0.1), "HOST:PORT" or "[V6HOST]:PORT": false when the
// text is none of these.
bool ParseMetricsAddress(const std::string& text, std::string* host, int* port);

class MetricsServer {
 public:
  // Empty when healthy, else the reason.
  using HealthCheck = std::function<std::string()>;

  MetricsServer(const Registry* registry, HealthCheck health);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds `address` (port 0: a free one). False with the reason; *bound
  // gets "HOST:PORT" as bound.
  bool Listen(const std::string& address, std::string* bound, std::string* error);
  // Answers requests on a thread of its own until Stop().
  void Start();
  void Stop();

 private:
  const Registry* registry_;
  HealthCheck health_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace velko::service::ops
