// The e-mail method as a channel of the sheet: the field text block sent by
// simple mail, or saved to a file (EmailRegistration).
#pragma once

#include <string>

#include "wizard/RegistrationChannel.h"

namespace velko::channels {

class EmailChannel : public velko::wizard::RegistrationChannel {
 public:
  // `option` is the field filter (the sheet passes kTextFormFilter).
  int Deliver(velko::wizard::CMyPropertySheet& sheet, const velko::formats::FieldList& fields,
              int option) override;

  // The file the last delivery saved for the buyer to mail by hand; "" when
  // the registration went as mail, or nothing went out. A registration
  // that was only saved has not reached the maker yet, and the program's
  // closing words say so.
  const std::string& SavedFile() const { return savedFile_; }
  void ForgetSavedFile() { savedFile_.clear(); }

 private:
  std::string savedFile_;
};

}  // namespace velko::channels
