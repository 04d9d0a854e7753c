// The PostgreSQL engine of the store of registrations: the same two tables
// as the SQLite file (bytes kept as bytea), a schema version in a table of
// its own, one connection per store. Many service processes may share one
// database: ids come from the database, the schema is brought up to date
// under an advisory lock, and each process's writer commits its batches on
// its own connection.
//
// Every value from a caller travels as a parameter of a prepared
// statement, never inside the SQL text. The address is libpq's
// (postgresql://USER@HOST:PORT/DATABASE?..., or its keyword form "host=...
// dbname=..."); a password belongs in a
// password file (libpq's passfile, mode 0600) or in the deployment's
// settings file, and never appears in what Describe() or an error says.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/ByteOrder.h"
#include "service/store/StoreEngine.h"

using namespace velko::formats;

namespace velko::service::engine {
namespace {

// Each step brings the schema from the version before it to its own; the
// same versions as the SQLite engine's.
const char* const kMigrations[] = {
    // 1: registrations and their records.
    "CREATE TABLE registrations ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  received_utc TEXT NOT NULL,"
    "  peer TEXT NOT NULL,"
    "  record_type BYTEA NOT NULL,"
    "  manufacturer BYTEA NOT NULL,"
    "  product BYTEA NOT NULL,"
    "  reply BYTEA NOT NULL,"
    "  reply_script TEXT NOT NULL,"
    "  outcome TEXT NOT NULL);"
    "CREATE TABLE records ("
    "  registration_id BIGINT NOT NULL REFERENCES registrations(id) ON DELETE CASCADE,"
    "  packet INTEGER NOT NULL,"    // 0 record type, 1 product information, 2 fields
    "  position INTEGER NOT NULL,"  // from 1, in the order received
    "  tag BYTEA NOT NULL,"
    "  value BYTEA NOT NULL,"
    "  PRIMARY KEY (registration_id, packet, position));",
    // 2: the channel, a mail's sender and message id, the link of a copy
    // to its first registration, and the messages kept aside. A call has
    // no message id and a registration naming no contact no duplicate
    // key: NULL, which no other value equals.
    "ALTER TABLE registrations ADD COLUMN channel TEXT NOT NULL DEFAULT 'modem';"
    "ALTER TABLE registrations ADD COLUMN sender BYTEA NOT NULL DEFAULT ''::bytea;"
    "ALTER TABLE registrations ADD COLUMN message_id BYTEA;"
    "ALTER TABLE registrations ADD COLUMN duplicate_key BYTEA;"
    "ALTER TABLE registrations ADD COLUMN duplicate_of BIGINT REFERENCES registrations(id);"
    "CREATE UNIQUE INDEX registrations_message_id ON registrations(message_id);"
    "CREATE INDEX registrations_duplicate_key ON registrations(duplicate_key, id);"
    "CREATE TABLE kept_aside ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  received_utc TEXT NOT NULL,"
    "  channel TEXT NOT NULL,"
    "  source BYTEA NOT NULL,"
    "  sender BYTEA NOT NULL,"
    "  message_id BYTEA NOT NULL,"
    "  reason BYTEA NOT NULL,"
    "  raw BYTEA NOT NULL);",
    // 3: what the console reads fast: the words a registration is found
    // by, indexes for its filters and for the copies of a registration,
    // and the service's count of calls by day and outcome.
    "CREATE TABLE search_terms ("
    "  term BYTEA NOT NULL,"
    "  registration_id BIGINT NOT NULL REFERENCES registrations(id) ON DELETE CASCADE,"
    "  PRIMARY KEY (term, registration_id));"
    "CREATE INDEX search_terms_registration ON search_terms(registration_id);"
    "CREATE INDEX registrations_received ON registrations(received_utc);"
    "CREATE INDEX registrations_channel ON registrations(channel, id);"
    "CREATE INDEX registrations_product ON registrations(product, id);"
    "CREATE INDEX registrations_record_type ON registrations(record_type, id);"
    "CREATE INDEX registrations_duplicate_of ON registrations(duplicate_of);"
    "CREATE TABLE call_counts ("
    "  day TEXT NOT NULL,"
    "  outcome TEXT NOT NULL,"
    "  calls BIGINT NOT NULL,"
    "  PRIMARY KEY (day, outcome));",
    // 4: the mark of a registration kept on one valid copy: what, and why
    // ('' for one confirmed).
    "ALTER TABLE registrations ADD COLUMN unconfirmed TEXT NOT NULL DEFAULT '';",
    // 5: fax-back and mail-back pages: the image as it came, each value
    // with its confidence and verdict, the review state, and who corrected
    // what.
    "CREATE TABLE paper_reads ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  received_utc TEXT NOT NULL,"
    "  channel TEXT NOT NULL,"
    "  source BYTEA NOT NULL,"
    "  format TEXT NOT NULL,"
    "  image BYTEA NOT NULL,"
    "  review TEXT NOT NULL,"
    "  doubts BYTEA NOT NULL,"
    "  registration_id BIGINT REFERENCES registrations(id),"
    "  reviewer BYTEA NOT NULL DEFAULT ''::bytea,"
    "  reviewed_utc TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX paper_reads_review ON paper_reads(review, id);"
    "CREATE TABLE paper_values ("
    "  page_id BIGINT NOT NULL REFERENCES paper_reads(id) ON DELETE CASCADE,"
    "  position INTEGER NOT NULL,"  // from 1, in print order
    "  tag BYTEA NOT NULL,"
    "  value BYTEA NOT NULL,"
    "  confidence DOUBLE PRECISION NOT NULL,"
    "  certain BOOLEAN NOT NULL,"
    "  doubt BYTEA NOT NULL,"
    "  page_column INTEGER NOT NULL,"
    "  page_row INTEGER NOT NULL,"
    "  read_value BYTEA,"  // what the reader read, when a person corrected it
    "  PRIMARY KEY (page_id, position));",
};
// The first version whose registrations carry their duplicate key.
constexpr int kKeyedVersion = 2;
// The first version whose registrations have their search terms.
constexpr int kSearchedVersion = 3;
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// Any number: every service sharing a database takes this lock while it
// looks at the schema, so two that start together do not both create it.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7301730173)";

constexpr unsigned kTextOid = 25;
constexpr unsigned kByteaOid = 17;
constexpr unsigned kInt4ArrayOid = 1007;
constexpr unsigned kByteaArrayOid = 1001;
constexpr unsigned kInt4Oid = 23;
// A pipelined batch reads its results after this many statements.
constexpr std::size_t kPipelineChunk = 64;

// A message id stored before stores nothing and gives that registration;
// otherwise the registration is linked to the earliest first copy of its
// duplicate key within the window ($17 the window's start).
const char* const kAddSql =
    "WITH prior AS (SELECT id FROM registrations WHERE message_id = $15), "
    "first AS (SELECT min(id) AS id FROM registrations WHERE duplicate_key = $16 "
    "AND duplicate_of IS NULL AND received_utc >= $17), "
    "r AS (INSERT INTO registrations (received_utc, peer, record_type, manufacturer, "
    "product, reply, reply_script, outcome, channel, sender, message_id, duplicate_key, "
    "duplicate_of, unconfirmed) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $13, $14, $15, $16, "
    "(SELECT id FROM first), $18 WHERE NOT EXISTS (SELECT 1 FROM prior) "
    "RETURNING id, duplicate_of), "
    "x AS (INSERT INTO records (registration_id, packet, position, tag, value) "
    "SELECT r.id, t.packet, t.position, t.tag, t.value FROM r, "
    "unnest($9::int4[], $10::int4[], $11::bytea[], $12::bytea[]) AS t(packet, position, tag, "
    "value)), "
    "y AS (INSERT INTO search_terms (term, registration_id) "
    "SELECT DISTINCT t.term, r.id FROM r, unnest($19::bytea[]) AS t(term)) "
    "SELECT id, duplicate_of, false FROM r UNION ALL SELECT id, NULL, true FROM prior";
const char* const kCallSql =
    "INSERT INTO call_counts (day, outcome, calls) VALUES ($1, $2, 1) "
    "ON CONFLICT (day, outcome) DO UPDATE SET calls = call_counts.calls + 1";
const char* const kTallySql =
    "SELECT r.id, r.received_utc, r.channel, r.product, r.record_type, r.duplicate_of, "
    "(SELECT c.value FROM records c WHERE c.registration_id = r.id AND c.packet = 2 "
    "AND c.tag = '\\x43545259'::bytea ORDER BY c.position DESC LIMIT 1) "
    "FROM registrations r WHERE r.id > $1::bigint ORDER BY r.id";
const char* const kContactSql =
    "SELECT registration_id, tag, value FROM records WHERE registration_id = ANY($1::bigint[]) "
    "AND packet = 2 AND tag IN ('\\x464e414d'::bytea, '\\x4c4e414d'::bytea, "
    "'\\x434f4d50'::bytea, '\\x43545259'::bytea, '\\x454d414c'::bytea) "
    "ORDER BY registration_id, position";
const char* const kAsideSql =
    "INSERT INTO kept_aside (received_utc, channel, source, sender, message_id, reason, raw) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id";
const char* const kKeptAsideSql =
    "SELECT id, received_utc, channel, source, sender, message_id, reason, raw FROM kept_aside "
    "ORDER BY id";
const char* const kKeptAsideBareSql =
    "SELECT id, received_utc, channel, source, sender, message_id, reason, ''::bytea "
    "FROM kept_aside ORDER BY id";
const char* const kOutcomeSql = "UPDATE registrations SET outcome = $1 WHERE id = $2::bigint";
const char* const kRegistrationsSql =
    "SELECT r.id, r.received_utc, r.peer, r.record_type, r.manufacturer, r.product, r.reply, "
    "r.reply_script, r.outcome, NULL::int4, NULL::bytea, NULL::bytea, r.channel, r.sender, "
    "r.message_id, r.duplicate_of, r.unconfirmed FROM registrations r ";
const char* const kRowsSql =
    "SELECT r.id, r.received_utc, r.peer, r.record_type, r.manufacturer, r.product, r.reply, "
    "r.reply_script, r.outcome, c.packet, c.tag, c.value, r.channel, r.sender, r.message_id, "
    "r.duplicate_of, r.unconfirmed FROM registrations r "
    "LEFT JOIN records c ON c.registration_id = r.id ";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// PostgreSQL's binary forms are big-endian, as the wire is.
void PutInt32(std::string* out, uint32_t v) {
  AppendBig32(*out, v);
}

uint32_t GetInt32(const char* p) {
  return ReadBig32(p);
}

// A one-dimensional array in PostgreSQL's binary form: the number of
// dimensions, a flags word, the element type, the length and lower bound
// of the dimension, then each element as its length and its bytes.
class BinaryArray {
 public:
  explicit BinaryArray(unsigned elementOid) : oid_(elementOid) {}
  void Add(const std::string& bytes) {
    PutInt32(&elements_, static_cast<uint32_t>(bytes.size()));
    elements_ += bytes;
    ++count_;
  }
  void AddInt(int32_t v) {
    PutInt32(&elements_, 4);
    PutInt32(&elements_, static_cast<uint32_t>(v));
    ++count_;
  }
  std::string Bytes() const {
    std::string out;
    PutInt32(&out, count_ ? 1 : 0);
    PutInt32(&out, 0);
    PutInt32(&out, oid_);
    if (count_) {
      PutInt32(&out, count_);
      PutInt32(&out, 1);
    }
    return out + elements_;
  }

