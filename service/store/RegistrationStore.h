// Where the registration service keeps what callers sent: one
// registration per completed intake, with every record of its packets in
// the order received, bytes exact, and the reply that went back.
//
// The sessions see only RegistrationStore; an engine sits behind it, and
// the address picks it:
//   /path/file.sqlite, sqlite:/path/file.sqlite, sqlite:///path/...
//     SQLite, the embedded default: a file, WAL, full sync;
//   postgresql://USER@HOST:PORT/DATABASE?... (or postgres://), or
//   "host=HOST port=PORT user=USER dbname=DATABASE ..." (libpq's keywords)
//     PostgreSQL, for many service processes on many machines sharing one
//     database (libpq's address; the password in a password file or in the
//     deployment's settings file).
// Either way a registration that Add() reported stored is on disk: writes
// of many sessions share one commit (group commit), and none hears
// "stored" before that commit is durable.
//
// Every operation may be called from many session threads at once. A
// registration is stored whole or not at all (one transaction); its
// outcome is set afterwards.
//
// Registrations come by modem call or by e-mail (the channel). A mail is
// stored once: a second delivery of a message id already stored stores
// nothing and gives the first one's id. Counted once: a registration whose
// product, serial number and contact (product/Product.h names the tags)
// equal those of one stored within the duplicate window is kept whole,
// linked to that first one (duplicateOf), and counts as no registration of
// its own. A mail that is no registration, or a bad one, is kept aside
// with its reason and its bytes. The store's schema carries a version and
// brings an older store up to date when opened; a store made by a newer
// program is refused. Nothing from a caller is ever part of an SQL text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velko::service {

// How a registration came: a modem call, a mail, a fax-back page or a
// mail-back page.
inline constexpr const char* kChannelModem = "modem";
inline constexpr const char* kChannelEmail = "e-mail";
// Printed forms sent back: a fax-back page, a mail-back page scanned.
inline constexpr const char* kChannelFax = "fax";
inline constexpr const char* kChannelMail = "mail";

struct StoredRecord {
  std::string tag;    // 4 bytes
  std::string value;  // the bytes as they came
  bool operator==(const StoredRecord&) const = default;
};

struct Registration {
  int64_t id = 0;
  std::string receivedUtc;                   // "YYYY-MM-DDTHH:MM:SSZ"
  std::string peer;                          // address and port, a device, or "standard input"
  std::string recordType;                    // the TYPE value
  std::string manufacturer;                  // MFGR, empty when not sent
  std::string product;                       // PROD, empty when not sent
  std::vector<StoredRecord> typeRecords;     // the record type packet
  std::vector<StoredRecord> productRecords;  // the product information packet
  std::vector<StoredRecord> fields;          // the field packet
  std::string reply;                         // payload of the reply: command records
  std::string replyScript;                   // file name of the script that answered, or empty
  std::string outcome;
  std::string channel = kChannelModem;
  std::string sender;     // e-mail: the From address
  std::string messageId;  // e-mail: the Message-ID, without < >
  // Set by the store: the first registration this one is a copy of, or 0.
  int64_t duplicateOf = 0;
  // What was kept on one valid copy, for a person's review (the line left
  // the caller no write for a confirming one), and why; empty when every
  // packet was confirmed or vouched for.
  std::string unconfirmed;
};

// A message that was no registration, or a bad one: kept with the reason
// it was refused, never dropped.
struct KeptAside {
  int64_t id = 0;
  std::string receivedUtc;
  std::string channel = kChannelEmail;
  std::string source;     // how it came: "LMTP", the Maildir file, "mbox FILE"
  std::string sender;     // the From address, when it had one
  std::string messageId;  // its Message-ID, when it had one
  std::string reason;
  std::string raw;  // the message's bytes as they came
};

