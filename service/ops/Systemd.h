// What the service tells systemd (sd_notify(3)), for a unit of
// Type=notify: READY=1 once it takes calls, RELOADING=1 while SIGHUP's
// reload runs and READY=1 again after it, STOPPING=1 as it stops, a
// STATUS= line, and WATCHDOG=1 at half the unit's WatchdogSec= from the
// main loop, so that a service whose main loop hangs is restarted.
// Without $NOTIFY_SOCKET (not started by systemd) every call does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace velko::service::ops {

class SystemdNotifier {
 public:
  // Reads $NOTIFY_SOCKET and the watchdog's interval ($WATCHDOG_USEC, for
  // this process when $WATCHDOG_PID names one).
  SystemdNotifier();

  // Whether anything listens.
  bool Enabled() const { return enabled_; }
  // How often the main loop must call Watchdog() (half the interval
  // systemd gave), in milliseconds; 0 without a watchdog.
  int64_t WatchdogPeriodMs() const { return watchdogPeriodMs_; }

  void Ready(const std::string& status) const;
  void Reloading() const;
  void Stopping(const std::string& status) const;
  void Status(const std::string& status) const;
  void Watchdog() const;

 private:
  void Send(const std::string& state) const;

  bool enabled_ = false;
  int64_t watchdogPeriodMs_ = 0;
};

}  // namespace velko::service::ops
