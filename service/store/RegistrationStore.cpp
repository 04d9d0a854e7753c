#include "service/store/RegistrationStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/files/Folders.h"
#include "product/Product.h"
#include "service/store/StoreEngine.h"

namespace velko::service {
namespace {

// Each step brings the schema from the version before it to its own.
// Steps are never changed once released; a change is a new step.
const char* const kMigrations[] = {
    // 1: registrations and their records.
    "CREATE TABLE registrations ("
    "  id INTEGER PRIMARY KEY,"
    "  received_utc TEXT NOT NULL,"
    "  peer TEXT NOT NULL,"
    "  record_type BLOB NOT NULL,"
    "  manufacturer BLOB NOT NULL,"
    "  product BLOB NOT NULL,"
    "  reply BLOB NOT NULL,"
    "  reply_script TEXT NOT NULL,"
    "  outcome TEXT NOT NULL);"
    "CREATE TABLE records ("
    "  registration_id INTEGER NOT NULL REFERENCES registrations(id) ON DELETE CASCADE,"
    "  packet INTEGER NOT NULL,"    // 0 record type, 1 product information, 2 fields
    "  position INTEGER NOT NULL,"  // from 1, in the order received
    "  tag BLOB NOT NULL,"
    "  value BLOB NOT NULL,"
    "  PRIMARY KEY (registration_id, packet, position)) WITHOUT ROWID;",
    // 2: the channel, a mail's sender and message id, the link of a copy
    // to its first registration, and the messages kept aside.
    "ALTER TABLE registrations ADD COLUMN channel TEXT NOT NULL DEFAULT 'modem';"
    "ALTER TABLE registrations ADD COLUMN sender BLOB NOT NULL DEFAULT x'';"
    // A call has no message id and a registration naming no contact no
    // duplicate key: NULL, which no other value equals.
    "ALTER TABLE registrations ADD COLUMN message_id BLOB;"
    "ALTER TABLE registrations ADD COLUMN duplicate_key BLOB;"
    "ALTER TABLE registrations ADD COLUMN duplicate_of INTEGER REFERENCES registrations(id);"
    "CREATE UNIQUE INDEX registrations_message_id ON registrations(message_id);"
    "CREATE INDEX registrations_duplicate_key ON registrations(duplicate_key, id);"
    "CREATE TABLE kept_aside ("
    "  id INTEGER PRIMARY KEY,"
    "  received_utc TEXT NOT NULL,"
    "  channel TEXT NOT NULL,"
    "  source BLOB NOT NULL,"
    "  sender BLOB NOT NULL,"
    "  message_id BLOB NOT NULL,"
    "  reason BLOB NOT NULL,"
    "  raw BLOB NOT NULL);",
    // 3: what the console reads fast: the words a registration is found
    // by, indexes for its filters and for the copies of a registration,
    // and the service's count of calls by day and outcome.
    "CREATE TABLE search_terms ("
    "  term BLOB NOT NULL,"
    "  registration_id INTEGER NOT NULL REFERENCES registrations(id) ON DELETE CASCADE,"
    "  PRIMARY KEY (term, registration_id)) WITHOUT ROWID;"
    "CREATE INDEX search_terms_registration ON search_terms(registration_id);"
    "CREATE INDEX registrations_received ON registrations(received_utc);"
    "CREATE INDEX registrations_channel ON registrations(channel, id);"
    "CREATE INDEX registrations_product ON registrations(product, id);"
    "CREATE INDEX registrations_record_type ON registrations(record_type, id);"
    "CREATE INDEX registrations_duplicate_of ON registrations(duplicate_of);"
    "CREATE TABLE call_counts ("
    "  day TEXT NOT NULL,"
    "  outcome TEXT NOT NULL,"
    "  calls INTEGER NOT NULL,"
    "  PRIMARY KEY (day, outcome));",
    // 4: the mark of a registration kept on one valid copy: what, and why
    // ('' for one confirmed).
    "ALTER TABLE registrations ADD COLUMN unconfirmed TEXT NOT NULL DEFAULT '';",
    // 5: fax-back and mail-back pages: the image as it came, each value
    // with its confidence and verdict, the review state, and who corrected
    // what.
    "CREATE TABLE paper_reads ("
    "  id INTEGER PRIMARY KEY,"
    "  received_utc TEXT NOT NULL,"
    "  channel TEXT NOT NULL,"
    "  source BLOB NOT NULL,"
    "  format TEXT NOT NULL,"
    "  image BLOB NOT NULL,"
    "  review TEXT NOT NULL,"
    "  doubts BLOB NOT NULL,"
    "  registration_id INTEGER REFERENCES registrations(id),"
    "  reviewer BLOB NOT NULL DEFAULT x'',"
    "  reviewed_utc TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX paper_reads_review ON paper_reads(review, id);"
    "CREATE TABLE paper_values ("
    "  page_id INTEGER NOT NULL REFERENCES paper_reads(id) ON DELETE CASCADE,"
    "  position INTEGER NOT NULL,"  // from 1, in print order
    "  tag BLOB NOT NULL,"
    "  value BLOB NOT NULL,"
    "  confidence REAL NOT NULL,"
    "  certain INTEGER NOT NULL,"
    "  doubt BLOB NOT NULL,"
    "  page_column INTEGER NOT NULL,"
    "  page_row INTEGER NOT NULL,"
    "  read_value BLOB,"  // what the reader read, when a person corrected it
    "  PRIMARY KEY (page_id, position)) WITHOUT ROWID;",
};
// The first version whose registrations carry their duplicate key: an
// older store's registrations get theirs when it is brought up to date.
constexpr int kKeyedVersion = 2;
// The first version whose registrations have their search terms.
constexpr int kSearchedVersion = 3;
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// One prepared statement, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return rc_ == SQLITE_OK && stmt_; }
  void Blob(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void Text(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Int(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Double(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  int Step() { return sqlite3_step(stmt_); }
  int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }
  double ColumnDouble(int i) { return sqlite3_column_double(stmt_, i); }
  std::string ColumnBytes(int i) {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                      : std::string();
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

using engine::JoinName;
using engine::PrefixEnd;
using engine::TakeContact;

class SqliteStore : public engine::BatchedStore {
 public:
  SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStore() override {
    StopWriter();
    insert_.reset();
    record_.reset();
    update_.reset();
    byMessage_.reset();
    firstCopy_.reset();
    aside_.reset();
    term_.reset();
    call_.reset();
    sqlite3_close(db_);
  }

  std::string Describe() const override { return "SQLite " + path_; }

  // Looks at the file before anything changes it: the schema version it
  // holds, and whether it is a store of registrations (or an empty file,
  // where the service may make one). A file this program must not touch is
  // refused here, while it is still as it was.
  bool Examine(StoreOpen mode, int* version, std::string* error) {
    // The version and the tables from one picture of the file: another
    // service may be making the store this moment.
    if (sqlite3_get_autocommit(db_)) {
      if (!Exec("BEGIN", error)) return false;
      const bool fit = Examine(mode, version, error);
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      return fit;
    }
    {
      Statement v(db_, "PRAGMA user_version");
      const int rc = v.Ok() ? v.Step() : SQLITE_ERROR;
      if (rc != SQLITE_ROW) {
        unreadable_ = sqlite3_errcode(db_);
        return Fail(std::string("cannot read it: ") + sqlite3_errmsg(db_), error);
      }
      *version = static_cast<int>(v.ColumnInt(0));
    }
    if (*version > kSchemaVersion) {
      return Fail("the store was made by a newer service (schema " + std::to_string(*version) +
                      "; this one knows up to " + std::to_string(kSchemaVersion) + ")",
                  error);
    }
    if (*version == 0) {
      Statement tables(db_, "SELECT count(*) FROM sqlite_master");
      if (!tables.Ok() || tables.Step() != SQLITE_ROW)
        return Fail(std::string("cannot read it: ") + sqlite3_errmsg(db_), error);
      if (tables.ColumnInt(0) != 0)
        return Fail("the file holds another database, not a store of registrations", error);
      if (mode != StoreOpen::kCreate)
        return Fail("the file is empty: no store of registrations is in it yet", error);
    } else if (*version < kSchemaVersion && mode == StoreOpen::kRead) {
      return Fail("the store has schema " + std::to_string(*version) +
                      "; velko-service brings it to schema " + std::to_string(kSchemaVersion) +
                      " when it opens it",
                  error);
    }
    return true;
  }

  // SQLite's code when Examine could not read the file, else SQLITE_OK.
  int Unreadable() const { return unreadable_; }

  // Sets a reading connection up: nothing of the file changes.
  bool PrepareToRead(std::string* error) {
    sqlite3_busy_timeout(db_, 10000);
    int version = 0;
    return Examine(StoreOpen::kRead, &version, error);
  }

  // Sets the service's connection up and brings the schema to this version,
  // once Examine has found the file fit.
  bool PrepareToWrite(StoreOpen mode, std::string* error) {
    sqlite3_busy_timeout(db_, 10000);
    int version = 0;
    std::string why;
    if (!Examine(mode, &version, error)) return false;
    if (!Exec("PRAGMA foreign_keys=ON", error)) return false;
    {
      // Switching a new file to WAL takes it whole for a moment, and SQLite
      // answers "locked" at once rather than waiting when another
      // connection (another service starting, velko-tool) holds it: wait
      // here, as the busy timeout would.
      Statement wal(db_, "PRAGMA journal_mode=WAL");
      int rc = wal.Ok() ? wal.Step() : SQLITE_ERROR;
      for (int waited = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited < 10000;
           waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wal.Reset();
        rc = wal.Step();
      }
      if (rc != SQLITE_ROW) {
        return Fail(std::string("cannot read it: ") + sqlite3_errmsg(db_), error);
      }
      if (wal.ColumnBytes(0) != "wal")
        return Fail("the store cannot keep a write-ahead log", error);
    }
    // A registration reported stored is on disk before its reply goes out.
    if (!Exec("PRAGMA synchronous=FULL", error)) return false;
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    // Another service may have made the store since it was examined.
    if (!Examine(mode, &version, error)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    for (int step = version; step < kSchemaVersion; ++step) {
      if (sqlite3_exec(db_, kMigrations[step], nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Abandon("cannot bring the schema to version " + std::to_string(step + 1) + ": " +
                           sqlite3_errmsg(db_),
                       error);
      }
    }
    if (version > 0 && version < kSearchedVersion && !BringEarlierRegistrationsUp(version, &why)) {
      return Abandon("cannot bring the schema to version " + std::to_string(kSchemaVersion) +
                         ": " + why,
                     error);
    }
    // Written even when it stays the same: a store that cannot take a
    // write is found here, before the service takes a call.
    if (!Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), error) ||
        !Exec("COMMIT", error)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    return true;
  }

 protected:
  bool Begin(std::string* error) override { return Exec("BEGIN IMMEDIATE", error); }

  int64_t Insert(const Write& w, Added* added, std::string* error) override {
    const Registration& r = *w.registration;
    if (!Prepared(&insert_,
                  "INSERT INTO registrations (received_utc, peer, record_type, manufacturer, "
                  "product, reply, reply_script, outcome, channel, sender, message_id, "
                  "duplicate_key, duplicate_of, unconfirmed) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                  error) ||
        !Prepared(&record_,
                  "INSERT INTO records (registration_id, packet, position, tag, value) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)",
                  error) ||
        !Prepared(&byMessage_, "SELECT id FROM registrations WHERE message_id = ?1", error) ||
        !Prepared(&firstCopy_,
                  "SELECT id FROM registrations WHERE duplicate_key = ?1 AND duplicate_of IS NULL "
                  "AND received_utc >= ?2 ORDER BY id LIMIT 1",
                  error)) {
      return 0;
    }
    *added = Added();
    if (!r.messageId.empty()) {
      Statement& prior = *byMessage_;
      prior.Reset();
      prior.Blob(1, r.messageId);
      // Each look-up is reset at once: a statement left on its row would
      // hold this connection's picture of the file after the commit.
      const int rc = prior.Step();
      const int64_t stored = rc == SQLITE_ROW ? prior.ColumnInt(0) : 0;
      prior.Reset();
      if (rc == SQLITE_ROW) {
        added->alreadyStored = true;
        return stored;
      }
      if (rc != SQLITE_DONE) return FailId(error);
    }
    if (!w.key.empty() && !w.windowStart.empty()) {
      Statement& first = *firstCopy_;
      first.Reset();
      first.Blob(1, w.key);
      first.Text(2, w.windowStart);
      const int rc = first.Step();
      if (rc == SQLITE_ROW) added->duplicateOf = first.ColumnInt(0);
      first.Reset();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FailId(error);
    }
    Statement& insert = *insert_;
    insert.Reset();
    insert.Text(1, r.receivedUtc);
    insert.Text(2, r.peer);
    insert.Blob(3, r.recordType);
    insert.Blob(4, r.manufacturer);
    insert.Blob(5, r.product);
    insert.Blob(6, r.reply);
    insert.Text(7, r.replyScript);
    insert.Text(8, r.outcome);
    insert.Text(9, r.channel);
    insert.Blob(10, r.sender);
    if (!r.messageId.empty()) insert.Blob(11, r.messageId);
    if (!w.key.empty()) insert.Blob(12, w.key);
    if (added->duplicateOf != 0) insert.Int(13, added->duplicateOf);
    insert.Text(14, r.unconfirmed);
    if (insert.Step() != SQLITE_DONE) return FailId(error);
    const int64_t id = sqlite3_last_insert_rowid(db_);
    Statement& record = *record_;
    const std::vector<StoredRecord>* packets[] = {&r.typeRecords, &r.productRecords, &r.fields};
    for (int packet = 0; packet < 3; ++packet) {
      int64_t position = 0;
      for (const StoredRecord& rec : *packets[packet]) {
        record.Reset();
        record.Int(1, id);
        record.Int(2, packet);
        record.Int(3, ++position);
        record.Blob(4, rec.tag);
        record.Blob(5, rec.value);
        if (record.Step() != SQLITE_DONE) return FailId(error);
      }
    }
    if (!InsertTerms(id, r, error)) return 0;
    return id;
  }

  bool InsertTerms(int64_t id, const Registration& r, std::string* error) {
    if (!Prepared(&term_,
                  "INSERT OR IGNORE INTO search_terms (term, registration_id) VALUES (?1, ?2)",
                  error)) {
      return false;
    }
    for (const std::string& term : SearchTerms(r)) {
      term_->Reset();
      term_->Blob(1, term);
      term_->Int(2, id);
      if (term_->Step() != SQLITE_DONE) return Fail(sqlite3_errmsg(db_), error);
    }
    return true;
  }

  bool AddCall(const std::string& day, const std::string& outcome, std::string* error) override {
    if (!Prepared(&call_,
                  "INSERT INTO call_counts (day, outcome, calls) VALUES (?1, ?2, 1) "
                  "ON CONFLICT (day, outcome) DO UPDATE SET calls = calls + 1",
                  error)) {
      return false;
    }
    call_->Reset();
    call_->Text(1, day);
    call_->Text(2, outcome);
    if (call_->Step() != SQLITE_DONE) return Fail(sqlite3_errmsg(db_), error);
    return true;
  }

  int64_t InsertAside(const KeptAside& m, std::string* error) override {
    if (!Prepared(&aside_,
                  "INSERT INTO kept_aside (received_utc, channel, source, sender, message_id, "
                  "reason, raw) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  error)) {
      return 0;
    }
    Statement& aside = *aside_;
    aside.Reset();
    aside.Text(1, m.receivedUtc);
    aside.Text(2, m.channel);
    aside.Blob(3, m.source);
    aside.Blob(4, m.sender);
    aside.Blob(5, m.messageId);
    aside.Blob(6, m.reason);
    aside.Blob(7, m.raw);
    if (aside.Step() != SQLITE_DONE) return FailId(error);
    return sqlite3_last_insert_rowid(db_);
  }

  bool UpdateOutcome(int64_t id, const std::string& outcome, std::string* error) override {
    if (!Prepared(&update_, "UPDATE registrations SET outcome = ?1 WHERE id = ?2", error))
      return false;
    Statement& update = *update_;
    update.Reset();
    update.Text(1, outcome);
    update.Int(2, id);
    if (update.Step() != SQLITE_DONE) return Fail(sqlite3_errmsg(db_), error);
    return true;
  }

  int64_t InsertPage(const StoredPage& p, int64_t registrationId, std::string* error) override {
    Statement page(db_,
                   "INSERT INTO paper_reads (received_utc, channel, source, format, image, review, "
                   "doubts, registration_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!page.Ok()) return FailId(error);
    page.Text(1, p.receivedUtc);
    page.Text(2, p.channel);
    page.Blob(3, p.source);
    page.Text(4, p.format);
    page.Blob(5, p.image);
    page.Text(6, registrationId ? kPageCertain : p.review);
    page.Blob(7, p.doubts);
    if (registrationId) page.Int(8, registrationId);
    if (page.Step() != SQLITE_DONE) return FailId(error);
    const int64_t id = sqlite3_last_insert_rowid(db_);
    return WriteValues(id, p.values, false, error) ? id : 0;
  }

  bool PageReview(int64_t id, std::string* review, bool* found, std::string* error) override {
    Statement state(db_, "SELECT review FROM paper_reads WHERE id = ?1");
    if (!state.Ok()) return Fail(sqlite3_errmsg(db_), error);
    state.Int(1, id);
    const int rc = state.Step();
    *found = rc == SQLITE_ROW;
    if (*found) *review = state.ColumnBytes(0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(sqlite3_errmsg(db_), error);
  }

  bool ReviewedPage(int64_t id, const std::string& reviewer, const std::string& reviewedUtc,
                    const std::vector<PageValue>& values, int64_t registrationId,
                    std::string* error) override {
    Statement page(db_,
                   "UPDATE paper_reads SET review = ?1, reviewer = ?2, reviewed_utc = ?3, "
                   "registration_id = ?4 WHERE id = ?5");
    Statement clear(db_, "DELETE FROM paper_values WHERE page_id = ?1");
    if (!page.Ok() || !clear.Ok()) return Fail(sqlite3_errmsg(db_), error);
    page.Text(1, kPageReviewed);
    page.Blob(2, reviewer);
    page.Text(3, reviewedUtc);
    page.Int(4, registrationId);
    page.Int(5, id);
    clear.Int(1, id);
    if (page.Step() != SQLITE_DONE || clear.Step() != SQLITE_DONE)
      return Fail(sqlite3_errmsg(db_), error);
    return WriteValues(id, values, true, error);
  }

  bool Commit(std::string* error) override { return Exec("COMMIT", error); }
  void Rollback() override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 public:
  bool ForEach(bool withRecords, const std::function<bool(const Registration&)>& visit,
               std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    // One read transaction: the listing is one consistent picture.
    if (!Exec("BEGIN", error)) return false;
    const bool ok = Visit(0, withRecords, visit, error);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
  }

  bool ForEachKeptAside(bool withRaw, const std::function<bool(const KeptAside&)>& visit,
                        std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    Statement rows(db_, withRaw ? "SELECT id, received_utc, channel, source, sender, message_id, "
                                  "reason, raw FROM kept_aside ORDER BY id"
                                : "SELECT id, received_utc, channel, source, sender, message_id, "
                                  "reason, x'' FROM kept_aside ORDER BY id");
    if (!rows.Ok()) return Fail(sqlite3_errmsg(db_), error);
    for (;;) {
      const int rc = rows.Step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
      KeptAside m;
      m.id = rows.ColumnInt(0);
      std::string* columns[] = {&m.receivedUtc, &m.channel, &m.source, &m.sender,
                                &m.messageId,   &m.reason,  &m.raw};
      for (int c = 0; c < 7; ++c) *columns[c] = rows.ColumnBytes(c + 1);
      if (!visit(m)) return true;
    }
  }

  bool GetKeptAside(int64_t id, KeptAside* out, bool* found, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    *found = false;
    Statement row(db_,
                  "SELECT id, received_utc, channel, source, sender, message_id, reason, raw "
                  "FROM kept_aside WHERE id = ?1");
    if (!row.Ok()) return Fail(sqlite3_errmsg(db_), error);
    row.Int(1, id);
    const int rc = row.Step();
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
    KeptAside m;
    m.id = row.ColumnInt(0);
    std::string* columns[] = {&m.receivedUtc, &m.channel, &m.source, &m.sender,
                              &m.messageId,   &m.reason,  &m.raw};
    for (int c = 0; c < 7; ++c) *columns[c] = row.ColumnBytes(c + 1);
    *out = std::move(m);
    *found = true;
    return true;
  }

  bool Find(const RegistrationQuery& q, std::vector<RegistrationRow>* rows,
            std::string* error) override {
    rows->clear();
    // Only fixed pieces of SQL; every value is a parameter.
    const std::string key = SearchKey(q.search);
    const bool start = !key.empty() && SearchesAStart(q.search);
    const std::string upper = start ? PrefixEnd(key) : std::string();
    // A whole word walks its terms in id order and stops at the page's
    // end; a start gathers the ids of its terms first.
    std::string sql =
        !key.empty() && !start
            ? "SELECT id, received_utc, channel, product, record_type, outcome, duplicate_of, "
              "sender FROM search_terms t CROSS JOIN registrations r ON r.id = t.registration_id "
              "WHERE t.term = ?1"
            : "SELECT id, received_utc, channel, product, record_type, outcome, duplicate_of, "
              "sender FROM registrations WHERE 1";
    if (start) {
      sql += upper.empty() ? " AND id IN (SELECT registration_id FROM search_terms WHERE "
                             "term >= ?1)"
                           : " AND id IN (SELECT registration_id FROM search_terms WHERE "
                             "term >= ?1 AND term < ?2)";
    }
    if (!q.channel.empty()) sql += " AND channel = ?3";
    if (!q.product.empty()) sql += " AND product = ?4";
    if (!q.recordType.empty()) sql += " AND record_type = ?5";
    if (!q.fromUtc.empty()) sql += " AND received_utc >= ?6";
    if (!q.untilUtc.empty()) sql += " AND received_utc < ?7";
    const bool back = q.after > 0 && q.before <= 0;
    const char* byId = !key.empty() && !start ? "t.registration_id" : "id";
    if (back) {
      sql += std::string(" AND ") + byId + " > ?8 ORDER BY " + byId + " LIMIT ?9";
    } else {
      if (q.before > 0) sql += std::string(" AND ") + byId + " < ?8";
      sql += std::string(" ORDER BY ") + byId + " DESC LIMIT ?9";
    }
    std::lock_guard<std::mutex> lock(ConnectionLock());
    if (!Exec("BEGIN", error)) return false;
    const bool ok = [&] {
      Statement page(db_, sql.c_str());
      if (!page.Ok()) return Fail(sqlite3_errmsg(db_), error);
      if (!key.empty()) page.Blob(1, key);
      if (!upper.empty()) page.Blob(2, upper);
      if (!q.channel.empty()) page.Text(3, q.channel);
      if (!q.product.empty()) page.Blob(4, q.product);
      if (!q.recordType.empty()) page.Blob(5, q.recordType);
      if (!q.fromUtc.empty()) page.Text(6, q.fromUtc);
      if (!q.untilUtc.empty()) page.Text(7, q.untilUtc);
      if (back || q.before > 0) page.Int(8, back ? q.after : q.before);
      page.Int(9, std::clamp(q.limit, 1, 5000));
      for (;;) {
        const int rc = page.Step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
        RegistrationRow row;
        row.id = page.ColumnInt(0);
        row.receivedUtc = page.ColumnBytes(1);
        row.channel = page.ColumnBytes(2);
        row.product = page.ColumnBytes(3);
        row.recordType = page.ColumnBytes(4);
        row.outcome = page.ColumnBytes(5);
        row.duplicateOf = page.ColumnInt(6);
        row.sender = page.ColumnBytes(7);
        rows->push_back(std::move(row));
      }
      if (back) std::reverse(rows->begin(), rows->end());
      Statement contact(db_,
                        "SELECT tag, value FROM records WHERE registration_id = ?1 AND packet = 2 "
                        "AND tag IN (x'464E414D', x'4C4E414D', x'434F4D50', x'43545259', "
                        "x'454D414C') ORDER BY position");
      if (!contact.Ok()) return Fail(sqlite3_errmsg(db_), error);
      for (RegistrationRow& row : *rows) {
        contact.Reset();
        contact.Int(1, row.id);
        std::string first, last;
        for (;;) {
          const int rc = contact.Step();
          if (rc == SQLITE_DONE) break;
          if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
          TakeContact(contact.ColumnBytes(0), contact.ColumnBytes(1), &row, &first, &last);
        }
        row.name = JoinName(first, last);
      }
      return true;
    }();
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
  }

  bool ForEachPage(const std::string& review, bool withValues,
                   const std::function<bool(const StoredPage&)>& visit,
                   std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    if (!Exec("BEGIN", error)) return false;
    const bool ok = VisitPages(0, review, withValues, false, visit, error);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
  }

  bool GetPage(int64_t id, StoredPage* out, bool* found, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    *found = false;
    if (!Exec("BEGIN", error)) return false;
    const bool ok = VisitPages(
        id, "", true, true,
        [&](const StoredPage& p) {
          *out = p;
          *found = true;
          return false;
        },
        error);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
  }

  bool CopiesOf(int64_t id, std::vector<int64_t>* ids, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    ids->clear();
    Statement copies(db_, "SELECT id FROM registrations WHERE duplicate_of = ?1 ORDER BY id");
    if (!copies.Ok()) return Fail(sqlite3_errmsg(db_), error);
    copies.Int(1, id);
    for (;;) {
      const int rc = copies.Step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
      ids->push_back(copies.ColumnInt(0));
    }
  }

  bool ForEachTally(int64_t afterId, const std::function<bool(const TallyRow&)>& visit,
                    std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    Statement rows(db_,
                   "SELECT r.id, r.received_utc, r.channel, r.product, r.record_type, "
                   "r.duplicate_of, (SELECT c.value FROM records c WHERE c.registration_id = r.id "
                   "AND c.packet = 2 AND c.tag = x'43545259' ORDER BY c.position DESC LIMIT 1) "
                   "FROM registrations r WHERE r.id > ?1 ORDER BY r.id");
    if (!rows.Ok()) return Fail(sqlite3_errmsg(db_), error);
    rows.Int(1, afterId);
    for (;;) {
      const int rc = rows.Step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
      TallyRow t;
      t.id = rows.ColumnInt(0);
      t.receivedUtc = rows.ColumnBytes(1);
      t.channel = rows.ColumnBytes(2);
      t.product = rows.ColumnBytes(3);
      t.recordType = rows.ColumnBytes(4);
      t.duplicateOf = rows.ColumnInt(5);
      t.country = rows.ColumnBytes(6);
      if (!visit(t)) return true;
    }
  }

  bool CallCounts(std::vector<CallCount>* counts, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    counts->clear();
    Statement rows(db_, "SELECT day, outcome, calls FROM call_counts ORDER BY day, outcome");
    if (!rows.Ok()) return Fail(sqlite3_errmsg(db_), error);
    for (;;) {
      const int rc = rows.Step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
      counts->push_back({rows.ColumnBytes(0), rows.ColumnBytes(1), rows.ColumnInt(2)});
    }
  }

  bool Get(int64_t id, Registration* out, bool* found, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    *found = false;
    if (!Exec("BEGIN", error)) return false;
    const bool ok = Visit(
        id, true,
        [&](const Registration& r) {
          *out = r;
          *found = true;
          return false;
        },
        error);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
  }

  bool CheckWritable(std::string* why) override;
  bool BackUp(const std::string& file, bool replace, std::string* error) override;

 private:
  // Visits registration `only` (every one when 0).
  bool Visit(int64_t only, bool withRecords, const std::function<bool(const Registration&)>& visit,
             std::string* error) {
    Statement rows(db_, only ? "SELECT id, received_utc, peer, record_type, manufacturer, product, "
                               "reply, reply_script, outcome, channel, sender, message_id, "
                               "duplicate_of, unconfirmed FROM registrations WHERE id = ?1"
                             : "SELECT id, received_utc, peer, record_type, manufacturer, product, "
                               "reply, reply_script, outcome, channel, sender, message_id, "
                               "duplicate_of, unconfirmed FROM registrations ORDER BY id");
    Statement records(db_,
                      "SELECT packet, tag, value FROM records WHERE registration_id = ?1 "
                      "ORDER BY packet, position");
    if (!rows.Ok() || !records.Ok()) return Fail(sqlite3_errmsg(db_), error);
    if (only) rows.Int(1, only);
    for (;;) {
      const int rc = rows.Step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
      Registration r;
      r.id = rows.ColumnInt(0);
      r.receivedUtc = rows.ColumnBytes(1);
      r.peer = rows.ColumnBytes(2);
      r.recordType = rows.ColumnBytes(3);
      r.manufacturer = rows.ColumnBytes(4);
      r.product = rows.ColumnBytes(5);
      r.reply = rows.ColumnBytes(6);
      r.replyScript = rows.ColumnBytes(7);
      r.outcome = rows.ColumnBytes(8);
      r.channel = rows.ColumnBytes(9);
      r.sender = rows.ColumnBytes(10);
      r.messageId = rows.ColumnBytes(11);
      r.duplicateOf = rows.ColumnInt(12);
      r.unconfirmed = rows.ColumnBytes(13);
      if (withRecords) {
        records.Reset();
        records.Int(1, r.id);
        for (;;) {
          const int rrc = records.Step();
          if (rrc == SQLITE_DONE) break;
          if (rrc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
          const int64_t packet = records.ColumnInt(0);
          std::vector<StoredRecord>& list = packet == 0   ? r.typeRecords
                                            : packet == 1 ? r.productRecords
                                                          : r.fields;
          list.push_back({records.ColumnBytes(1), records.ColumnBytes(2)});
        }
      }
      if (!visit(r)) return true;
    }
  }

  // Visits page `only` (every one in state `review`, or every one, when 0).
  bool VisitPages(int64_t only, const std::string& review, bool withValues, bool withImage,
                  const std::function<bool(const StoredPage&)>& visit, std::string* error) {
    std::string sql = withImage ? "SELECT id, received_utc, channel, source, format, image, "
                                : "SELECT id, received_utc, channel, source, format, x'', ";
    sql +=
        "review, doubts, registration_id, reviewer, reviewed_utc FROM paper_reads "
        "WHERE (?1 = 0 OR id = ?1) AND (?2 = '' OR review = ?2) ORDER BY id";
    Statement rows(db_, sql.c_str());
    Statement values(db_,
                     "SELECT tag, value, confidence, certain, doubt, page_column, page_row, "
                     "read_value IS NOT NULL, read_value FROM paper_values WHERE page_id = ?1 "
                     "ORDER BY position");
    if (!rows.Ok() || !values.Ok()) return Fail(sqlite3_errmsg(db_), error);
    rows.Int(1, only);
    rows.Text(2, review);
    for (;;) {
      const int rc = rows.Step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
      StoredPage p;
      p.id = rows.ColumnInt(0);
      std::string* columns[] = {&p.receivedUtc, &p.channel, &p.source, &p.format,
                                &p.image,       &p.review,  &p.doubts};
      for (int c = 0; c < 7; ++c) *columns[c] = rows.ColumnBytes(c + 1);
      p.registrationId = rows.ColumnInt(8);
      p.reviewer = rows.ColumnBytes(9);
      p.reviewedUtc = rows.ColumnBytes(10);
      if (withValues) {
        values.Reset();
        values.Int(1, p.id);
        for (int vrc = values.Step(); vrc != SQLITE_DONE; vrc = values.Step()) {
          if (vrc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
          PageValue v;
          v.tag = values.ColumnBytes(0);
          v.value = values.ColumnBytes(1);
          v.confidence = values.ColumnDouble(2);
          v.certain = values.ColumnInt(3) != 0;
          v.doubt = values.ColumnBytes(4);
          v.column = static_cast<int>(values.ColumnInt(5));
          v.row = static_cast<int>(values.ColumnInt(6));
          v.corrected = values.ColumnInt(7) != 0;
          v.readValue = values.ColumnBytes(8);
          p.values.push_back(std::move(v));
        }
      }
      if (!visit(p)) return true;
    }
  }

  // A page's values in print order (with what the reader read of those a
  // person corrected, when `reviewed`).
  bool WriteValues(int64_t page, const std::vector<PageValue>& list, bool reviewed,
                   std::string* error) {
    Statement value(db_,
                    "INSERT INTO paper_values (page_id, position, tag, value, confidence, certain, "
                    "doubt, page_column, page_row, read_value) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!value.Ok()) return Fail(sqlite3_errmsg(db_), error);
    int64_t position = 0;
    for (const PageValue& v : list) {
      value.Reset();
      value.Int(1, page);
      value.Int(2, ++position);
      value.Blob(3, v.tag);
      value.Blob(4, v.value);
      value.Double(5, v.confidence);
      value.Int(6, v.certain ? 1 : 0);
      value.Blob(7, v.doubt);
      value.Int(8, v.column);
      value.Int(9, v.row);
      if (reviewed && v.corrected) value.Blob(10, v.readValue);
      if (value.Step() != SQLITE_DONE) return Fail(sqlite3_errmsg(db_), error);
    }
    return true;
  }

  // Gives the registrations of a store of schema `version` what later
  // schemas keep of each (their duplicate keys, their search terms), a
  // few at a time, inside the transaction that brings the schema up to
  // date.
  bool BringEarlierRegistrationsUp(int version, std::string* error) {
    Statement next(db_, "SELECT id FROM registrations WHERE id > ?1 ORDER BY id LIMIT 256");
    Statement update(db_, "UPDATE registrations SET duplicate_key = ?1 WHERE id = ?2");
    if (!next.Ok() || !update.Ok()) return Fail(sqlite3_errmsg(db_), error);
    for (int64_t after = 0;;) {
      std::vector<int64_t> ids;
      next.Reset();
      next.Int(1, after);
      for (int rc = next.Step(); rc != SQLITE_DONE; rc = next.Step()) {
        if (rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), error);
        ids.push_back(next.ColumnInt(0));
      }
      if (ids.empty()) return true;
      for (const int64_t id : ids) {
        std::string key;
        Registration earlier;
        const bool read = Visit(
            id, true,
            [&](const Registration& r) {
              key = DuplicateKey(r);
              earlier = r;
              return false;
            },
            error);
        if (!read) return false;
        if (version < kSearchedVersion && !InsertTerms(id, earlier, error)) return false;
        if (version >= kKeyedVersion) continue;
        update.Reset();
        if (!key.empty()) update.Blob(1, key);
        update.Int(2, id);
        if (update.Step() != SQLITE_DONE) return Fail(sqlite3_errmsg(db_), error);
      }
      after = ids.back();
    }
  }

  bool Exec(const char* sql, std::string* error) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return Fail(sqlite3_errmsg(db_), error);
  }
  static bool Fail(const std::string& why, std::string* error) {
    if (error) *error = why;
    return false;
  }
  bool Abandon(const std::string& why, std::string* error) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fail(why, error);
  }
  int64_t FailId(std::string* error) {
    Fail(sqlite3_errmsg(db_), error);
    return 0;
  }
  // The statement in *slot, prepared on first use and kept.
  bool Prepared(std::unique_ptr<Statement>* slot, const char* sql, std::string* error) {
    if (*slot) return true;
    auto made = std::make_unique<Statement>(db_, sql);
    if (!made->Ok()) return Fail(sqlite3_errmsg(db_), error);
    *slot = std::move(made);
    return true;
  }

  sqlite3* db_;
  std::string path_;
  int unreadable_ = SQLITE_OK;
  std::unique_ptr<Statement> insert_, record_, update_, byMessage_, firstCopy_, aside_, term_, call_;
};

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

std::string Errno() {
  return std::strerror(errno);
}

// The folder of a file path ("." for a name alone).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An SQLite URI for a reading connection to `path`: the bytes that would
// start its query or fragment, and the percent sign, escaped.
std::string ReadingUri(const std::string& path, bool immutable) {
  std::string uri = path.front() == '/' ? "file://" : "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

// Opens the SQLite connection; nullptr with SQLite's reason.
sqlite3* OpenConnection(const std::string& name, int flags, std::string* why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// A reading connection (velko-tool): opened read-only, so nothing of the
// file or beside it is created, converted or changed. A store in WAL mode
// needs its -shm file beside it; in a folder the reader cannot write, and
// with no write-ahead log there to miss, the file is read as it stands.
std::unique_ptr<RegistrationStore> OpenForReading(const std::string& path, std::string* error) {
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  std::string why;
  for (const bool immutable : {false, true}) {
    sqlite3* db = OpenConnection(ReadingUri(path, immutable), flags, &why);
    if (!db) break;
    auto store = std::make_unique<SqliteStore>(db, path);
    if (store->PrepareToRead(&why)) return store;
    const int rc = store->Unreadable() & 0xFF;
    struct stat wal {};
    const bool walInUse = ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    if (immutable || walInUse || (rc != SQLITE_READONLY && rc != SQLITE_CANTOPEN)) break;
  }
  if (error) *error = "cannot use the store " + path + ": " + why;
  return nullptr;
}

// A connection that writes (the service's). A missing store file is made
// here, mode 0600 whatever the umask (its -wal and -shm files take the same
// mode), and a store that cannot be written is refused before any call is
// taken.
std::unique_ptr<RegistrationStore> OpenForWriting(const std::string& path, StoreOpen mode,
                                                  bool exists, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot use the store " + path + ": " + why;
    return nullptr;
  };
  const std::string folder = FolderOf(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return fail("its folder " + folder + " cannot be written (" + Errno() +
                "), and the store keeps its write-ahead log there");
  }
  if (!exists) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      if (error) *error = "cannot make the store " + path + ": " + Errno();
      return nullptr;
    }
    // Another service starting on the same store may have made it first.
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
  }
  std::string why;
  sqlite3* db = OpenConnection(path, SQLITE_OPEN_READWRITE, &why);
  if (!db) return fail(why);
  auto store = std::make_unique<SqliteStore>(db, path);
  // SQLite falls back to reading alone when the file cannot be written.
  if (sqlite3_db_readonly(db, "main") == 1) {
    const std::string reason = ::access(path.c_str(), W_OK) != 0 ? Errno() : "read-only";
    return fail("the file cannot be written (" + reason + ")");
  }
  if (!store->PrepareToWrite(mode, &why)) return fail(why);
  return store;
}

bool SqliteStore::CheckWritable(std::string* why) {
  std::lock_guard<std::mutex> lock(ConnectionLock());
  if (sqlite3_db_readonly(db_, "main") != 0) return Fail("the store is open to read only", why);
  for (const std::string& place : {path_, FolderOf(path_)}) {
    if (::access(place.c_str(), W_OK) != 0)
      return Fail(place + " cannot be written: " + Errno(), why);
  }
  // The write lock, at once or after a moment: another process holding it
  // is writing, which is no fault of the store.
  sqlite3_busy_timeout(db_, 1000);
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db_, 10000);
  if (rc == SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
  }
  if ((rc & 0xFF) == SQLITE_BUSY) return true;
  return Fail(std::string("it cannot take a write: ") + sqlite3_errmsg(db_), why);
}

// The copy goes into a new file beside the target, which is renamed into
// place only once it is complete and on disk.
bool SqliteStore::BackUp(const std::string& file, bool replace, std::string* error) {
  auto fail = [&](const std::string& why) {
    return Fail("cannot back up to " + file + ": " + why, error);
  };
  struct stat target {};
  if (::lstat(file.c_str(), &target) == 0) {
    if (S_ISLNK(target.st_mode)) return fail("it is a symbolic link: name the file itself");
    if (!S_ISREG(target.st_mode)) return fail("it is not a regular file");
    struct stat store {};
    if (::stat(path_.c_str(), &store) == 0 && store.st_dev == target.st_dev &&
        store.st_ino == target.st_ino) {
      return fail("it is the store itself");
    }
    if (!replace) return fail("it exists (--force replaces it)");
  } else if (errno != ENOENT) {
    return fail(Errno());
  }
  std::string partial = file + ".partial-XXXXXX";
  const int fd = ::mkostemp(partial.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return fail("cannot make a file beside it: " + Errno());
  ::close(fd);
  auto abandon = [&](const std::string& why) {
    ::unlink(partial.c_str());
    return fail(why);
  };
  std::string why;
  sqlite3* copy = OpenConnection(partial, SQLITE_OPEN_READWRITE, &why);
  if (!copy) return abandon(why);
  {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
    if (!backup) {
      why = sqlite3_errmsg(copy);
      sqlite3_close(copy);
      return abandon(why);
    }
    // All pages in one step: one read transaction, so the copy is the
    // store as of one moment while the service's writes go on beside it.
    int rc = sqlite3_backup_step(backup, -1);
    for (int waited = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited < 10000;
         waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      rc = sqlite3_backup_step(backup, -1);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
      why = rc != SQLITE_DONE ? sqlite3_errstr(rc) : sqlite3_errmsg(copy);
      sqlite3_close(copy);
      return abandon(why);
    }
  }
  // One file of its own, without a write-ahead log beside it, and whole.
  std::string check;
  {
    Statement journal(copy, "PRAGMA journal_mode=DELETE");
    Statement quick(copy, "PRAGMA quick_check");
    if (journal.Ok()) journal.Step();
    if (quick.Ok() && quick.Step() == SQLITE_ROW) check = quick.ColumnBytes(0);
  }
  sqlite3_close(copy);
  if (check != "ok") return abandon("the copy does not read back whole (" + check + ")");
  const int written = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = written >= 0 && ::fsync(written) == 0;
  if (written >= 0) ::close(written);
  if (!synced) return abandon("cannot put the copy on disk: " + Errno());
  if (::rename(partial.c_str(), file.c_str()) != 0) return abandon(Errno());
  const int folder = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

std::unique_ptr<RegistrationStore> OpenSqliteStore(const std::string& path, StoreOpen mode,
                                                   std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  // The path itself, never what a link at it points to: a link would put
  // the store (and its -wal and -shm) wherever it leads, made there if it
  // dangles.
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail("cannot look at the store " + path + ": " + Errno());
  if (exists && S_ISLNK(st.st_mode)) {
    return fail(path + " is a symbolic link: name the store's file itself, not a link to it");
  }
  if (exists && !S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  if (mode != StoreOpen::kCreate && !exists) return fail("no store at " + path);
  if (mode == StoreOpen::kRead) return OpenForReading(path, error);
  return OpenForWriting(path, mode, exists, error);
}

}  // namespace

RegistrationStore::~RegistrationStore() = default;

namespace engine {

// The first bytes after every text that starts with `prefix`: the prefix
// with its last byte one up (trailing 0xFF bytes dropped first); empty
// when there is no such bound.
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

// One of the contact records a page shows, into its row.
void TakeContact(const std::string& tag, std::string value, RegistrationRow* row,
                 std::string* first, std::string* last) {
  if (tag == "FNAM") *first = std::move(value);
  if (tag == "LNAM") *last = std::move(value);
  if (tag == "COMP") row->company = std::move(value);
  if (tag == "CTRY") row->country = std::move(value);
  if (tag == "EMAL") row->email = std::move(value);
}

std::string JoinName(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  return last.empty() ? first : first + " " + last;
}

BatchedStore::BatchedStore() = default;

BatchedStore::~BatchedStore() {
  StopWriter();
}

void BatchedStore::StopWriter() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    stopping_ = true;
  }
  queued_.notify_all();
  if (writer_.joinable()) writer_.join();
}

int64_t BatchedStore::Add(const Registration& registration, std::string* error, Added* added) {
  Write write;
  write.registration = &registration;
  write.key = DuplicateKey(registration);
  if (!write.key.empty())
    write.windowStart = DuplicateWindowStart(registration.receivedUtc, DuplicateWindowDays());
  if (!Hand(&write)) {
    if (error) *error = "the store is closing";
    return 0;
  }
  if (!write.ok && error) *error = write.error;
  if (write.ok && added) *added = write.added;
  return write.ok ? write.newId : 0;
}

int64_t BatchedStore::KeepAside(const KeptAside& message, std::string* error) {
  Write write;
  write.aside = &message;
  if (!Hand(&write)) {
    if (error) *error = "the store is closing";
    return 0;
  }
  if (!write.ok && error) *error = write.error;
  return write.ok ? write.newId : 0;
}

bool BatchedStore::CountCall(const std::string& day, const std::string& outcome,
                             std::string* error) {
  Write write;
  write.countDay = &day;
  write.outcome = &outcome;
  if (!Hand(&write)) {
    if (error) *error = "the store is closing";
    return false;
  }
  if (!write.ok && error) *error = write.error;
  return write.ok;
}

bool BatchedStore::SetOutcome(int64_t id, const std::string& outcome, std::string* error) {
  Write write;
  write.id = id;
  write.outcome = &outcome;
  if (!Hand(&write)) {
    if (error) *error = "the store is closing";
    return false;
  }
  if (!write.ok && error) *error = write.error;
  return write.ok;
}

// Queues the write and waits until the writer has applied it.
bool BatchedStore::Hand(Write* write) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (stopping_) return false;
    if (!writerStarted_) {
      writer_ = std::thread([this] { WriterLoop(); });
      writerStarted_ = true;
    }
    queue_.push_back(write);
  }
  queued_.notify_one();
  write->done.acquire();
  return true;
}

void BatchedStore::WriterLoop() {
  std::vector<Write*> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and every write handed over is done
      while (!queue_.empty() && batch.size() < kLargestBatch) {
        batch.push_back(queue_.front());
        queue_.pop_front();
      }
    }
    {
      std::lock_guard<std::mutex> lock(ConnectionLock());
      if (batch.size() == 1 || !ApplyTogether(batch)) {
        for (Write* w : batch) ApplyAlone(w);
      }
    }
    for (Write* w : batch) w->done.release();
    batch.clear();
  }
}

bool BatchedStore::ApplyOne(Write* w) {
  w->error.clear();
  if (w->registration) {
    w->newId = Insert(*w, &w->added, &w->error);
    return w->newId != 0;
  }
  if (w->aside) {
    w->newId = InsertAside(*w->aside, &w->error);
    return w->newId != 0;
  }
  if (w->countDay) return AddCall(*w->countDay, *w->outcome, &w->error);
  return UpdateOutcome(w->id, *w->outcome, &w->error);
}

bool BatchedStore::ApplyTogether(const std::vector<Write*>& batch) {
  std::string error;
  if (!Begin(&error)) return false;
  for (Write* w : batch) {
    if (!ApplyOne(w)) {
      Rollback();
      return false;
    }
  }
  if (!Commit(&error)) {
    Rollback();
    return false;
  }
  for (Write* w : batch) w->ok = true;
  return true;
}

void BatchedStore::ApplyAlone(Write* w) {
  w->ok = false;
  w->newId = 0;
  if (!Begin(&w->error)) return;
  if (!ApplyOne(w)) {
    Rollback();
    w->newId = 0;
    return;
  }
  if (!Commit(&w->error)) {
    Rollback();
    w->newId = 0;
    return;
  }
  w->ok = true;
}

int64_t BatchedStore::InsertRegistration(const Registration& registration, Added* added,
                                         std::string* error) {
  Write write;
  write.registration = &registration;
  write.key = DuplicateKey(registration);
  if (!write.key.empty())
    write.windowStart = DuplicateWindowStart(registration.receivedUtc, DuplicateWindowDays());
  Added made;
  const int64_t id = Insert(write, &made, error);
  if (added) *added = made;
  return id;
}

int64_t BatchedStore::AddPage(const StoredPage& page, const Registration* registration, Added* added,
                              int64_t* registrationIdOut, std::string* error) {
  std::lock_guard<std::mutex> lock(ConnectionLock());
  if (!Begin(error)) return 0;
  int64_t registrationId = 0;
  if (registration) {
    registrationId = InsertRegistration(*registration, added, error);
    if (registrationId == 0) {
      Rollback();
      return 0;
    }
  }
  const int64_t id = InsertPage(page, registrationId, error);
  if (id == 0 || !Commit(error)) {
    Rollback();
    return 0;
  }
  if (registrationIdOut) *registrationIdOut = registrationId;
  return id;
}

int64_t BatchedStore::CloseReview(int64_t id, const std::string& reviewer,
                                  const std::string& reviewedUtc,
                                  const std::vector<PageValue>& values,
                                  const Registration& registration, Added* added,
                                  std::string* error) {
  std::lock_guard<std::mutex> lock(ConnectionLock());
  if (!Begin(error)) return 0;
  auto fail = [&](const std::string& why) -> int64_t {
    Rollback();
    if (error && !why.empty()) *error = why;
    return 0;
  };
  std::string review;
  bool found = false;
  if (!PageReview(id, &review, &found, error)) return fail("");
  if (!found) return fail("there is no page " + std::to_string(id));
  if (review != kPageNeedsReview)
    return fail("page " + std::to_string(id) + " is not under review (" + review + ")");
  const int64_t registrationId = InsertRegistration(registration, added, error);
  if (registrationId == 0) return fail("");
  if (!ReviewedPage(id, reviewer, reviewedUtc, values, registrationId, error) ||
      !Commit(error)) {
    return fail("");
  }
  return registrationId;
}

}  // namespace engine

std::string DuplicateKey(const Registration& r) {
  auto last = [](const std::vector<StoredRecord>& records,
                 std::string_view tag) -> const std::string* {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->tag == tag) return &it->value;
    }
    return nullptr;
  };
  // Each tag with the length of its value and the value, so that no two
  // different sets of values make the same bytes.
  std::string key;
  bool contact = false;
  auto add = [&](std::string_view tag, bool isContact) {
    const std::string* value = last(r.productRecords, tag);
    if (!value) value = last(r.fields, tag);
    const std::string empty;
    if (!value) value = &empty;
    if (isContact && !value->empty()) contact = true;
    key += tag;
    key += std::to_string(value->size());
    key += ':';
    key += *value;
  };
  for (const char* tag : velko::product::kProductSerialTags) add(tag, false);
  for (const char* tag : velko::product::kContactTags) add(tag, true);
  return contact ? key : std::string();
}

std::string DuplicateWindowStart(const std::string& receivedUtc, int days) {
  std::tm tm{};
  const char* end = strptime(receivedUtc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end || receivedUtc.size() != 20) return {};
  const std::time_t start = timegm(&tm) - std::time_t{days} * 86400;
  std::tm utc{};
  if (!gmtime_r(&start, &utc)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int CurrentSchemaVersion() {
  return kSchemaVersion;
}

bool IsPostgresStoreAddress(const std::string& address) {
  return engine::IsPostgresAddress(address);
}

bool StoreAddressHasPassword(const std::string& address) {
  return engine::AddressHasPassword(address);
}

std::string DefaultStoreAddress() {
  // Without a home there is no data folder, and no store at the root of the
  // file system instead.
  const std::string data = velko::shell::DataHome();
  return data.empty() ? std::string() : data + "/Ravencroft/registrations.sqlite";
}

std::unique_ptr<RegistrationStore> OpenStore(const std::string& address, StoreOpen mode,
                                             std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  std::string path = address;
  if (engine::IsPostgresAddress(address)) return engine::OpenPostgresStore(address, mode, error);
  if (StartsWith(address, "sqlite:")) {
    path = address.substr(7);
    if (StartsWith(path, "//")) path = path.substr(2);
  } else if (address.find("://") != std::string::npos) {
    return fail(
        "unknown kind of store address (an SQLite file path, sqlite:PATH or postgresql://...)");
  }
  if (path.empty()) return fail("the store address names no file");
  // A database address mistyped as a file name must not become one.
  if (engine::MaskPassword(path) != path) {
    return fail("the store address " + engine::MaskPassword(path) +
                " holds a password, and is no PostgreSQL address: a file of that name is not "
                "made");
  }
  return OpenSqliteStore(path, mode, error);
}

}  // namespace velko::service

namespace velko::service {

bool SearchesAStart(const std::string& text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end != std::string::npos && text[end] == '*';
}

std::string SearchKey(const std::string& text) {
  std::string key;
  std::string bare = text;
  while (!bare.empty() && (bare.back() == ' ' || bare.back() == '*')) bare.pop_back();
  for (char c : bare) {
    if (key.size() >= kLongestSearchTerm) break;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::size_t start = key.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  key.erase(0, start);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

std::vector<std::string> SearchTerms(const Registration& r) {
  auto field = [&](std::string_view tag) {
    std::string value;
    for (const StoredRecord& rec : r.fields) {
      if (rec.tag == tag) value = rec.value;
    }
    return value;
  };
  std::vector<std::string> terms;
  auto add = [&](const std::string& text) {
    const std::string key = SearchKey(text);
    if (!key.empty() && std::find(terms.begin(), terms.end(), key) == terms.end())
      terms.push_back(key);
  };
  // A name or company by each of its words and whole.
  auto words = [&](const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t end = text.find_first_of(" \t,.;:/()&-", i);
      add(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
      if (end == std::string::npos) break;
      i = end + 1;
    }
    add(text);
  };
  const std::string first = field("FNAM"), last = field("LNAM");
  words(first);
  words(last);
  add(engine::JoinName(first, last));
  words(field("COMP"));
  add(field("EMAL"));
  add(r.sender);
  add(r.product);
  add(field("PCOD"));
  return terms;
}

}  // namespace velko::service
