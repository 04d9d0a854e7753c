#include "service/ops/MetricsServer.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "service/ops/Metrics.h"

namespace velko::service::ops {

bool ParseMetricsAddress(const std::string& text, std::string* host, int* port) {
  auto number = [](const std::string& digits, int* out) {
    if (digits.empty() || digits.size() > 5) return false;
    int v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 65535) return false;
    *out = v;
    return true;
  };
  if (text.find(':') == std::string::npos) {
    *host = "127.0.0.1";
    return number(text, port);
  }
  std::string h;
  std::string rest;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    rest = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    h = text.substr(0, colon);
    rest = text.substr(colon + 1);
    if (h.find(':') != std::string::npos) return false;  // IPv6 goes in brackets
  }
  if (h.empty()) return false;
  *host = h;
  return number(rest, port);
}

MetricsServer::MetricsServer(const Registry* registry, HealthCheck health)
    : registry_(registry),
      health_(std::move(health)),
      server_(std::make_unique<httplib::Server>()) {
  // Two threads are plenty for a scraper and a health probe.
  server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->set_keep_alive_max_count(20);
  server_->set_payload_max_length(4096);
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(registry_->Text(), kMetricsContentType);
  });
  server_->Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    const std::string problem = health_ ? health_() : std::string();
    if (problem.empty()) {
      res.set_content("ok\n", "text/plain; charset=utf-8");
    } else {
      res.status = 503;
      res.set_content("unhealthy: " + problem + "\n", "text/plain; charset=utf-8");
    }
  });
}

MetricsServer::~MetricsServer() {
  Stop();
}

bool MetricsServer::Listen(const std::string& address, std::string* bound, std::string* error) {
  std::string host;
  int port = 0;
  if (!ParseMetricsAddress(address, &host, &port)) {
    *error = "not PORT or HOST:PORT for the metrics: " + address;
    return false;
  }
  errno = 0;
  if (port == 0) {
    port = server_->bind_to_any_port(host);
    if (port <= 0) port = 0;
  } else if (!server_->bind_to_port(host, port)) {
    port = 0;
  }
  if (port == 0) {
    *error = "cannot listen on " + address + " for the metrics" +
             (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  *bound =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return true;
}

void MetricsServer::Start() {
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    finished_ = true;
  });
}

void MetricsServer::Stop() {
  if (!thread_.joinable()) return;
  // A stop before the server runs would be lost: wait until it runs (or
  // gave up at once).
  for (int waited = 0; waited < 5000 && !server_->is_running() && !finished_; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server_->stop();
  thread_.join();
}

}  // namespace velko::service::ops