// What the console asks of the store: a page of registrations, newest
// first (keyset paging on the id, so a page deep in a store of millions
// costs what the first one does), matching every condition given.
struct RegistrationQuery {
  // A word of the buyer's name or company, the whole name, the e-mail
  // address, the product or the priority code (case does not matter for
  // ASCII letters); ending in '*', every one that starts so. A whole word
  // is found through the index in id order, at any number of matches; a
  // start gathers its matches first.
  std::string search;
  std::string channel;     // kChannelModem, kChannelEmail, ...
  std::string product;     // the PROD value
  std::string recordType;  // the TYPE value
  std::string fromUtc;     // received at this time or later ("YYYY-MM-DD..." is enough)
  std::string untilUtc;    // received before this time
  int64_t before = 0;      // ids below this one, newest first (0: from the newest)
  int64_t after = 0;       // ids above this one, oldest first (the page before)
  int limit = 50;          // at most 5000
};

// One line of such a page: the registration's own columns and what its
// fields say of the buyer.
struct RegistrationRow {
  int64_t id = 0;
  std::string receivedUtc, channel, product, recordType, outcome;
  std::string name, company, country, email;  // the fields FNAM LNAM, COMP, CTRY, EMAL
  std::string sender;                          // a mail's From address
  int64_t duplicateOf = 0;
};

// What the dashboard counts of one registration.
struct TallyRow {
  int64_t id = 0;
  std::string receivedUtc, channel, product, recordType, country;
  int64_t duplicateOf = 0;
};

// How many calls the service answered on a day (UTC) that ended one way:
// "completed", or the step a call failed at ("aborted at the field
// packet", "refused the record type packet", ...).
struct CallCount {
  std::string day;  // "YYYY-MM-DD"
  std::string outcome;
  int64_t calls = 0;
};

// What became of a registration handed to Add, besides its id.
struct Added {
  // A registration of the same message id was stored before: nothing was
  // stored, and the id is that one's.
  bool alreadyStored = false;
  // The first registration it is a copy of (0 for a first).
  int64_t duplicateOf = 0;
};

// Pages read by the paper intake (velko-paper-intake; table paper_reads,
// its values in paper_values): a fax-back or mail-back page as the intake
// read it, kept with its image. A page whose every value was read for
// certain is stored together with its registration; one with doubtful
// values waits for a person, who corrects what the reader got wrong and
// names himself; its registration is stored then.
//
// The review state of a page.
inline constexpr const char* kPageCertain = "read for certain";  // no review needed
inline constexpr const char* kPageNeedsReview = "needs review";
inline constexpr const char* kPageReviewed = "reviewed";  // once a person closed its review

// One row of a page as it was read (and corrected).
struct PageValue {
  std::string tag;          // 4 bytes, as read
  std::string value;        // UTF-8: as read, or as the reviewer corrected it
  double confidence = 0;    // 0..1, the reader's
  bool certain = false;     // the reader's verdict
  std::string doubt;        // why it was not certain
  int column = 0, row = 0;  // where on the page it was printed (column from 1)
  // Set by a review that changed the value: what the reader had read.
  bool corrected = false;
  std::string readValue;
  bool operator==(const PageValue&) const = default;
};

struct StoredPage {
  int64_t id = 0;
  std::string receivedUtc;
  std::string channel = kChannelFax;  // kChannelFax or kChannelMail
  std::string source;                 // the file it came from
  std::string format;                 // "TIFF G4", "PNG", "PDF", ...
  std::string image;                  // the file's bytes as they came
  std::string review = kPageNeedsReview;
  std::string doubts;                 // of the page as a whole, a line each
  std::vector<PageValue> values;      // in print order
  int64_t registrationId = 0;         // its registration, once stored
  std::string reviewer;               // who reviewed it
  std::string reviewedUtc;
};

// A person's correction of one row of a page under review: the row (its
// index in values) and the value it shows.
struct PageCorrection {
  std::size_t row = 0;
  std::string value;
};

// The duplicate window when the setting Service.DuplicateWindowDays gives
// none: a retry comes within minutes, a form mailed after a call within
// days.
inline constexpr int kDefaultDuplicateWindowDays = 30;

// The bytes that make registrations copies of one another: the records
// under the product's serial and contact tags, taken from the product
// information, then the fields. Empty when the registration names no
// contact at all: such a registration is never taken for a copy.
std::string DuplicateKey(const Registration& registration);

// The outcome while the reply is on its way, and once it was acknowledged.
inline constexpr const char* kOutcomeReplying = "reply sent, not acknowledged";
inline constexpr const char* kOutcomeCompleted = "completed";

