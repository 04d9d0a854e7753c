#include "service/ops/Systemd.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdlib>

namespace velko::service::ops {
namespace {

// A status line is one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket && *socket;
  uint64_t usec = 0;
  if (enabled_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    watchdogPeriodMs_ = static_cast<int64_t>(usec / 2000);
    if (watchdogPeriodMs_ < 1) watchdogPeriodMs_ = 1;
  }
}

void SystemdNotifier::Send(const std::string& state) const {
  if (enabled_) sd_notify(0, state.c_str());
}

void SystemdNotifier::Ready(const std::string& status) const {
  Send("READY=1\nSTATUS=" + OneLine(status));
}

void SystemdNotifier::Reloading() const {
  // MONOTONIC_USEC lets systemd tell this reload from an earlier one.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long usec = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void SystemdNotifier::Stopping(const std::string& status) const {
  Send("STOPPING=1\nSTATUS=" + OneLine(status));
}

void SystemdNotifier::Status(const std::string& status) const {
  Send("STATUS=" + OneLine(status));
}

void SystemdNotifier::Watchdog() const {
  Send("WATCHDOG=1");
}

}  // namespace velko::service::ops