 private:
  unsigned oid_;
  uint32_t count_ = 0;
  std::string elements_;
};

std::string Trimmed(const char* message) {
  std::string m = message ? message : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m.empty() ? "the database gave no reason" : m;
}

void IgnoreNotice(void*, const char*) {}

// Find's query: only fixed pieces of SQL; every value is a parameter,
// numbered in the order they are added. `back` when the page is walked
// up from `after` (its rows come oldest first).
struct FindSql {
  std::string sql;
  std::vector<std::string> values;
  std::vector<int> formats;
  bool back = false;
};

FindSql FindQuery(const RegistrationQuery& q) {
  FindSql find;
  auto param = [&find](const std::string& value, bool binary, const char* cast) {
    find.values.push_back(value);
    find.formats.push_back(binary ? 1 : 0);
    return "$" + std::to_string(find.values.size()) + cast;
  };
  const std::string key = SearchKey(q.search);
  const bool start = !key.empty() && SearchesAStart(q.search);
  // A whole word walks its terms in id order and stops at the page's
  // end; a start gathers the ids of its terms first.
  std::string& sql = find.sql;
  sql =
      "SELECT id, received_utc, channel, product, record_type, outcome, duplicate_of, sender "
      "FROM registrations WHERE true";
  if (!key.empty() && !start) {
    sql =
        "SELECT r.id, received_utc, channel, product, record_type, outcome, duplicate_of, "
        "sender FROM search_terms t JOIN registrations r ON r.id = t.registration_id "
        "WHERE t.term = " +
        param(key, true, "::bytea");
  }
  if (start) {
    const std::string upper = PrefixEnd(key);
    sql += " AND id IN (SELECT registration_id FROM search_terms WHERE term >= " +
           param(key, true, "::bytea");
    if (!upper.empty()) sql += " AND term < " + param(upper, true, "::bytea");
    sql += ")";
  }
  if (!q.channel.empty()) sql += " AND channel = " + param(q.channel, false, "::text");
  if (!q.product.empty()) sql += " AND product = " + param(q.product, true, "::bytea");
  if (!q.recordType.empty()) sql += " AND record_type = " + param(q.recordType, true, "::bytea");
  if (!q.fromUtc.empty()) sql += " AND received_utc >= " + param(q.fromUtc, false, "::text");
  if (!q.untilUtc.empty()) sql += " AND received_utc < " + param(q.untilUtc, false, "::text");
  find.back = q.after > 0 && q.before <= 0;
  // Days on both sides: the rows of the range, found by their index and
  // sorted, rather than the newest ones walked back to the range (a page
  // a year back would pass every row since).
  const bool days = !q.fromUtc.empty() && !q.untilUtc.empty();
  const std::string byId = !key.empty() && !start ? "t.registration_id" : "id";
  const std::string sortBy = days ? byId + " + 0" : byId;
  if (find.back) {
    sql += " AND " + byId + " > " + param(std::to_string(q.after), false, "::bigint") +
           " ORDER BY " + sortBy;
  } else {
    if (q.before > 0)
      sql += " AND " + byId + " < " + param(std::to_string(q.before), false, "::bigint");
    sql += " ORDER BY " + sortBy + " DESC";
  }
  sql += " LIMIT " + param(std::to_string(std::clamp(q.limit, 1, 5000)), false, "::int");
  return find;
}
// The parameters of one statement: texts in text form, bytes in binary.
class Parameters {
 public:
  Parameters& Text(std::string v) { return Add(std::move(v), 0); }
  Parameters& Bytes(std::string v) { return Add(std::move(v), 1); }
  Parameters& Null() {
    held_.emplace_back();
    formats_.push_back(0);
    null_.push_back(true);
    return *this;
  }
  int Count() const { return static_cast<int>(held_.size()); }
  // Valid until the parameters change.
  const char* const* Values() {
    values_.clear();
    lengths_.clear();
    for (std::size_t i = 0; i < held_.size(); ++i) {
      values_.push_back(null_[i] ? nullptr : held_[i].c_str());
      lengths_.push_back(static_cast<int>(held_[i].size()));
    }
    return values_.data();
  }
  const int* Lengths() const { return lengths_.data(); }
  const int* Formats() const { return formats_.data(); }

