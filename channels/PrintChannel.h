// The fax-back and mail-back methods as a channel of the sheet: the
// registration's fields printed by the print view (CVuzozIrView.h).
#pragma once

#include "wizard/RegistrationChannel.h"

namespace velko::channels {

class PrintChannel : public velko::wizard::RegistrationChannel {
 public:
  // `option` is the form kind (kFaxBackForm 0, kMailBackForm 1). Hands
  // `fields` to the print view for one print. Returns the view's result;
  // kNotDelivered without a message when the run has no print view.
  int Deliver(velko::wizard::CMyPropertySheet& sheet, const velko::formats::FieldList& fields,
              int option) override;
};

}  // namespace velko::channels