class RegistrationStore {
 public:
  virtual ~RegistrationStore();
  // The engine and where it keeps the registrations, for the log (no
  // password ever appears in it).
  virtual std::string Describe() const = 0;
  // Stores the registration (its id and duplicateOf are ignored) in one
  // transaction, linked to the first of its copies within the duplicate
  // window. Returns the new id (or, for a message id stored before, that
  // registration's), or 0 with the reason in error; *added (when given)
  // says which.
  virtual int64_t Add(const Registration& registration, std::string* error,
                      Added* added = nullptr) = 0;
  // Keeps a refused message. Returns its id among the kept-aside ones, or
  // 0 with the reason in error.
  virtual int64_t KeepAside(const KeptAside& message, std::string* error) = 0;
  virtual bool SetOutcome(int64_t id, const std::string& outcome, std::string* error) = 0;
  // Calls visit for every registration in the order stored, with its
  // records when withRecords is set, until visit returns false. False with
  // the reason in error when the store could not be read. Registrations
  // are read one at a time as visit takes them (the registration it gets
  // lives until it returns), so a reading of any store size holds one.
  virtual bool ForEach(bool withRecords, const std::function<bool(const Registration&)>& visit,
                       std::string* error) = 0;
  // The registration `id` with its records; *found tells whether it exists.
  virtual bool Get(int64_t id, Registration* out, bool* found, std::string* error) = 0;
  // Calls visit for every kept-aside message in the order kept, with its
  // bytes when withRaw is set, until visit returns false.
  virtual bool ForEachKeptAside(bool withRaw, const std::function<bool(const KeptAside&)>& visit,
                                std::string* error) = 0;
  // The kept-aside message `id` with its bytes; *found tells whether it
  // exists.
  virtual bool GetKeptAside(int64_t id, KeptAside* out, bool* found, std::string* error) = 0;

  // A page of registrations matching the query, newest first (also when
  // query.after asks for the page before). False with the reason.
  virtual bool Find(const RegistrationQuery& query, std::vector<RegistrationRow>* rows,
                    std::string* error) = 0;
  // The ids of the registrations linked to `id` as its copies, in order.
  virtual bool CopiesOf(int64_t id, std::vector<int64_t>* ids, std::string* error) = 0;
  // Calls visit for every registration after `afterId`, in id order, with
  // what the dashboard counts, until visit returns false.
  virtual bool ForEachTally(int64_t afterId, const std::function<bool(const TallyRow&)>& visit,
                            std::string* error) = 0;

  // Counts one call the service answered, by the day (UTC) and how it
  // ended; the count of that day and outcome goes up by one.
  virtual bool CountCall(const std::string& day, const std::string& outcome,
                         std::string* error) = 0;
  // Every count of calls, by day then outcome.
  virtual bool CallCounts(std::vector<CallCount>* counts, std::string* error) = 0;

  // Pages (see StoredPage). AddPage keeps a page read by the paper intake:
  // with `registration` (a page read for certain) the registration is
  // stored in the same transaction, linked to the first of its copies as
  // Add does, and becomes the page's; without it the page waits for review.
  // Returns the page's id (and the registration's in *registrationId, when
  // given), or 0 with the reason in error.
  virtual int64_t AddPage(const StoredPage& page, const Registration* registration, Added* added,
                          int64_t* registrationId, std::string* error) = 0;
  // Calls visit for every page in the review state `review` (every page
  // when empty), in the order kept, without its image (its values when
  // withValues is set), until visit returns false.
  virtual bool ForEachPage(const std::string& review, bool withValues,
                           const std::function<bool(const StoredPage&)>& visit,
                           std::string* error) = 0;
  // The page `id` with its image and values; *found tells whether it
  // exists.
  virtual bool GetPage(int64_t id, StoredPage* out, bool* found, std::string* error) = 0;
  // Closes the review of page `id`, still under review, in one
  // transaction: its values become `values` (as the reviewer left them),
  // its state reviewed by `reviewer` at `reviewedUtc`, and `registration`
  // is stored as Add would and becomes the page's. Returns the
  // registration's id, or 0 with the reason (a page not found, or not
  // under review, stores nothing).
  virtual int64_t CloseReview(int64_t id, const std::string& reviewer,
                              const std::string& reviewedUtc, const std::vector<PageValue>& values,
                              const Registration& registration, Added* added,
                              std::string* error) = 0;