 private:
  Parameters& Add(std::string v, int format) {
    held_.push_back(std::move(v));
    formats_.push_back(format);
    null_.push_back(false);
    return *this;
  }
  std::vector<std::string> held_;
  std::vector<int> formats_;
  std::vector<bool> null_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
};

class PostgresStore : public BatchedStore {
 public:
  explicit PostgresStore(PGconn* conn) : conn_(conn) {
    PQsetNoticeProcessor(conn_, &IgnoreNotice, nullptr);
    const char* host = PQhost(conn_);
    const char* port = PQport(conn_);
    const char* user = PQuser(conn_);
    const char* db = PQdb(conn_);
    std::string where = std::string(user ? user : "") + "@" + (host ? host : "");
    if (port && *port) where += ":" + std::string(port);
    describe_ = "PostgreSQL " + where + "/" + (db ? db : "");
  }
  ~PostgresStore() override {
    StopWriter();
    PQfinish(conn_);
  }

  std::string Describe() const override { return describe_; }

  // Sets the session up and brings the schema to this version (or, for a
  // store that must exist, checks that it does).
  bool Prepare(StoreOpen mode, std::string* error) {
    // A registration reported stored is on disk before its reply goes out:
    // a server that commits without waiting for its log is overruled for
    // this connection.
    if (Value("SHOW synchronous_commit") == "off" &&
        !Command("SET synchronous_commit TO on", error)) {
      return false;
    }
    // The tools only read: their connection cannot change the database.
    if (mode == StoreOpen::kRead && !Command("SET default_transaction_read_only TO on", error)) {
      return false;
    }
    if (!Command("BEGIN", error)) return false;
    if (!Command(kSchemaLock, error)) return Abandon(error);
    const std::string versionTable = Value("SELECT to_regclass('velko_schema') IS NOT NULL");
    int version = 0;
    if (versionTable == "t") {
      const std::string v = Value("SELECT max(version) FROM velko_schema");
      version = std::atoi(v.c_str());
    } else if (versionTable != "f") {
      return Abandon(error, "cannot read the database: " + Trimmed(PQerrorMessage(conn_)));
    } else if (Value("SELECT to_regclass('registrations') IS NOT NULL OR "
                     "to_regclass('records') IS NOT NULL") != "f") {
      return Abandon(error,
                     "the database holds tables named registrations or records that are not a "
                     "store of registrations");
    }
    if (version > kSchemaVersion) {
      return Abandon(error, "the store was made by a newer service (schema " +
                                std::to_string(version) + "; this one knows up to " +
                                std::to_string(kSchemaVersion) + ")");
    }
    if (version == 0 && mode != StoreOpen::kCreate) {
      return Abandon(error, "no store of registrations in this database");
    }
    if (version < kSchemaVersion && mode == StoreOpen::kRead) {
      return Abandon(error, "the store has schema " + std::to_string(version) +
                                "; velko-service brings it to schema " +
                                std::to_string(kSchemaVersion) + " when it opens it");
    }
    if (version == 0 && !Command("CREATE TABLE velko_schema (version INTEGER NOT NULL)", error))
      return Abandon(error);
    for (int step = version; step < kSchemaVersion; ++step) {
      std::string why;
      if (!Command(kMigrations[step], &why)) {
        return Abandon(
            error, "cannot bring the schema to version " + std::to_string(step + 1) + ": " + why);
      }
    }
    if (version > 0 && version < kSearchedVersion) {
      std::string why;
      if (!BringEarlierRegistrationsUp(version, &why)) {
        return Abandon(error, "cannot bring the schema to version " +
                                  std::to_string(kSchemaVersion) + ": " + why);
      }
    }
    if (version != kSchemaVersion &&
        !(Command("DELETE FROM velko_schema", error) &&
          Command(
              ("INSERT INTO velko_schema VALUES (" + std::to_string(kSchemaVersion) + ")").c_str(),
              error))) {
      return Abandon(error);
    }
    // A service that could not store a registration would take calls only
    // to fail each one: a read-only server or database, or a user without
    // the rights to write the store, is refused before the first call.
    if (mode != StoreOpen::kRead &&
        Value("SELECT current_setting('transaction_read_only') = 'off' AND "
              "has_table_privilege('registrations', 'INSERT, UPDATE') AND "
              "has_table_privilege('records', 'INSERT') AND "
              "has_table_privilege('kept_aside', 'INSERT') AND "
              "has_table_privilege('search_terms', 'INSERT') AND "
              "has_table_privilege('call_counts', 'INSERT, UPDATE') AND "
              "has_sequence_privilege(pg_get_serial_sequence('registrations', 'id'), 'USAGE') AND "
              "has_sequence_privilege(pg_get_serial_sequence('kept_aside', 'id'), 'USAGE')") !=
            "t") {
      return Abandon(error,
                     "the database does not let this user write the store (a read-only server "
                     "or database, or no right to add to registrations and records)");
    }
    return Commit(error);
  }

  bool ForEach(bool withRecords, const std::function<bool(const Registration&)>& visit,
               std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    return Visit(0, withRecords, visit, error);
  }

  bool CheckWritable(std::string* why) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    if (!Connected(why)) return false;
    if (Value("SELECT current_setting('transaction_read_only') = 'off' AND NOT "
              "pg_is_in_recovery()") != "t") {
      if (why) *why = "the database takes no writes now (read-only, or a standby)";
      return false;
    }
    return true;
  }

  bool BackUp(const std::string&, bool, std::string* error) override {
    if (error)
      *error =
          "a PostgreSQL store is backed up with pg_dump, not here (the maker's guide's page on "
          "backups says how)";
    return false;
  }

