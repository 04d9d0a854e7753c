// A way to deliver a registration: the modem call, e-mail (a message or a
// saved file) and the printed forms. The program registers one channel per
// method code with the sheet (CMyPropertySheet::SetChannel); the sheet's
// entry points (SendByModem, EmailRegistration, PrintRegistrationForm) hand
// their work to it. A method without a channel keeps the wizard open: the
// modem and e-mail tell the user that they are not available, the printed
// forms (which need the run's print view) return kNotDelivered without a
// message.
#pragma once

namespace velko::formats {
class FieldList;
}  // namespace velko::formats

namespace velko::wizard {

class CMyPropertySheet;

// The result of a delivery, from a channel up to Finish: the registration
// went out (the wizard may close), or it did not (the wizard stays open on
// its page, the channel having told the user why).
inline constexpr int kDelivered = 1;
inline constexpr int kNotDelivered = 0;

class RegistrationChannel {
 public:
  virtual ~RegistrationChannel();

  // Delivers `fields` for `sheet`, which the channel may also read (its
  // product information packet, its window) and act on (the service's
  // page commands). `option` is the entry point's own number: the field
  // filter for e-mail, the form kind for print, 0 for the modem.
  // Returns kDelivered when the registration went out; kNotDelivered
  // keeps the wizard open on its page.
  virtual int Deliver(CMyPropertySheet& sheet, const velko::formats::FieldList& fields,
                      int option) = 0;
};

}  // namespace velko::wizard
