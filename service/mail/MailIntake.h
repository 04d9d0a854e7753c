// The e-mail intake: one message, however it came (LMTP, a Maildir, an
// mbox file), read as a registration and stored with its channel, sender
// and message id, or kept aside with its reason. Nothing is dropped: a
// message leaves the intake stored, already stored (its message id was
// stored before), kept aside, or not kept at all because the store failed,
// which the caller must take as "try again later" and keep the message.
//
// Many threads may take messages at once; the store serialises them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/store/RegistrationStore.h"

namespace velko::service::mail {

// The outcome an e-mail registration is stored with.
inline constexpr const char* kOutcomeReceived = "received";

struct Delivery {
  enum class Fate {
    kStored,         // a registration now (maybe a copy of an earlier one)
    kAlreadyStored,  // its message id was stored before; nothing new
    kKeptAside,      // no registration, or a bad one: kept with the reason
    kNotKept,        // the store failed; the message is still the sender's
  };
  Fate fate = Fate::kNotKept;
  int64_t id = 0;           // the registration's, or the kept-aside message's
  int64_t duplicateOf = 0;  // the first copy, for a registration that is one
  std::string why;          // why it was kept aside, or what the store said
  // One line for the log: "registration 7 from a@b (copy of 3)", "kept
  // aside as 2: ...".
  std::string Text() const;
};

class MailIntake {
 public:
  // `store` outlives the intake.
  explicit MailIntake(RegistrationStore* store) : store_(store) {}

  // Takes one message. `source` says where it came from (stored as the
  // registration's peer: "LMTP", "Maildir /srv/mail/new/...", "mbox
  // FILE"); `envelopeSender` is the sender when the message's From has no
  // address.
  Delivery Take(std::string_view message, const std::string& source,
                const std::string& envelopeSender);
  // Keeps aside a message not read for `reason` (one too large: its head).
  Delivery KeepAsideUnread(std::string_view message, const std::string& source,
                           const std::string& sender, const std::string& reason);

 private:
  Delivery KeptAsideAs(std::string_view message, const std::string& source,
                       const std::string& sender, const std::string& messageId,
                       const std::string& reason);

  RegistrationStore* store_;
};

}  // namespace velko::service::mail
