// The e-mail method as a channel of the sheet: the field text block sent by
// simple mail, or saved to a file (EmailRegistration).
#pragma once

#include "wizard/RegistrationChannel.h"

class EmailChannel : public RegistrationChannel {
 public:
  // `option` is the field filter (the sheet passes kTextFormFilter).
  int Deliver(CMyPropertySheet& sheet, const FieldList& fields, int option) override;
};
