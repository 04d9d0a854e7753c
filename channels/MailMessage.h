// One registration mail: originator name, recipient address, subject and
// body, handed to simple mail (platform/mail) by Send.
//
// Single use: the e-mail channel creates one, asks IsAvailable, fills it
// with SetFields, SetReplyTo and SetBody and sends it once. The
// recipient's display name is always "Registration Program"; the
// originator has a name only, its address is the machine's configured
// sender. The reply address is the buyer's own: it becomes the Reply-To
// header when it is a valid address, and is left out otherwise.
//
// Send reports what went wrong in message boxes captioned with the
// application's name (exclamation icon, OK): "Unable to load mail system
// support." when the mail program is missing, "Mail system DLL is
// invalid." when it cannot be run, "Send Mail failed to send message."
// when it refused the message. Missing fields fail silently.
// UI thread only; Send blocks while the mail program runs.
#pragma once

#include <string>

#include "platform/mail/Mail.h"
#include "platform/ui/Window.h"
#include "wizard/RegistrationChannel.h"

namespace velko::channels {

class MailMessage {
 public:
  // Availability not tested yet.
  static constexpr int kNotTested = -3;
  // Every text field is copied with this bound (the terminator included).
  static constexpr std::size_t kFieldBound = 256;
  static constexpr const char* kRecipientName = "Registration Program";

  // `parent` owns the message boxes and is disabled while the mail program
  // runs; it may be null.
  explicit MailMessage(velko::ui::Window parent = velko::ui::Window());
  virtual ~MailMessage();
  MailMessage(const MailMessage&) = delete;
  MailMessage& operator=(const MailMessage&) = delete;

  // 1 when simple mail is present, else 0; tested once, then cached.
  virtual int IsAvailable();
  // Copies each text (null counts as empty) with the bound above; a cut
  // never splits a UTF-8 character.
  virtual void SetFields(const char* originator, const char* recipient, const char* subject);
  // The body: zero-terminated text. With `owned` the message deletes it
  // (it must come from new[]); a previously owned body is deleted first.
  virtual void SetBody(char* text, bool owned);
  // kDelivered when the mail program accepted the message, kNotDelivered
  // otherwise.
  virtual int Send();
  // The name and address the maker's answer goes to; copied like the
  // fields. Nothing of them can add a header line (platform/mail).
  virtual void SetReplyTo(const char* name, const char* address);

  const std::string& Originator() const { return originator_; }
  const std::string& Recipient() const { return recipient_; }
  const std::string& Subject() const { return subject_; }
  const std::string& ReplyName() const { return replyName_; }
  const std::string& ReplyAddress() const { return replyAddress_; }
  const char* Body() const { return body_; }
  // What the mail program said on its last run (for diagnosis).
  const std::string& LastDiagnostics() const { return diagnostics_; }

 private:
  void FreeBody();

  velko::ui::Window parent_;
  std::string recipient_;
  std::string originator_;
  std::string subject_;
  std::string replyName_;
  std::string replyAddress_;
  char* body_ = nullptr;
  bool ownsBody_ = false;
  int availability_ = kNotTested;
  std::string diagnostics_;
};

}  // namespace velko::channels