  bool ForEachKeptAside(bool withRaw, const std::function<bool(const KeptAside&)>& visit,
                        std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    if (!Connected(error)) return false;
    if (!PQsendQueryParams(conn_, withRaw ? kKeptAsideSql : kKeptAsideBareSql, 0, nullptr, nullptr,
                           nullptr, nullptr, 1)) {
      if (error) *error = Trimmed(PQerrorMessage(conn_));
      return false;
    }
    bool ok = PQsetSingleRowMode(conn_) == 1;
    if (!ok && error) *error = "the database connection cannot hand over the rows one at a time";
    bool wanted = ok;
    for (;;) {
      Result res(PQgetResult(conn_));
      if (!res) break;
      const ExecStatusType status = PQresultStatus(res.get());
      if (status == PGRES_TUPLES_OK) continue;
      if (status != PGRES_SINGLE_TUPLE) {
        if (ok) ok = Fail(res.get(), error);
        continue;
      }
      if (!wanted || !ok) continue;
      KeptAside m;
      m.id = BigInt(res.get(), 0);
      std::string* columns[] = {&m.receivedUtc, &m.channel, &m.source, &m.sender,
                                &m.messageId,   &m.reason,  &m.raw};
      for (int c = 0; c < 7; ++c) *columns[c] = Column(res.get(), c + 1);
      wanted = visit(m);
    }
    return ok;
  }

  bool GetKeptAside(int64_t id, KeptAside* out, bool* found, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    *found = false;
    if (!Connected(error)) return false;
    const std::string idText = std::to_string(id);
    const char* params[] = {idText.c_str()};
    Result res(PQexecParams(conn_,
                            "SELECT id, received_utc, channel, source, sender, message_id, reason, "
                            "raw FROM kept_aside WHERE id = $1::bigint",
                            1, nullptr, params, nullptr, nullptr, 1));
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return Fail(res.get(), error);
    if (PQntuples(res.get()) == 0) return true;
    KeptAside m;
    m.id = BigInt(res.get(), 0);
    std::string* columns[] = {&m.receivedUtc, &m.channel, &m.source, &m.sender,
                              &m.messageId,   &m.reason,  &m.raw};
    for (int c = 0; c < 7; ++c) *columns[c] = Column(res.get(), c + 1);
    *out = std::move(m);
    *found = true;
    return true;
  }

  bool ForEachPage(const std::string& review, bool withValues,
                   const std::function<bool(const StoredPage&)>& visit,
                   std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    if (!Connected(error)) return false;
    // The pages' heads first (they are small without their images), then
    // each one's values.
    std::vector<StoredPage> pages;
    if (!ReadPages(0, review, false, &pages, error)) return false;
    for (StoredPage& p : pages) {
      if (withValues && !ReadValues(&p, error)) return false;
      if (!visit(p)) break;
    }
    return true;
  }

  bool GetPage(int64_t id, StoredPage* out, bool* found, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    *found = false;
    if (!Connected(error)) return false;
    std::vector<StoredPage> pages;
    if (!ReadPages(id, "", true, &pages, error)) return false;
    if (pages.empty()) return true;
    if (!ReadValues(&pages.front(), error)) return false;
    *out = std::move(pages.front());
    *found = true;
    return true;
  }

  bool Find(const RegistrationQuery& q, std::vector<RegistrationRow>* rows,
            std::string* error) override {
    rows->clear();
    const FindSql find = FindQuery(q);
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    for (const std::string& v : find.values) {
      pointers.push_back(v.c_str());
      lengths.push_back(static_cast<int>(v.size()));
    }
    std::lock_guard<std::mutex> lock(ConnectionLock());
    if (!Connected(error)) return false;
    Result page(PQexecParams(conn_, find.sql.c_str(), static_cast<int>(find.values.size()), nullptr,
                             pointers.data(), lengths.data(), find.formats.data(), 1));
    if (PQresultStatus(page.get()) != PGRES_TUPLES_OK) return Fail(page.get(), error);
    for (int i = 0; i < PQntuples(page.get()); ++i) rows->push_back(RowOf(page.get(), i));
    if (find.back) std::reverse(rows->begin(), rows->end());
    if (rows->empty()) return true;
    return AddContacts(rows, error);
  }

  bool CopiesOf(int64_t id, std::vector<int64_t>* ids, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    ids->clear();
    if (!Connected(error)) return false;
    const std::string idText = std::to_string(id);
    const char* params[] = {idText.c_str()};
    Result res(PQexecParams(conn_,
                            "SELECT id FROM registrations WHERE duplicate_of = $1::bigint "
                            "ORDER BY id",
                            1, nullptr, params, nullptr, nullptr, 1));
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return Fail(res.get(), error);
    for (int i = 0; i < PQntuples(res.get()); ++i) ids->push_back(BigInt(res.get(), 0, i));
    return true;
  }

  bool ForEachTally(int64_t afterId, const std::function<bool(const TallyRow&)>& visit,
                    std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    if (!Connected(error)) return false;
    const std::string afterText = std::to_string(afterId);
    const char* params[] = {afterText.c_str()};
    if (!PQsendQueryParams(conn_, kTallySql, 1, nullptr, params, nullptr, nullptr, 1)) {
      if (error) *error = Trimmed(PQerrorMessage(conn_));
      return false;
    }
    bool ok = PQsetSingleRowMode(conn_) == 1;
    if (!ok && error) *error = "the database connection cannot hand over the rows one at a time";
    bool wanted = ok;
    for (;;) {
      Result res(PQgetResult(conn_));
      if (!res) break;
      const ExecStatusType status = PQresultStatus(res.get());
      if (status == PGRES_TUPLES_OK) continue;
      if (status != PGRES_SINGLE_TUPLE) {
        if (ok) ok = Fail(res.get(), error);
        continue;
      }
      if (!wanted || !ok) continue;
      TallyRow t;
      t.id = BigInt(res.get(), 0);
      t.receivedUtc = Column(res.get(), 1);
      t.channel = Column(res.get(), 2);
      t.product = Column(res.get(), 3);
      t.recordType = Column(res.get(), 4);
      t.duplicateOf = PQgetisnull(res.get(), 0, 5) ? 0 : BigInt(res.get(), 5);
      t.country = PQgetisnull(res.get(), 0, 6) ? std::string() : Column(res.get(), 6);
      wanted = visit(t);
    }
    return ok;
  }

  bool CallCounts(std::vector<CallCount>* counts, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    counts->clear();
    if (!Connected(error)) return false;
    Result res(PQexecParams(conn_,
                            "SELECT day, outcome, calls FROM call_counts ORDER BY day, outcome", 0,
                            nullptr, nullptr, nullptr, nullptr, 1));
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return Fail(res.get(), error);
    for (int i = 0; i < PQntuples(res.get()); ++i)
      counts->push_back({Column(res.get(), 0, i), Column(res.get(), 1, i), BigInt(res.get(), 2, i)});
    return true;
  }

  bool Get(int64_t id, Registration* out, bool* found, std::string* error) override {
    std::lock_guard<std::mutex> lock(ConnectionLock());
    *found = false;
    return Visit(
        id, true,
        [&](const Registration& r) {
          *out = r;
          *found = true;
          return false;
        },
        error);
  }

