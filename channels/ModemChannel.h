// The modem method as a channel of the sheet: one registration call to the
// registration service (the sheet's SendByModem hands its fields here).
//
// The session, in order: the status dialog with its animated icon; the
// line modem dialling the number (the list's _CAL, else the setting
// DefaultDialNumber, after the dial prefix dlpr) through the telephony
// line manager; the network login (PadLoginScript) when the number is a
// network number and the setting NetworkLoginEnabled switches it on (off,
// a network number goes straight to the exchange);
// the packet exchange (start signal, the record type "Register" or, after
// a completed session of the same wizard, "Order", the product information
// packet when the sheet has one, the fields without their '_' tags, the
// service's reply); the hang-up; then the reply's commands act on the
// sheet's active page, in the order received. Every failure, every
// exception included, ends with the line dropped, "Connection Failed" or
// "Connection failed" in the status line and a result of 0; the dialog is
// gone and the sheet in front again on every path.
//
// A first name of "ModemDump" (any case) writes the protocol trace and the
// hex dump of the call to "ModemDump.txt" in the current folder, with a
// beep; otherwise both go to the sheet's trace output.
//
// UI thread only: the session waits in the stream's polling reads, which
// pump events (the dialog's Cancel, the telephony reports) and run the
// dialog's animation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wizard/RegistrationChannel.h"

#include "formats/Clock.h"

class LineModem;

class ModemChannel : public RegistrationChannel {
 public:
  struct Options {
    // Tenths of a second each status text stays before the next replaces
    // it, and of the pause that shows a failure.
    int16_t statusSpacing = 17;
    long failurePause = 25;
    // The clock of every wait of the session: the stream's polls, the line
    // manager's, the pauses, the status spacing and the icon's animation
    // (nullptr: the real clock).
    velko::Clock* clock = nullptr;
    // Sees each status text the session writes, in order (a log, a test).
    std::function<void(const std::string&)> statusWatcher;
  };

  ModemChannel();
  explicit ModemChannel(Options options);
  ~ModemChannel() override;

  // `option` is not used. Returns 1 when the service's reply came.
  int Deliver(CMyPropertySheet& sheet, const FieldList& fields, int option) override;

 protected:
  // The network login on a connected call to a network number (nothing
  // when the modem's login switch is off); false ends the session as a
  // failed dial does.
  virtual bool RunNetworkLogin(LineModem& modem);

 private:
  Options options_;
};
