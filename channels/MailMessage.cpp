#include "channels/MailMessage.h"

#include <QWidget>

#include "platform/ui/Ui.h"

namespace velko::channels {

using namespace velko::wizard;

namespace {

// At most kFieldBound - 1 bytes, backing off a cut UTF-8 character.
std::string Bounded(const char* text) {
  std::string s = text != nullptr ? text : "";
  const std::size_t limit = MailMessage::kFieldBound - 1;
  if (s.size() <= limit) return s;
  // s[cut] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's lead byte: with a three-byte character starting at limit - 2, cut ends there and
  // the whole character goes.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  // Only back off inside a character that is really cut; plain 8-bit text
  // keeps all its bytes.
  if (limit - cut > 3) cut = limit;
  s.resize(cut);
  return s;
}

void Complain(const velko::ui::Window& owner, const char* text) {
  velko::ui::MessageBox(owner, text, velko::ui::MB_OK | velko::ui::MB_ICONEXCLAMATION);
}

// Keeps the top-level window disabled while the mail program runs, so no
// click reaches the wizard in between.
class DisabledWhileSending {
 public:
  explicit DisabledWhileSending(const velko::ui::Window& parent)
      : top_(parent ? parent.widget()->window() : nullptr) {
    if (top_ != nullptr) {
      // Remembered so that a window already disabled before sending stays disabled afterwards.
      wasEnabled_ = top_->isEnabled();
      top_->setEnabled(false);
    }
  }
  ~DisabledWhileSending() {
    if (top_ == nullptr) return;
    top_->setEnabled(wasEnabled_);
    if (top_->isVisible()) top_->activateWindow();
  }
  DisabledWhileSending(const DisabledWhileSending&) = delete;
  DisabledWhileSending& operator=(const DisabledWhileSending&) = delete;

 private:
  // A QPointer turns null if the window is destroyed during sending, which the destructor checks
  // before touching it.
  QPointer<QWidget> top_;
  bool wasEnabled_ = true;
};

}  // namespace

MailMessage::MailMessage(velko::ui::Window parent) : parent_(parent) {}

MailMessage::~MailMessage() {
  FreeBody();
}

void MailMessage::FreeBody() {
  // An owned body is released with delete[], so it must come from new[].
  if (ownsBody_) delete[] body_;
  body_ = nullptr;
  ownsBody_ = false;
}

int MailMessage::IsAvailable() {
  // The first answer is kept for the life of the object; later calls do not test again.
  if (availability_ != kNotTested) return availability_;
  availability_ = velko::mail::IsPresent() ? 1 : 0;
  return availability_;
}

void MailMessage::SetFields(const char* originator, const char* recipient, const char* subject) {
  originator_ = Bounded(originator);
  recipient_ = Bounded(recipient);
  subject_ = Bounded(subject);
}

void MailMessage::SetReplyTo(const char* name, const char* address) {
  replyName_ = Bounded(name);
  replyAddress_ = Bounded(address);
}

void MailMessage::SetBody(char* text, bool owned) {
  // Passing the same pointer changes only the ownership; freeing first would destroy the text
  // being set.
  if (text == body_) {
    ownsBody_ = owned;
    return;
  }
  FreeBody();
  body_ = text;
  ownsBody_ = owned;
}

int MailMessage::Send() {
  if (IsAvailable() == 0 || originator_.empty() || recipient_.empty() || subject_.empty()) {
    return kNotDelivered;
  }
  velko::mail::Message message;
  message.from.name = originator_;
  message.replyTo = {replyName_, replyAddress_};
  message.to = {kRecipientName, recipient_};
  message.subject = subject_;
  message.body = body_ != nullptr ? body_ : "";

  velko::mail::SendResult result;
  {
    DisabledWhileSending modal(parent_);
    result = velko::mail::Send(message);
  }
  diagnostics_ = result.diagnostics;
  switch (result.status) {
    case velko::mail::SendStatus::kAccepted:
      return kDelivered;
    case velko::mail::SendStatus::kProgramMissing:
      Complain(parent_, "Unable to load mail system support.");
      return kNotDelivered;
    case velko::mail::SendStatus::kProgramInvalid:
      Complain(parent_, "Mail system DLL is invalid.");
      return kNotDelivered;
    case velko::mail::SendStatus::kBadMessage:
    case velko::mail::SendStatus::kFailed:
    case velko::mail::SendStatus::kTimedOut:
      break;
  }
  Complain(parent_, "Send Mail failed to send message.");
  return kNotDelivered;
}

}  // namespace velko::channels
