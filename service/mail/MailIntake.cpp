#include "service/mail/MailIntake.h"

#include <ctime>

#include "service/mail/MailRegistration.h"

namespace velko::service::mail {
namespace {

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

std::string Delivery::Text() const {
  switch (fate) {
    case Fate::kStored:
      return "stored as registration " + std::to_string(id) +
             (duplicateOf ? ", a copy of registration " + std::to_string(duplicateOf) : "");
    case Fate::kAlreadyStored:
      return "stored before as registration " + std::to_string(id);
    case Fate::kKeptAside:
      return "kept aside as message " + std::to_string(id) + ": " + why;
    case Fate::kNotKept:
      break;
  }
  return "not kept: " + why;
}

Delivery MailIntake::Take(std::string_view message, const std::string& source,
                          const std::string& envelopeSender) {
  // Too large to be read: its head is kept aside, not the whole of it.
  if (message.size() > kLargestMessage) {
    return KeepAsideUnread(message.substr(0, 65536), source, envelopeSender,
                           "it is larger than the intake takes");
  }
  MailReading reading = ReadRegistrationMail(message);
  const std::string sender = reading.sender.empty() ? envelopeSender : reading.sender;
  Delivery delivery;
  std::string error;
  if (reading.registration) {
    Registration& r = reading.taken;
    r.receivedUtc = UtcNow();
    r.peer = source;
    r.sender = sender;
    r.outcome = kOutcomeReceived;
    Added added;
    delivery.id = store_->Add(r, &error, &added);
    if (delivery.id == 0) {
      delivery.why = "the registration could not be stored (" + error + ")";
      return delivery;
    }
    delivery.fate = added.alreadyStored ? Delivery::Fate::kAlreadyStored : Delivery::Fate::kStored;
    delivery.duplicateOf = added.duplicateOf;
    return delivery;
  }
  return KeptAsideAs(message, source, sender, reading.messageId, reading.why);
}

Delivery MailIntake::KeepAsideUnread(std::string_view message, const std::string& source,
                                     const std::string& sender, const std::string& reason) {
  return KeptAsideAs(message, source, sender, "", reason);
}

Delivery MailIntake::KeptAsideAs(std::string_view message, const std::string& source,
                                 const std::string& sender, const std::string& messageId,
                                 const std::string& reason) {
  Delivery delivery;
  KeptAside aside;
  aside.receivedUtc = UtcNow();
  aside.source = source;
  aside.sender = sender;
  aside.messageId = messageId;
  aside.reason = reason;
  aside.raw = std::string(message);
  std::string error;
  delivery.id = store_->KeepAside(aside, &error);
  if (delivery.id == 0) {
    delivery.why = "it could not be kept aside (" + error + "): " + reason;
    return delivery;
  }
  delivery.fate = Delivery::Fate::kKeptAside;
  delivery.why = reason;
  return delivery;
}

}  // namespace velko::service::mail
