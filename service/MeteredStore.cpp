#include "service/MeteredStore.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "service/replies/Bytes.h"

namespace velko::service {
namespace {

std::string Json(const std::string& bytes) {
  std::string out = "\"";
  for (char c : ShowBytes(bytes)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

MeteredStore::MeteredStore(std::unique_ptr<RegistrationStore> store, ServiceMetrics* metrics,
                           Stored stored)
    : store_(std::move(store)), metrics_(metrics), stored_(std::move(stored)) {
  SetDuplicateWindowDays(store_->DuplicateWindowDays());
}

int64_t MeteredStore::Add(const Registration& registration, std::string* error, Added* added) {
  Added local;
  if (!added) added = &local;
  const auto begin = std::chrono::steady_clock::now();
  const int64_t id = store_->Add(registration, error, added);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  metrics_->storeSeconds.Observe(took.count());
  // A mail's registration is its message's fate; a call's is the call's.
  const bool mail = registration.channel == kChannelEmail;
  if (id == 0) {
    metrics_->storeFailures.Add();
    if (mail) metrics_->mail.With("not_kept").Add();
    return 0;
  }
  if (mail) metrics_->mail.With(added->alreadyStored ? "stored_before" : "stored").Add();
  if (added->alreadyStored) return id;
  metrics_->stored.With(registration.channel).Add();
  if (added->duplicateOf != 0) metrics_->copies.Add();
  if (stored_) stored_(registration, id, *added);
  return id;
}

int64_t MeteredStore::KeepAside(const KeptAside& message, std::string* error) {
  const int64_t id = store_->KeepAside(message, error);
  metrics_->mail.With(id != 0 ? "kept_aside" : "not_kept").Add();
  return id;
}

std::string NotificationBody(const Registration& r, int64_t id, const Added& added) {
  return "{\"event\": \"registration\", \"id\": " + std::to_string(id) +
         ", \"received_utc\": " + Json(r.receivedUtc) + ", \"channel\": " + Json(r.channel) +
         ", \"record_type\": " + Json(r.recordType) +
         ", \"manufacturer\": " + Json(r.manufacturer) + ", \"product\": " + Json(r.product) +
         ", \"duplicate_of\": " +
         (added.duplicateOf ? std::to_string(added.duplicateOf) : std::string("null")) + "}";
}

}  // namespace velko::service
