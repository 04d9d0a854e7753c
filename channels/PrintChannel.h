// The fax-back and mail-back methods as a channel of the sheet: the
// registration's fields printed by the print view (CVuzozIrView.h).
#pragma once

#include "wizard/RegistrationChannel.h"

class PrintChannel : public RegistrationChannel {
 public:
  // `option` is the form kind (kFaxBackForm 0, kMailBackForm 1). Hands
  // `fields` to the print view for one print. Returns the view's result;
  // kNotDelivered without a message when the run has no print view.
  int Deliver(CMyPropertySheet& sheet, const FieldList& fields, int option) override;
};
