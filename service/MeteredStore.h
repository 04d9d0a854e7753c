// The store as the service's sessions and mail intake see it: every call
// passes to the real store; a registration it stores is counted and timed
// for the metrics and handed on to the maker's notification, and a mail's
// fate (stored, stored before, kept aside, not kept) counted. Added
// registrations reach `stored` on the thread that stored them, after the
// store said they are on disk; it must return at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/ServiceMetrics.h"
#include "service/store/RegistrationStore.h"

namespace velko::service {

class MeteredStore final : public RegistrationStore {
 public:
  // A registration newly stored (not one of a message id stored before),
  // with its id and its link.
  using Stored = std::function<void(const Registration&, int64_t id, const Added&)>;

  MeteredStore(std::unique_ptr<RegistrationStore> store, ServiceMetrics* metrics, Stored stored);

  std::string Describe() const override { return store_->Describe(); }
  int64_t Add(const Registration& registration, std::string* error, Added* added) override;
  // Only the mail keeps a message aside.
  int64_t KeepAside(const KeptAside& message, std::string* error) override;
  bool SetOutcome(int64_t id, const std::string& outcome, std::string* error) override {
    return store_->SetOutcome(id, outcome, error);
  }
  bool ForEach(bool withRecords, const std::function<bool(const Registration&)>& visit,
               std::string* error) override {
    return store_->ForEach(withRecords, visit, error);
  }
  bool Get(int64_t id, Registration* out, bool* found, std::string* error) override {
    return store_->Get(id, out, found, error);
  }
  bool ForEachKeptAside(bool withRaw, const std::function<bool(const KeptAside&)>& visit,
                        std::string* error) override {
    return store_->ForEachKeptAside(withRaw, visit, error);
  }
  bool GetKeptAside(int64_t id, KeptAside* out, bool* found, std::string* error) override {
    return store_->GetKeptAside(id, out, found, error);
  }
  bool Find(const RegistrationQuery& query, std::vector<RegistrationRow>* rows,
            std::string* error) override {
    return store_->Find(query, rows, error);
  }
  bool CopiesOf(int64_t id, std::vector<int64_t>* ids, std::string* error) override {
    return store_->CopiesOf(id, ids, error);
  }
  bool ForEachTally(int64_t afterId, const std::function<bool(const TallyRow&)>& visit,
                    std::string* error) override {
    return store_->ForEachTally(afterId, visit, error);
  }
  bool CountCall(const std::string& day, const std::string& outcome, std::string* error) override {
    return store_->CountCall(day, outcome, error);
  }
  bool CallCounts(std::vector<CallCount>* counts, std::string* error) override {
    return store_->CallCounts(counts, error);
  }
  bool CheckWritable(std::string* why) override { return store_->CheckWritable(why); }
  bool BackUp(const std::string& file, bool replace, std::string* error) override {
    return store_->BackUp(file, replace, error);
  }
  // The service takes no pages (velko-paper-intake does): passed on alone.
  int64_t AddPage(const StoredPage& page, const Registration* registration, Added* added,
                  int64_t* registrationId, std::string* error) override {
    return store_->AddPage(page, registration, added, registrationId, error);
  }
  bool ForEachPage(const std::string& review, bool withValues,
                   const std::function<bool(const StoredPage&)>& visit,
                   std::string* error) override {
    return store_->ForEachPage(review, withValues, visit, error);
  }
  bool GetPage(int64_t id, StoredPage* out, bool* found, std::string* error) override {
    return store_->GetPage(id, out, found, error);
  }
  int64_t CloseReview(int64_t id, const std::string& reviewer, const std::string& reviewedUtc,
                      const std::vector<PageValue>& values, const Registration& registration,
                      Added* added, std::string* error) override {
    return store_->CloseReview(id, reviewer, reviewedUtc, values, registration, added, error);
  }

 private:
  std::unique_ptr<RegistrationStore> store_;
  ServiceMetrics* metrics_;
  Stored stored_;
};

// The notification's body for a registration stored as `id`: its id, time,
// channel, record type, manufacturer, product and link, as JSON (the bytes
// shown as velko-tool shows them; nothing of the buyer's contact).
std::string NotificationBody(const Registration& registration, int64_t id, const Added& added);

}  // namespace velko::service