 protected:
  bool Begin(std::string* error) override {
    if (!Connected(error)) return false;
    if (Command("BEGIN", error)) return true;
    // A connection the database cut shows only when it is used: made
    // again once, then BEGIN is tried again.
    if (PQstatus(conn_) == CONNECTION_OK) return false;
    return Connected(error) && Command("BEGIN", error);
  }

  int64_t Insert(const Write& w, Added* added, std::string* error) override {
    const AddParameters p(w);
    Result res(PQexecPrepared(conn_, "velko_add", AddParameters::kCount, p.values, p.lengths,
                              p.formats, 0));
    return InsertedId(res.get(), added, error);
  }

  int64_t InsertAside(const KeptAside& m, std::string* error) override {
    const AsideParameters p(m);
    Result res(PQexecPrepared(conn_, "velko_aside", AsideParameters::kCount, p.values, p.lengths,
                              p.formats, 0));
    return InsertedId(res.get(), nullptr, error);
  }

  bool UpdateOutcome(int64_t id, const std::string& outcome, std::string* error) override {
    const std::string idText = std::to_string(id);
    const char* params[] = {outcome.c_str(), idText.c_str()};
    Result res(PQexecPrepared(conn_, "velko_outcome", 2, params, nullptr, nullptr, 0));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Fail(res.get(), error);
    return true;
  }

  bool AddCall(const std::string& day, const std::string& outcome, std::string* error) override {
    const char* params[] = {day.c_str(), outcome.c_str()};
    Result res(PQexecPrepared(conn_, "velko_call", 2, params, nullptr, nullptr, 0));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Fail(res.get(), error);
    return true;
  }

