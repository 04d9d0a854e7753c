// The modem method as a channel of the sheet: the sheet's SendByModem hands
// its fields here, and the channel runs one ModemSession (see there) for
// the sheet. The session asks the sheet for the record type (its
// registration-sent flag), the product information packet and the number
// rule (IsNetworkNumber); the reply's commands go to the sheet's
// ExecutePageCommand; the session's outcome is kept in the sheet's
// network-call and registration-sent flags. When the session ends, the
// sheet refreshes its wizard buttons and comes to the front again.
//
// UI thread only.
#pragma once

#include "channels/ModemSession.h"
#include "wizard/RegistrationChannel.h"

namespace velko::channels {

class ModemChannel : public velko::wizard::RegistrationChannel {
 public:
  using Options = ModemSession::Options;

  ModemChannel();
  explicit ModemChannel(Options options);
  ~ModemChannel() override;

  // `option` is not used. Returns kDelivered when the service's reply came.
  int Deliver(velko::wizard::CMyPropertySheet& sheet, const velko::formats::FieldList& fields,
              int option) override;

 private:
  Options options_;
};

}  // namespace velko::channels
