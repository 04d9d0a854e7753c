// Inside the store of registrations: what an engine provides, and the
// writer that lets many sessions share one durable commit. The sessions
// never see this; they see RegistrationStore alone.
//
// Group commit: a session's Add or SetOutcome is handed to the store's
// writer thread and waits. The writer takes every write waiting at that
// moment (up to kLargestBatch), applies them in one transaction and
// commits once, so a thousand sessions that finish together share a few
// commits instead of queueing for a thousand. Each registration is still
// stored whole or not at all: it is one atomic insert inside a transaction
// that either commits or leaves nothing, and no session hears "stored"
// before the commit that holds its registration is durable. When a write
// of a batch fails, the batch is rolled back and each of its writes is
// applied again in a transaction of its own, so a bad write fails alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "service/store/RegistrationStore.h"

namespace velko::service::engine {

// The most writes one commit takes.
inline constexpr std::size_t kLargestBatch = 512;

// A store whose engine applies writes inside transactions that it begins
// and commits on the writer's request. Every call to the engine (the
// writer's and the readers') holds ConnectionLock().
class BatchedStore : public RegistrationStore {
 public:
  BatchedStore();
  ~BatchedStore() override;

  int64_t Add(const Registration& registration, std::string* error, Added* added) final;
  bool SetOutcome(int64_t id, const std::string& outcome, std::string* error) final;
  int64_t KeepAside(const KeptAside& message, std::string* error) final;
  bool CountCall(const std::string& day, const std::string& outcome, std::string* error) final;
  // A page's writes take the connection in a transaction of their own,
  // between the writer's batches: pages are few.
  int64_t AddPage(const StoredPage& page, const Registration* registration, Added* added,
                  int64_t* registrationId, std::string* error) final;
  int64_t CloseReview(int64_t id, const std::string& reviewer, const std::string& reviewedUtc,
                      const std::vector<PageValue>& values, const Registration& registration,
                      Added* added, std::string* error) final;

 protected:
  // One write of a batch, and what became of it.
  struct Write {
    const Registration* registration = nullptr;  // an Add
    const KeptAside* aside = nullptr;            // a KeepAside
    const std::string* countDay = nullptr;       // a CountCall (outcome names how it ended);
                                                 // with none of these a SetOutcome
    // An Add's DuplicateKey and the earliest time a first copy may have.
    std::string key;
    std::string windowStart;
    int64_t id = 0;
    const std::string* outcome = nullptr;
    int64_t newId = 0;
    Added added;
    bool ok = false;
    std::string error;
    std::binary_semaphore done{0};
  };

  // The engine: a transaction and the writes inside it. Each returns
  // false (0 for an insert) with the reason in error. Insert stores
  // nothing for a message id stored before (and gives that id), and links
  // a registration whose key is not empty to the earliest first copy of
  // that key received at windowStart or later.
  virtual bool Begin(std::string* error) = 0;
  virtual int64_t Insert(const Write& write, Added* added, std::string* error) = 0;
  virtual int64_t InsertAside(const KeptAside& message, std::string* error) = 0;
  virtual bool UpdateOutcome(int64_t id, const std::string& outcome, std::string* error) = 0;
  virtual bool AddCall(const std::string& day, const std::string& outcome, std::string* error) = 0;
  virtual bool Commit(std::string* error) = 0;
  virtual void Rollback() = 0;
  // A page's writes, inside a transaction. InsertPage keeps the page and its
  // values (registrationId 0: none yet); PageReview reads a page's review
  // state, holding the page against other writers until the transaction
  // ends; ReviewedPage writes a closed review.
  virtual int64_t InsertPage(const StoredPage& page, int64_t registrationId,
                             std::string* error) = 0;
  virtual bool PageReview(int64_t id, std::string* review, bool* found, std::string* error) = 0;
  virtual bool ReviewedPage(int64_t id, const std::string& reviewer,
                            const std::string& reviewedUtc, const std::vector<PageValue>& values,
                            int64_t registrationId, std::string* error) = 0;
  // Applies every write of the batch in one transaction and commits it:
  // true with each write's ok (and newId) set, or false with nothing
  // applied (the writes are then applied one by one). The engine may send
  // the batch its own way; this one calls the writes above in turn.
  virtual bool ApplyTogether(const std::vector<Write*>& batch);

  std::mutex& ConnectionLock() { return connection_; }
  // Stops the writer after the writes already handed to it; the engine's
  // destructor calls it before it lets go of its connection.
  void StopWriter();

 private:
  bool Hand(Write* write);
  void WriterLoop();
  bool ApplyOne(Write* write);
  void ApplyAlone(Write* write);
  // Stores the registration inside the transaction under way, as Add would.
  int64_t InsertRegistration(const Registration& registration, Added* added, std::string* error);

  std::mutex connection_;
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<Write*> queue_;
  bool stopping_ = false;
  bool writerStarted_ = false;
  std::thread writer_;
};

// Pieces both engines' readings share.
// The first bytes after every text that starts with `prefix` (its last
// byte one up, trailing 0xFF bytes dropped first); empty when none.
std::string PrefixEnd(std::string prefix);
// One of the contact records a page shows (FNAM LNAM COMP CTRY EMAL) into
// its row; the name's two parts into first and last.
void TakeContact(const std::string& tag, std::string value, RegistrationRow* row,
                 std::string* first, std::string* last);
std::string JoinName(const std::string& first, const std::string& last);

// The PostgreSQL engine (PostgresStore.cpp).
bool IsPostgresAddress(const std::string& address);
bool AddressHasPassword(const std::string& address);
// The address (or any text that may be one) with each password libpq would
// take from it, in either form, replaced by "***".
std::string MaskPassword(const std::string& address);
std::unique_ptr<RegistrationStore> OpenPostgresStore(const std::string& address, StoreOpen mode,
                                                     std::string* error);

}  // namespace velko::service::engine