  // The batch in libpq's pipeline mode: every statement of the transaction
  // goes out without waiting for the one before, so a batch costs a few
  // round trips to the database instead of one a write. Results are read
  // every kPipelineChunk statements, so neither side's buffers fill up.
  bool ApplyTogether(const std::vector<Write*>& batch) override {
    std::string error;
    if (!Connected(&error)) return false;
    if (PQenterPipelineMode(conn_) != 1) return BatchedStore::ApplyTogether(batch);
    std::vector<Result> results;  // the first result of each statement, in order
    std::size_t unread = 0;
    bool sent = true;
    auto readUnread = [&] {
      for (; unread > 0; --unread) {
        Result first;
        while (PGresult* r = PQgetResult(conn_)) {
          if (!first) {
            first.reset(r);
          } else {
            PQclear(r);
          }
        }
        results.push_back(std::move(first));
        if (!results.back()) break;  // the connection failed
      }
    };
    auto note = [&](int queued) {
      sent = sent && queued == 1;
      if (queued == 1) ++unread;
    };
    note(PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0));
    for (Write* w : batch) {
      if (!sent) break;
      if (w->registration) {
        const AddParameters p(*w);
        note(PQsendQueryPrepared(conn_, "velko_add", AddParameters::kCount, p.values, p.lengths,
                                 p.formats, 0));
      } else if (w->aside) {
        const AsideParameters p(*w->aside);
        note(PQsendQueryPrepared(conn_, "velko_aside", AsideParameters::kCount, p.values, p.lengths,
                                 p.formats, 0));
      } else if (w->countDay) {
        const char* params[] = {w->countDay->c_str(), w->outcome->c_str()};
        note(PQsendQueryPrepared(conn_, "velko_call", 2, params, nullptr, nullptr, 0));
      } else {
        const std::string idText = std::to_string(w->id);
        const char* params[] = {w->outcome->c_str(), idText.c_str()};
        note(PQsendQueryPrepared(conn_, "velko_outcome", 2, params, nullptr, nullptr, 0));
      }
      if (sent && unread >= kPipelineChunk) {
        sent = PQsendFlushRequest(conn_) == 1 && PQflush(conn_) == 0;
        readUnread();
      }
    }
    if (sent) note(PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0));
    const bool synced = sent && PQpipelineSync(conn_) == 1;
    readUnread();
    bool atSync = false;
    if (synced) {
      Result sync(PQgetResult(conn_));
      atSync = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    }
    if (!atSync || PQexitPipelineMode(conn_) != 1) {
      // The connection is in no state to go on: it is made again.
      needsReset_ = true;
      return false;
    }
    bool ok = results.size() == batch.size() + 2;
    for (std::size_t i = 0; ok && i < batch.size(); ++i) {
      Write* w = batch[i];
      PGresult* r = results[i + 1].get();
      if (w->registration || w->aside) {
        w->newId = InsertedId(r, w->registration ? &w->added : nullptr, &w->error);
        ok = w->newId != 0;
      } else {
        ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
      }
    }
    ok = ok && PQresultStatus(results.front().get()) == PGRES_COMMAND_OK &&
         PQresultStatus(results.back().get()) == PGRES_COMMAND_OK &&
         std::strcmp(PQcmdStatus(results.back().get()), "COMMIT") == 0;
    if (!ok) {
      Rollback();  // a failed statement left the transaction open and aborted
      return false;
    }
    for (Write* w : batch) w->ok = true;
    return true;
  }

  int64_t InsertPage(const StoredPage& p, int64_t registrationId, std::string* error) override {
    Parameters page;
    page.Text(p.receivedUtc).Text(p.channel).Bytes(p.source).Text(p.format).Bytes(p.image);
    page.Text(registrationId ? kPageCertain : p.review).Bytes(p.doubts);
    if (registrationId) {
      page.Text(std::to_string(registrationId));
    } else {
      page.Null();
    }
    Result res = Run(
        "INSERT INTO paper_reads (received_utc, channel, source, format, image, review, doubts, "
        "registration_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8::bigint) RETURNING id::text",
        &page);
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1) {
      Fail(res.get(), error);
      return 0;
    }
    const int64_t id = std::strtoll(Column(res.get(), 0).c_str(), nullptr, 10);
    return WriteValues(id, p.values, false, error) ? id : 0;
  }

  bool PageReview(int64_t id, std::string* review, bool* found, std::string* error) override {
    Parameters key;
    key.Text(std::to_string(id));
    Result res = Run("SELECT review FROM paper_reads WHERE id = $1::bigint FOR UPDATE", &key);
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return Fail(res.get(), error);
    *found = PQntuples(res.get()) == 1;
    if (*found) *review = Column(res.get(), 0);
    return true;
  }

  bool ReviewedPage(int64_t id, const std::string& reviewer, const std::string& reviewedUtc,
                    const std::vector<PageValue>& values, int64_t registrationId,
                    std::string* error) override {
    Parameters page;
    page.Text(kPageReviewed).Bytes(reviewer).Text(reviewedUtc);
    page.Text(std::to_string(registrationId)).Text(std::to_string(id));
    Result update = Run(
        "UPDATE paper_reads SET review = $1, reviewer = $2, reviewed_utc = $3, "
        "registration_id = $4::bigint WHERE id = $5::bigint",
        &page);
    if (PQresultStatus(update.get()) != PGRES_COMMAND_OK) return Fail(update.get(), error);
    Parameters key;
    key.Text(std::to_string(id));
    Result clear = Run("DELETE FROM paper_values WHERE page_id = $1::bigint", &key);
    if (PQresultStatus(clear.get()) != PGRES_COMMAND_OK) return Fail(clear.get(), error);
    return WriteValues(id, values, true, error);
  }

  bool Commit(std::string* error) override {
    Result res(PQexec(conn_, "COMMIT"));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Fail(res.get(), error);
    // A transaction that failed inside answers COMMIT with ROLLBACK.
    if (std::strcmp(PQcmdStatus(res.get()), "COMMIT") != 0) {
      if (error) *error = "the database rolled the transaction back";
      return false;
    }
    return true;
  }

  void Rollback() override { Result(PQexec(conn_, "ROLLBACK")); }

 private:
  // A row of Find's page, without the names and contact a second query
  // adds.
  static RegistrationRow RowOf(const PGresult* page, int i) {
    RegistrationRow row;
    row.id = BigInt(page, 0, i);
    row.receivedUtc = Column(page, 1, i);
    row.channel = Column(page, 2, i);
    row.product = Column(page, 3, i);
    row.recordType = Column(page, 4, i);
    row.outcome = Column(page, 5, i);
    row.duplicateOf = PQgetisnull(page, i, 6) ? 0 : BigInt(page, 6, i);
    row.sender = Column(page, 7, i);
    return row;
  }

  // The names and contact of the rows found, read in one query.
  bool AddContacts(std::vector<RegistrationRow>* rows, std::string* error) {
    std::string ids = "{";
    for (std::size_t i = 0; i < rows->size(); ++i)
      ids += (i ? "," : "") + std::to_string((*rows)[i].id);
    ids += "}";
    const char* idParams[] = {ids.c_str()};
    Result contact(PQexecParams(conn_, kContactSql, 1, nullptr, idParams, nullptr, nullptr, 1));
    if (PQresultStatus(contact.get()) != PGRES_TUPLES_OK) return Fail(contact.get(), error);
    std::map<int64_t, std::pair<std::string, std::string>> names;
    for (int i = 0; i < PQntuples(contact.get()); ++i) {
      const int64_t id = BigInt(contact.get(), 0, i);
      for (RegistrationRow& row : *rows) {
        if (row.id != id) continue;
        auto& name = names[id];
        TakeContact(Column(contact.get(), 1, i), Column(contact.get(), 2, i), &row, &name.first,
                    &name.second);
      }
    }
    for (RegistrationRow& row : *rows) {
      const auto name = names.find(row.id);
      if (name != names.end()) row.name = JoinName(name->second.first, name->second.second);
    }
    return true;
  }

  // The connection up (a connection the database dropped, after a restart
  // or a network fault, is made again) with its statements prepared.
  bool Connected(std::string* error) {
    if (needsReset_ || PQstatus(conn_) != CONNECTION_OK) {
      PQreset(conn_);
      prepared_ = false;
      needsReset_ = false;
      if (PQstatus(conn_) != CONNECTION_OK) {
        if (error) *error = "the database is out of reach: " + Trimmed(PQerrorMessage(conn_));
        return false;
      }
    }
    if (prepared_) return true;
    if (!Command("DEALLOCATE ALL", error)) return false;
    const Oid addTypes[AddParameters::kCount] = {
        kTextOid, kTextOid,  kByteaOid,     kByteaOid,     kByteaOid,      kByteaOid,
        kTextOid, kTextOid,  kInt4ArrayOid, kInt4ArrayOid, kByteaArrayOid, kByteaArrayOid,
        kTextOid, kByteaOid, kByteaOid,     kByteaOid,     kTextOid,       kTextOid,
        kByteaArrayOid};
    const Oid asideTypes[AsideParameters::kCount] = {kTextOid,  kTextOid,  kByteaOid, kByteaOid,
                                                     kByteaOid, kByteaOid, kByteaOid};
    const Oid outcomeTypes[] = {kTextOid, kTextOid};
    Result add(PQprepare(conn_, "velko_add", kAddSql, AddParameters::kCount, addTypes));
    if (PQresultStatus(add.get()) != PGRES_COMMAND_OK) return Fail(add.get(), error);
    Result aside(PQprepare(conn_, "velko_aside", kAsideSql, AsideParameters::kCount, asideTypes));
    if (PQresultStatus(aside.get()) != PGRES_COMMAND_OK) return Fail(aside.get(), error);
    Result outcome(PQprepare(conn_, "velko_outcome", kOutcomeSql, 2, outcomeTypes));
    if (PQresultStatus(outcome.get()) != PGRES_COMMAND_OK) return Fail(outcome.get(), error);
    Result call(PQprepare(conn_, "velko_call", kCallSql, 2, outcomeTypes));
    if (PQresultStatus(call.get()) != PGRES_COMMAND_OK) return Fail(call.get(), error);
    prepared_ = true;
    return true;
  }

  // Runs a statement without results.
  bool Command(const char* sql, std::string* error) {
    Result res(PQexec(conn_, sql));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK &&
        PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
      return Fail(res.get(), error);
    }
    return true;
  }
  // The one value a query returns, or empty.
  std::string Value(const char* sql) {
    Result res(PQexec(conn_, sql));
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) < 1 ||
        PQgetisnull(res.get(), 0, 0)) {
      return "";
    }
    return PQgetvalue(res.get(), 0, 0);
  }
  bool Fail(const PGresult* res, std::string* error) {
    if (error) *error = Trimmed(res ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
    if (error && error->empty()) *error = Trimmed(PQerrorMessage(conn_));
    return false;
  }
  bool Abandon(std::string* error, const std::string& why = {}) {
    if (!why.empty() && error) *error = why;
    Rollback();
    return false;
  }

  // Streams registration `only` (every one when 0) and its records, one
  // row of the join at a time, in the order stored.
  bool Visit(int64_t only, bool withRecords, const std::function<bool(const Registration&)>& visit,
             std::string* error) {
    std::string sql = withRecords ? kRowsSql : kRegistrationsSql;
    if (only) sql += "WHERE r.id = $1::bigint ";
    sql += withRecords ? "ORDER BY r.id, c.packet, c.position" : "ORDER BY r.id";
    if (!Connected(error)) return false;
    const std::string idText = std::to_string(only);
    const char* params[] = {idText.c_str()};
    // Every column comes back in binary form: texts and bytea as their
    // bytes, the id as an 8-byte and the packet as a 4-byte integer.
    if (!PQsendQueryParams(conn_, sql.c_str(), only ? 1 : 0, nullptr, params, nullptr, nullptr,
                           1)) {
      if (error) *error = Trimmed(PQerrorMessage(conn_));
      return false;
    }
    // One row at a time, so a store of any size takes the memory of one
    // registration; without it libpq would gather the whole result first.
    bool ok = true;
    if (PQsetSingleRowMode(conn_) != 1) {
      ok = false;
      if (error) *error = "the database connection cannot hand over the rows one at a time";
    }
    bool wanted = ok, have = false;
    Registration current;
    auto flush = [&] {
      if (have && wanted) wanted = visit(current);
      have = false;
    };
    for (;;) {
      Result res(PQgetResult(conn_));
      if (!res) break;
      const ExecStatusType status = PQresultStatus(res.get());
      if (status == PGRES_TUPLES_OK) continue;  // the end of the rows
      if (status != PGRES_SINGLE_TUPLE) {
        if (ok) ok = Fail(res.get(), error);
        continue;  // read on to the end of the results
      }
      if (!wanted || !ok) continue;
      const int64_t id = BigInt(res.get(), 0);
      if (!have || current.id != id) {
        flush();
        if (!wanted) continue;
        current = Registration();
        current.id = id;
        std::string* columns[] = {&current.receivedUtc,  &current.peer,    &current.recordType,
                                  &current.manufacturer, &current.product, &current.reply,
                                  &current.replyScript,  &current.outcome};
        for (int c = 0; c < 8; ++c) *columns[c] = Column(res.get(), c + 1);
        current.channel = Column(res.get(), 12);
        current.sender = Column(res.get(), 13);
        current.messageId = Column(res.get(), 14);
        current.duplicateOf = PQgetisnull(res.get(), 0, 15) ? 0 : BigInt(res.get(), 15);
        current.unconfirmed = Column(res.get(), 16);
        have = true;
      }
      if (withRecords && !PQgetisnull(res.get(), 0, 9)) {
        const uint32_t packet = GetInt32(PQgetvalue(res.get(), 0, 9));
        std::vector<StoredRecord>& list = packet == 0   ? current.typeRecords
                                          : packet == 1 ? current.productRecords
                                                        : current.fields;
        list.push_back({Column(res.get(), 10), Column(res.get(), 11)});
      }
    }
    if (ok) flush();
    return ok;
  }

  // The parameters of velko_add for one registration: the texts as
  // zero-terminated strings, the bytes and the record arrays in binary; an
  // empty message id and duplicate key as NULL.
  struct AddParameters {
    static constexpr int kCount = 19;
    explicit AddParameters(const Write& w) {
      const Registration& r = *w.registration;
      BinaryArray packets(kInt4Oid), positions(kInt4Oid), tags(kByteaOid), bytes(kByteaOid),
          terms(kByteaOid);
      for (const std::string& term : SearchTerms(r)) terms.Add(term);
      arrays[4] = terms.Bytes();
      const std::vector<StoredRecord>* lists[] = {&r.typeRecords, &r.productRecords, &r.fields};
      for (int packet = 0; packet < 3; ++packet) {
        int32_t position = 0;
        for (const StoredRecord& rec : *lists[packet]) {
          packets.AddInt(packet);
          positions.AddInt(++position);
          tags.Add(rec.tag);
          bytes.Add(rec.value);
        }
      }
      arrays[0] = packets.Bytes();
      arrays[1] = positions.Bytes();
      arrays[2] = tags.Bytes();
      arrays[3] = bytes.Bytes();
      const std::string* all[] = {
          &r.receivedUtc, &r.peer,    &r.recordType, &r.manufacturer, &r.product,     &r.reply,
          &r.replyScript, &r.outcome, &arrays[0],    &arrays[1],      &arrays[2],     &arrays[3],
          &r.channel,     &r.sender,  &r.messageId,  &w.key,          &w.windowStart, &r.unconfirmed,
          &arrays[4]};
      for (int i = 0; i < kCount; ++i) {
        values[i] = all[i]->c_str();
        lengths[i] = static_cast<int>(all[i]->size());
      }
      if (r.messageId.empty()) values[14] = nullptr;
      if (w.key.empty()) values[15] = nullptr;
    }
    std::string arrays[5];
    const char* values[kCount];
    int lengths[kCount];
    static constexpr int formats[kCount] = {0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1};
  };

  struct AsideParameters {
    static constexpr int kCount = 7;
    explicit AsideParameters(const KeptAside& m) {
      const std::string* all[] = {&m.receivedUtc, &m.channel, &m.source, &m.sender,
                                  &m.messageId,   &m.reason,  &m.raw};
      for (int i = 0; i < kCount; ++i) {
        values[i] = all[i]->c_str();
        lengths[i] = static_cast<int>(all[i]->size());
      }
    }
    const char* values[kCount];
    int lengths[kCount];
    static constexpr int formats[kCount] = {0, 0, 1, 1, 1, 1, 1};
  };

  // The id an insert returned (velko_add also says whether the message
  // was stored before and what the registration is a copy of), or 0 with
  // the reason.
  int64_t InsertedId(const PGresult* res, Added* added, std::string* error) {
    if (!res || PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
      Fail(res, error);
      return 0;
    }
    if (added) {
      *added = Added();
      if (PQnfields(res) >= 3) {
        if (!PQgetisnull(res, 0, 1))
          added->duplicateOf = std::strtoll(PQgetvalue(res, 0, 1), nullptr, 10);
        added->alreadyStored = std::strcmp(PQgetvalue(res, 0, 2), "t") == 0;
      }
    }
    return std::strtoll(PQgetvalue(res, 0, 0), nullptr, 10);
  }

  // A bigint column of a binary result.
  static int64_t BigInt(const PGresult* res, int column, int row = 0) {
    const char* v = PQgetvalue(res, row, column);
    return static_cast<int64_t>((uint64_t{GetInt32(v)} << 32) | GetInt32(v + 4));
  }

  // Gives the registrations of a store of schema `version` what later
  // schemas keep of each (their duplicate keys, their search terms),
  // inside the transaction that brings the schema up to date.
  bool BringEarlierRegistrationsUp(int version, std::string* error) {
    prepared_ = true;  // Visit needs no prepared statement; the connection is up
    for (int64_t after = 0;;) {
      const std::string afterText = std::to_string(after);
      const char* params[] = {afterText.c_str()};
      Result ids(PQexecParams(conn_,
                              "SELECT id FROM registrations WHERE id > $1::bigint ORDER BY id "
                              "LIMIT 256",
                              1, nullptr, params, nullptr, nullptr, 0));
      if (PQresultStatus(ids.get()) != PGRES_TUPLES_OK) {
        prepared_ = false;
        return Fail(ids.get(), error);
      }
      const int n = PQntuples(ids.get());
      if (n == 0) break;
      for (int i = 0; i < n; ++i) {
        const int64_t id = std::strtoll(PQgetvalue(ids.get(), i, 0), nullptr, 10);
        std::string key;
        BinaryArray terms(kByteaOid);
        const bool read = Visit(
            id, true,
            [&](const Registration& r) {
              key = DuplicateKey(r);
              for (const std::string& term : SearchTerms(r)) terms.Add(term);
              return false;
            },
            error);
        if (!read) {
          prepared_ = false;
          return false;
        }
        const std::string idText = std::to_string(id);
        const std::string termBytes = terms.Bytes();
        const char* values[] = {key.empty() ? nullptr : key.c_str(), idText.c_str()};
        const int lengths[] = {static_cast<int>(key.size()), 0};
        const int formats[] = {1, 0};
        const char* termValues[] = {termBytes.c_str(), idText.c_str()};
        const int termLengths[] = {static_cast<int>(termBytes.size()), 0};
        if (version < kKeyedVersion) {
          Result update(PQexecParams(conn_,
                                     "UPDATE registrations SET duplicate_key = $1::bytea "
                                     "WHERE id = $2::bigint",
                                     2, nullptr, values, lengths, formats, 0));
          if (PQresultStatus(update.get()) != PGRES_COMMAND_OK) {
            prepared_ = false;
            return Fail(update.get(), error);
          }
        }
        Result searched(PQexecParams(conn_,
                                     "INSERT INTO search_terms (term, registration_id) SELECT "
                                     "DISTINCT t, $2::bigint FROM unnest($1::bytea[]) AS t",
                                     2, nullptr, termValues, termLengths, formats, 0));
        if (PQresultStatus(searched.get()) != PGRES_COMMAND_OK) {
          prepared_ = false;
          return Fail(searched.get(), error);
        }
        after = id;
      }
    }
    prepared_ = false;
    return true;
  }

  static std::string Column(const PGresult* res, int column, int row = 0) {
    return std::string(PQgetvalue(res, row, column),
                       static_cast<std::size_t>(PQgetlength(res, row, column)));
  }

  // Runs a statement with its parameters; results in binary form (every
  // column not of bytes is cast to text, whose binary form is its bytes).
  Result Run(const char* sql, Parameters* p) {
    const char* const* values = p->Values();
    return Result(
        PQexecParams(conn_, sql, p->Count(), nullptr, values, p->Lengths(), p->Formats(), 1));
  }

  static std::string Cell(const PGresult* res, int row, int column) {
    return std::string(PQgetvalue(res, row, column),
                       static_cast<std::size_t>(PQgetlength(res, row, column)));
  }

  bool ReadPages(int64_t only, const std::string& review, bool withImage,
                 std::vector<StoredPage>* pages, std::string* error) {
    Parameters p;
    p.Text(std::to_string(only)).Text(review);
    std::string sql = "SELECT id::text, received_utc, channel, source, format, ";
    sql += withImage ? "image, " : "''::bytea, ";
    sql +=
        "review, doubts, coalesce(registration_id, 0)::text, reviewer, reviewed_utc "
        "FROM paper_reads WHERE ($1::bigint = 0 OR id = $1::bigint) AND ($2 = '' OR review = $2) "
        "ORDER BY id";
    Result res = Run(sql.c_str(), &p);
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return Fail(res.get(), error);
    for (int row = 0; row < PQntuples(res.get()); ++row) {
      StoredPage page;
      page.id = std::strtoll(Cell(res.get(), row, 0).c_str(), nullptr, 10);
      std::string* columns[] = {&page.receivedUtc, &page.channel, &page.source, &page.format,
                                &page.image,       &page.review,  &page.doubts};
      for (int c = 0; c < 7; ++c) *columns[c] = Cell(res.get(), row, c + 1);
      page.registrationId = std::strtoll(Cell(res.get(), row, 8).c_str(), nullptr, 10);
      page.reviewer = Cell(res.get(), row, 9);
      page.reviewedUtc = Cell(res.get(), row, 10);
      pages->push_back(std::move(page));
    }
    return true;
  }

  bool ReadValues(StoredPage* page, std::string* error) {
    Parameters p;
    p.Text(std::to_string(page->id));
    Result res = Run(
        "SELECT tag, value, confidence::text, certain::text, doubt, page_column::text, "
        "page_row::text, (read_value IS NOT NULL)::text, coalesce(read_value, ''::bytea) "
        "FROM paper_values WHERE page_id = $1::bigint ORDER BY position",
        &p);
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return Fail(res.get(), error);
    for (int row = 0; row < PQntuples(res.get()); ++row) {
      PageValue v;
      v.tag = Cell(res.get(), row, 0);
      v.value = Cell(res.get(), row, 1);
      v.confidence = std::strtod(Cell(res.get(), row, 2).c_str(), nullptr);
      v.certain = Cell(res.get(), row, 3) == "true";
      v.doubt = Cell(res.get(), row, 4);
      v.column = std::atoi(Cell(res.get(), row, 5).c_str());
      v.row = std::atoi(Cell(res.get(), row, 6).c_str());
      v.corrected = Cell(res.get(), row, 7) == "true";
      v.readValue = Cell(res.get(), row, 8);
      page->values.push_back(std::move(v));
    }
    return true;
  }

  bool WriteValues(int64_t page, const std::vector<PageValue>& list, bool reviewed,
                   std::string* error) {
    int position = 0;
    for (const PageValue& v : list) {
      Parameters p;
      p.Text(std::to_string(page)).Text(std::to_string(++position)).Bytes(v.tag).Bytes(v.value);
      char confidence[32];
      std::snprintf(confidence, sizeof confidence, "%.17g", v.confidence);
      p.Text(confidence).Text(v.certain ? "true" : "false").Bytes(v.doubt);
      p.Text(std::to_string(v.column)).Text(std::to_string(v.row));
      if (reviewed && v.corrected) {
        p.Bytes(v.readValue);
      } else {
        p.Null();
      }
      Result res = Run(
          "INSERT INTO paper_values (page_id, position, tag, value, confidence, certain, doubt, "
          "page_column, page_row, read_value) VALUES ($1::bigint, $2::int4, $3, $4, "
          "$5::float8, $6::boolean, $7, $8::int4, $9::int4, $10::bytea)",
          &p);
      if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Fail(res.get(), error);
    }
    return true;
  }

  PGconn* conn_;
  std::string describe_;
  bool prepared_ = false;
  bool needsReset_ = false;
};

}  // namespace