  // Whether a registration could be stored now, for the service's health
  // check: the store answers and lets this process take its write lock
  // (another process holding it counts as writable). False with the reason.
  virtual bool CheckWritable(std::string* why) = 0;
  // Copies the whole store into a new SQLite file at `file`, consistent as
  // of one moment, while the service goes on writing (SQLite's online
  // backup); the copy is made beside `file` (mode 0600) and renamed into
  // place once complete, so `file` is never half a store. An existing
  // `file` is replaced only with `replace`. False with the reason; a
  // PostgreSQL store is backed up with pg_dump instead and says so.
  virtual bool BackUp(const std::string& file, bool replace, std::string* error) = 0;

  // How many days after a registration a copy of it is linked to it
  // rather than counted (at least 0; 0 links only copies of the same
  // second). Set before the first Add.
  void SetDuplicateWindowDays(int days) { duplicateWindowDays_ = days < 0 ? 0 : days; }
  int DuplicateWindowDays() const { return duplicateWindowDays_; }

 private:
  int duplicateWindowDays_ = kDefaultDuplicateWindowDays;
};

enum class StoreOpen {
  // The service: makes the store when it does not exist yet and brings its
  // schema up to date; refuses a store it could not write to.
  kCreate,
  // Only opens a store that exists, to read and write it.
  kExisting,
  // The inspector (velko-tool): only reads a store that exists. An SQLite
  // file is opened read-only and never created, converted or changed; a
  // PostgreSQL connection cannot write.
  kRead,
};

// Opens the store at `address`; nullptr with the reason in error. A file
// that is not a store of registrations (another database, a newer schema,
// and unless the store is to be made an empty file) is refused before
// anything of it changes. An SQLite store is named by its file itself: a symbolic link
// at the path is refused, and a store made here is mode 0600 (its -wal and
// -shm files too) whatever the umask.
std::unique_ptr<RegistrationStore> OpenStore(const std::string& address, StoreOpen mode,
                                             std::string* error);

// True when the address is one of PostgreSQL: libpq's URI
// (postgresql://..., postgres://...) or its keyword form
// ("host=... dbname=...", starting with one of libpq's keywords).
bool IsPostgresStoreAddress(const std::string& address);

// True when the address carries a password, which must then stay out of
// command lines and logs.
bool StoreAddressHasPassword(const std::string& address);

// The address with any password in it replaced by "***", for every text
// that shows an address.
std::string ShownStoreAddress(const std::string& address);

// Why a store address with a password is refused on a command line.
inline constexpr const char kPasswordOnCommandLine[] =
    "--store carries a password, which every user can read in the process list: put it in a "
    "password file (passfile=FILE in the address, mode 0600) or in the setting Service.Store";

// The store when no address is set: registrations.sqlite in the kit's data
// folder ($XDG_DATA_HOME/Ravencroft, ~/.local/share/Ravencroft by default),
// which this does not create; "" when the user has no home folder
// (kNoDefaultStore says so).
std::string DefaultStoreAddress();
inline constexpr const char kNoDefaultStore[] =
    "there is no home folder for this user, so there is no default store; name one with "
    "--store or the setting Service.Store";

// The words a search finds a registration by (RegistrationQuery's
// search): ASCII letters in lower case, each cut to kLongestSearchTerm
// bytes, none twice.
inline constexpr std::size_t kLongestSearchTerm = 64;
std::vector<std::string> SearchTerms(const Registration& registration);
// A search text as the store compares it with the terms (without the
// '*' that asks for a start).
std::string SearchKey(const std::string& text);
// Whether a search text asks for every term that starts with it.
bool SearchesAStart(const std::string& text);

// The earliest receivedUtc ("YYYY-MM-DDTHH:MM:SSZ") whose registration a
// registration received at `receivedUtc` may be a copy of; "" for a time
// that is not of that form (it is then linked to none).
std::string DuplicateWindowStart(const std::string& receivedUtc, int days);

// The schema version this program writes.
int CurrentSchemaVersion();

}  // namespace velko::service