bool IsPostgresAddress(const std::string& address) {
  if (address.rfind("postgresql:", 0) == 0 || address.rfind("postgres:", 0) == 0) return true;
  // The keyword form starts with one of libpq's keywords and '='; a file
  // name that does would be written ./NAME or sqlite:NAME.
  std::size_t i = address.find_first_not_of(" \t\n");
  if (i == std::string::npos) return false;
  const std::size_t end = address.find_first_of(" \t\n=", i);
  if (end == std::string::npos) return false;
  const std::string keyword = address.substr(i, end - i);
  const std::size_t equals = address.find_first_not_of(" \t\n", end);
  if (equals == std::string::npos || address[equals] != '=') return false;
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> all;
    if (PQconninfoOption* options = PQconndefaults()) {
      for (PQconninfoOption* o = options; o->keyword; ++o) all.emplace_back(o->keyword);
      PQconninfoFree(options);
    }
    return all;
  }();
  return std::find(keywords.begin(), keywords.end(), keyword) != keywords.end();
}

bool AddressHasPassword(const std::string& address) {
  if (!IsPostgresAddress(address)) return false;
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(address.c_str(), &message);
  PQfreemem(message);
  // An address libpq cannot read may still hold one.
  if (!options) return MaskPassword(address) != address;
  bool has = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) has = true;
  }
  PQconninfoFree(options);
  return has;
}

std::unique_ptr<RegistrationStore> OpenPostgresStore(const std::string& address, StoreOpen mode,
                                                     std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  // libpq's own message about a malformed address may quote a piece of it,
  // password and all: it is not repeated.
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(address.c_str(), &message);
  PQfreemem(message);
  if (!options) return fail("the store address is not a PostgreSQL address libpq can read");
  PQconninfoFree(options);
  PGconn* conn = PQconnectdb(address.c_str());
  if (!conn) return fail("out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string why = Trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return fail("cannot connect to the PostgreSQL store: " + why);
  }
  auto store = std::make_unique<PostgresStore>(conn);
  std::string why;
  if (!store->Prepare(mode, &why))
    return fail("cannot use the store " + store->Describe() + ": " + why);
  return store;
}

}  // namespace velko::service::engine
