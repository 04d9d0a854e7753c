// The store of registrations on both engines, one suite: a real SQLite
// file and a real PostgreSQL database on a private server (started once
// for this program). Kept byte for byte, whole or not at all, from many
// threads and from several stores on one address at once, a write that
// fails failing alone, the schema versioned; stores it must not use are
// refused with a reason that never shows a password.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/WithoutHome.h"

using velko::service::KeptAside;
using velko::service::OpenStore;
using velko::service::Registration;
using velko::service::RegistrationStore;
using velko::service::StoredRecord;
using velko::service::StoreOpen;
using velko::test::PostgresEnvironment;

namespace {

// The initialiser runs before main, and that is what matters here: googletest has to know an
// environment before the tests start. It takes ownership of the object, so nothing here deletes
// it, and the variable exists only to give the call a place at namespace scope.
[[maybe_unused]] ::testing::Environment* const kPostgresServer =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// The name is used as given, with nothing added to make it unique, so callers choose names that
// don't clash. Without TMPDIR the path falls under /tmp.
std::string TempPath(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

// The cases count on this shape: the name is always fields[0], and there are 1 type record, 3
// product records and 6 fields, so a stored sample makes 10 records. Changing the lists changes
// the totals checked below.
Registration Sample(const std::string& name) {
  Registration r;
  r.receivedUtc = "2024-05-01T12:34:56Z";
  r.peer = "127.0.0.1:40000";
  r.recordType = "Register";
  r.manufacturer = "NDRW";
  r.product = "KVRA";
  r.typeRecords = {{"TYPE", "Register"}};
  r.productRecords = {{"MFGR", "NDRW"}, {"PROD", "KVRA"}, {"mFNM", "Lumbervale"}};
  // Order and repeats are part of what is compared, so FNAM stands here twice. The last pair gives
  // explicit lengths because its value starts with a NUL, where a plain literal would end at once.
  r.fields = {{"FNAM", name},
              {"CITY", "K\xf6ln"},                           // not UTF-8: kept as it came
              {"NOTE", "'); DROP TABLE registrations; --"},  // data, never SQL
              {"FNAM", "again"},                             // a repeated tag stays
              {"EMPT", ""},
              {std::string("\x01\xff:Z", 4), std::string("\0\x80", 2)}};
  // The length 22 counts 4 letters, 4 bytes, 13 characters and the closing NUL. Without it the
  // string would stop at the first NUL, after 4 bytes, and the round trip would prove nothing
  // about binary replies.
  r.reply = std::string("TCMD\0\0\0\x0e____SetFinish\0", 22);
  r.replyScript = "thank-you.reply";
  r.outcome = velko::service::kOutcomeReplying;
  return r;
}

// Works over a connection of its own, as another program would. sqlite3_open creates a missing
// file, so this can also prepare a database before any store has touched it. A failed ASSERT
// leaves only this function; the calling case goes on.
void ExecSqlite(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

enum class Engine { kSqlite, kPostgres };

const char* EngineName(Engine engine) {
  return engine == Engine::kSqlite ? "SQLite" : "PostgreSQL";
}

void PrintTo(Engine engine, std::ostream* os) {
  *os << EngineName(engine);
}

// Each case gets a store address of its own on the engine of its row, and
// a way to run SQL in that store from outside it.
class StoreTest : public velko::test::HomeTestWithParam<Engine> {
 protected:
  void SetUp() override {
    // Static, so the number runs on across the cases of this program: store1.sqlite, store2.sqlite
    // and so on, one file for each SQLite case.
    static int count = 0;
    if (GetParam() == Engine::kSqlite) {
      path_ = TempPath("store" + std::to_string(++count) + ".sqlite");
      address_ = "sqlite:" + path_;
    } else {
      database_ = velko::test::FreshPostgresDatabase();
      // A fatal failure in SetUp makes googletest skip the body of the case, so no case runs with
      // an empty database name.
      ASSERT_FALSE(database_.empty());
      address_ = PostgresEnvironment::Server()->AddressWithPassword(database_);
    }
  }

  // Opens the address of this case, so a second call reaches the same store. A function that
  // returns a value can't use ASSERT, so a failure is reported here and null comes back; callers
  // that go on to use the store assert it first.
  std::unique_ptr<RegistrationStore> Open(StoreOpen mode = StoreOpen::kCreate) {
    std::string error;
    auto store = OpenStore(address_, mode, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  // The one number a query gives, read beside the store object.
  int64_t Number(const std::string& sql) {
    std::string value, error;
    if (GetParam() == Engine::kSqlite) {
      sqlite3* db = nullptr;
      sqlite3_open(path_.c_str(), &db);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      // No row, or a query that could not be prepared (st stays null and the step fails), gives
      // -1. A broken query therefore can't pass for a count of 0, which is a result one case
      // expects.
      const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
      sqlite3_finalize(st);
      sqlite3_close(db);
      return v;
    }
    EXPECT_TRUE(PostgresEnvironment::Server()->Query(database_, sql, &value, &error)) << error;
    // The server answers in text. An empty answer becomes -1, as on SQLite, since atoll would turn
    // it into 0.
    return value.empty() ? -1 : std::atoll(value.c_str());
  }

  // Runs SQL in the store, beside the store object.
  void Sql(const std::string& sqlite, const std::string& postgres) {
    if (GetParam() == Engine::kSqlite) {
      ExecSqlite(path_, sqlite.c_str());
    } else {
      std::string error;
      ASSERT_TRUE(PostgresEnvironment::Server()->Execute(database_, postgres, &error)) << error;
    }
  }

  // What OpenStore is given, set for both engines. Of the two below only the one for the engine in
  // use is filled; they let Number and Sql reach the same data without the store object.
  std::string address_;
  std::string path_;      // SQLite
  std::string database_;  // PostgreSQL
};

TEST_P(StoreTest, KeepsEveryRecordByteForByteInTheOrderReceived) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  const Registration sent = Sample("Ada");
  const int64_t id = store->Add(sent, &error);
  ASSERT_GT(id, 0) << error;
  ASSERT_TRUE(store->SetOutcome(id, "completed", &error)) << error;
  // Closing the first store before opening another means the values compared below come from the
  // database and not from the memory of the object that wrote them.
  store.reset();

  store = Open(StoreOpen::kExisting);
  ASSERT_TRUE(store);
  Registration back;
  bool found = false;
  ASSERT_TRUE(store->Get(id, &back, &found, &error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(back.id, id);
  EXPECT_EQ(back.receivedUtc, sent.receivedUtc);
  EXPECT_EQ(back.peer, sent.peer);
  EXPECT_EQ(back.recordType, "Register");
  EXPECT_EQ(back.manufacturer, "NDRW");
  EXPECT_EQ(back.product, "KVRA");
  EXPECT_EQ(back.typeRecords, sent.typeRecords);
  EXPECT_EQ(back.productRecords, sent.productRecords);
  EXPECT_EQ(back.fields, sent.fields);
  EXPECT_EQ(back.reply, sent.reply);
  EXPECT_EQ(back.replyScript, "thank-you.reply");
  EXPECT_EQ(back.outcome, "completed");
  // An id that isn't there is no error: Get returns true and reports the absence through found.
  EXPECT_TRUE(store->Get(id + 1, &back, &found, &error));
  EXPECT_FALSE(found);

  // A registration without records, and the listing without records.
  Registration bare;
  bare.receivedUtc = "2024-05-01T12:35:00Z";
  bare.peer = "standard input";
  bare.outcome = "aborted at the reply: the caller hung up";
  const int64_t second = store->Add(bare, &error);
  ASSERT_GT(second, id) << error;
  std::vector<Registration> listed;
  // With false the records are left out, but the registration's own values, the binary reply among
  // them, must still arrive.
  ASSERT_TRUE(store->ForEach(
      false,
      [&](const Registration& r) {
        listed.push_back(r);
        return true;
      },
      &error))
      << error;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, id);
  EXPECT_TRUE(listed[0].fields.empty()) << "asked without records";
  EXPECT_EQ(listed[0].reply, sent.reply);
  EXPECT_EQ(listed[1].id, second);
  EXPECT_EQ(listed[1].peer, "standard input");
  EXPECT_EQ(listed[1].outcome, bare.outcome);
  // back was used by the calls above, so the empty lists checked below also require that nothing
  // of the first registration is left in it.
  ASSERT_TRUE(store->Get(second, &back, &found, &error)) << error;
  EXPECT_TRUE(found);
  EXPECT_TRUE(back.fields.empty() && back.typeRecords.empty() && back.productRecords.empty());
}

// A registration kept on one valid copy carries its mark, whatever its
// outcome becomes, alone or in a batch of many; a store of the first
// schema, brought up to date by the service, reads as confirmed.
TEST_P(StoreTest, TheUnconfirmedMarkIsKeptAndAStoreOfTheFirstSchemaGetsIt) {
  const bool sqlite = GetParam() == Engine::kSqlite;
  std::string tables =
      "CREATE TABLE registrations (id {ID} PRIMARY KEY, received_utc TEXT NOT NULL, peer TEXT NOT "
      "NULL, record_type {B} NOT NULL, manufacturer {B} NOT NULL, product {B} NOT NULL, reply {B} "
      "NOT NULL, reply_script TEXT NOT NULL, outcome TEXT NOT NULL);"
      "CREATE TABLE records (registration_id {BIG} NOT NULL REFERENCES registrations(id) ON "
      "DELETE CASCADE, packet INTEGER NOT NULL, position INTEGER NOT NULL, tag {B} NOT NULL, "
      "value {B} NOT NULL, PRIMARY KEY (registration_id, packet, position));"
      "INSERT INTO registrations (received_utc, peer, record_type, manufacturer, product, reply, "
      "reply_script, outcome) VALUES ('2024-01-01T00:00:00Z', 'p', {X}, {X}, {X}, {X}, '', "
      "'completed');";
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"{ID}", sqlite ? "INTEGER" : "BIGSERIAL"},
        {"{BIG}", sqlite ? "INTEGER" : "BIGINT"},
        {"{B}", sqlite ? "BLOB" : "BYTEA"},
        {"{X}", sqlite ? "x''" : "''::bytea"}}) {
    for (size_t at = tables.find(from); at != std::string::npos; at = tables.find(from, at))
      tables.replace(at, from.size(), to);
  }
  Sql(tables + "PRAGMA user_version=1", tables +
                                            "CREATE TABLE velko_schema (version INTEGER NOT NULL);"
                                            "INSERT INTO velko_schema VALUES (1)");
  std::string error;
  EXPECT_FALSE(OpenStore(address_, StoreOpen::kRead, &error)) << "the inspector changes nothing";
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(Number(sqlite ? "PRAGMA user_version" : "SELECT max(version) FROM velko_schema"),
            velko::service::CurrentSchemaVersion());

  Registration marked = Sample("Ada");
  marked.unconfirmed = "the fields (one valid copy of five)";
  const int64_t id = store->Add(marked, &error);
  ASSERT_GT(id, 0) << error;
  ASSERT_TRUE(store->SetOutcome(id, "completed", &error)) << error;
  // Many at once share a commit (and, on PostgreSQL, one pipeline).
  std::vector<std::thread> sessions;
  for (int t = 0; t < 8; ++t) {
    sessions.emplace_back([&, t] {
      Registration r = Sample("caller " + std::to_string(t));
      if (t % 2) r.unconfirmed = "the fields (2 valid copies of five, none alike)";
      std::string why;
      EXPECT_GT(store->Add(r, &why), 0) << why;
    });
  }
  for (std::thread& t : sessions) t.join();

  std::vector<Registration> all;
  ASSERT_TRUE(store->ForEach(
      true,
      [&](const Registration& r) {
        all.push_back(r);
        return true;
      },
      &error))
      << error;
  ASSERT_EQ(all.size(), 10u);
  ASSERT_TRUE(all[0].fields.empty());
  EXPECT_EQ(all[0].unconfirmed, "") << "a registration of the first schema";
  EXPECT_EQ(all[0].outcome, "completed");
  EXPECT_EQ(all[1].unconfirmed, marked.unconfirmed);
  EXPECT_EQ(all[1].outcome, "completed");
  int marks = 0;
  for (size_t i = 2; i < all.size(); ++i) {
    ASSERT_FALSE(all[i].fields.empty());
    const bool odd = all[i].fields[0].value.back() % 2 == 1;  // "caller N"
    EXPECT_EQ(all[i].unconfirmed,
              odd ? "the fields (2 valid copies of five, none alike)" : std::string())
        << all[i].fields[0].value;
    marks += !all[i].unconfirmed.empty();
  }
  EXPECT_EQ(marks, 4);
  Registration back;
  bool found = false;
  ASSERT_TRUE(store->Get(id, &back, &found, &error)) << error;
  EXPECT_EQ(back.unconfirmed, marked.unconfirmed);
}

TEST_P(StoreTest, ManySessionsAddAtOnceAndEachRegistrationIsWhole) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::vector<std::thread> sessions;
  for (int t = 0; t < 16; ++t) {
    sessions.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string why;
        // The number is unique because i stays under 100: thread 3 in round 7 gives 307, stored as
        // the name "caller 307" and then as the outcome "completed 307".
        const int64_t id = store->Add(Sample("caller " + std::to_string(t * 100 + i)), &why);
        EXPECT_GT(id, 0) << why;
        EXPECT_TRUE(store->SetOutcome(id, "completed " + std::to_string(t * 100 + i), &why)) << why;
      }
    });
  }
  for (auto& s : sessions) s.join();
  int count = 0;
  int64_t last = 0;
  std::string error;
  ASSERT_TRUE(store->ForEach(
      true,
      [&](const Registration& r) {
        ++count;
        // Starting from 0, strictly rising ids prove the order of the listing and rule out a
        // registration listed twice.
        EXPECT_GT(r.id, last);
        last = r.id;
        EXPECT_EQ(r.fields.size(), 6u);
        EXPECT_EQ(r.productRecords.size(), 3u);
        // The outcome belongs to the same registration as the name.
        EXPECT_EQ(r.outcome, "completed " + r.fields[0].value.substr(7));
        return true;
      },
      &error))
      << error;
  // 16 threads times 20 registrations.
  EXPECT_EQ(count, 320);
}

// Several processes share one store: modelled by stores opened on the same
// address at the same moment, each adding from threads of its own.
TEST_P(StoreTest, StoresSharingOneAddressKeepEveryRegistrationOnce) {
  constexpr int kStores = 3;
  std::vector<std::unique_ptr<RegistrationStore>> stores(kStores);
  {
    std::vector<std::thread> opening;
    for (int s = 0; s < kStores; ++s) {
      opening.emplace_back([&, s] {
        std::string error;
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed. Growing the vector while these threads run would break that.
        stores[static_cast<std::size_t>(s)] = OpenStore(address_, StoreOpen::kCreate, &error);
        EXPECT_TRUE(stores[static_cast<std::size_t>(s)]) << error;
      });
    }
    // All openings must be over before the elements are read. Opening at the same moment is part
    // of the test, as each store may find the schema missing and try to create it.
    for (auto& t : opening) t.join();
  }
  for (auto& s : stores) ASSERT_TRUE(s);
  std::vector<std::thread> writers;
  for (int w = 0; w < kStores * 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        std::string why;
        // Twelve writers are spread over three stores by remainder: writers 0, 3, 6 and 9 share
        // store 0, so adds compete both within a store and between stores.
        EXPECT_GT(stores[static_cast<std::size_t>(w % kStores)]->Add(
                      Sample("w" + std::to_string(w) + "-" + std::to_string(i)), &why),
                  0)
            << why;
      }
    });
  }
  for (auto& t : writers) t.join();
  std::vector<std::string> names;
  std::string error;
  // Reading through the first store alone must show what the other two added as well.
  ASSERT_TRUE(stores[0]->ForEach(
      true,
      [&](const Registration& r) {
        names.push_back(r.fields[0].value);
        return true;
      },
      &error))
      << error;
  // Sorting puts equal names side by side, which is what adjacent_find needs. The names differ by
  // writer and round, as in "w3-7", so 120 names without an equal pair mean each was kept exactly
  // once.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kStores * 4 * 10));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "one stored twice";
}

// Writes that arrive together share a commit; one that the database
// refuses must fail alone, and leave nothing of itself behind.
TEST_P(StoreTest, AWriteThatFailsAmongOthersFailsAlone) {
  auto store = Open();
  ASSERT_TRUE(store);
  // The trigger needs the registrations table, so the store is opened first. RAISE(ABORT) in
  // SQLite undoes just the failing statement, while an exception in PostgreSQL makes the
  // transaction unusable until it is rolled back, wholly or to a savepoint. The result must be the
  // same on both: the neighbours are kept.
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON registrations WHEN NEW.peer = 'refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.peer = 'refused' THEN RAISE EXCEPTION 'refused by the test'; END IF; "
      "RETURN NEW; END $$; "
      "CREATE TRIGGER refuse BEFORE INSERT ON registrations FOR EACH ROW EXECUTE FUNCTION "
      "refuse()");
  std::atomic<int> refused{0};
  std::vector<std::thread> sessions;
  for (int t = 0; t < 16; ++t) {
    sessions.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Registration r = Sample("caller " + std::to_string(t * 100 + i));
        // Ten rounds in a row meet every remainder of 5 twice, so each thread sends two bad ones;
        // thread 3 does so in rounds 2 and 7. That makes 32 refused and 128 kept out of 160, mixed
        // among the good ones.
        const bool bad = (t + i) % 5 == 0;
        if (bad) r.peer = "refused";
        std::string why;
        const int64_t id = store->Add(r, &why);
        if (bad) {
          // Add reports failure as id 0, and the reason must carry the database's own message to
          // the caller whose write it was.
          EXPECT_EQ(id, 0);
          EXPECT_NE(why.find("refused by the test"), std::string::npos) << why;
          ++refused;
        } else {
          EXPECT_GT(id, 0) << why;
        }
      }
    });
  }
  for (auto& s : sessions) s.join();
  int count = 0;
  std::string error;
  ASSERT_TRUE(store->ForEach(
      true,
      [&](const Registration& r) {
        ++count;
        EXPECT_NE(r.peer, "refused");
        EXPECT_EQ(r.fields.size(), 6u);
        return true;
      },
      &error))
      << error;
  EXPECT_EQ(count, 160 - refused);
  EXPECT_EQ(refused, 32);
  EXPECT_EQ(Number("SELECT count(*) FROM records WHERE registration_id NOT IN "
                   "(SELECT id FROM registrations)"),
            0)
      << "records of a refused registration stayed behind";
  // 128 kept registrations with 10 records each. The check above finds records without an owner;
  // this one also finds records missing from those that were kept.
  EXPECT_EQ(Number("SELECT count(*) FROM records"), 128 * 10);
}

TEST_P(StoreTest, ANewerSchemaIsRefused) {
  ASSERT_TRUE(Open());
  Sql("PRAGMA user_version=99", "UPDATE velko_schema SET version = 99");
  std::string error;
  EXPECT_FALSE(OpenStore(address_, StoreOpen::kCreate, &error));
  EXPECT_NE(error.find("the store was made by a newer service (schema 99; this one knows up to " +
                       std::to_string(velko::service::CurrentSchemaVersion()) + ")"),
            std::string::npos)
      << error;
  if (GetParam() == Engine::kPostgres) {
    EXPECT_EQ(error.find(PostgresEnvironment::Server()->Password()), std::string::npos) << error;
  }
}

// A mail is stored once by its message id; a registration of the same
// product, serial and contact within the window is kept whole and linked
// to the first of its copies, later ones to that first too; one past the
// window, or naming no contact, counts on its own.
TEST_P(StoreTest, AMailIsStoredOnceAndCopiesWithinTheWindowAreLinkedToTheirFirst) {
  auto store = Open();
  ASSERT_TRUE(store);
  store->SetDuplicateWindowDays(30);
  auto at = [](const char* day, const char* messageId) {
    Registration r = Sample("Ada");
    r.receivedUtc = std::string("2024-") + day + "T08:00:00Z";
    r.channel = "e-mail";
    r.sender = "ada@example.org";
    r.messageId = messageId;
    return r;
  };
  std::string error;
  velko::service::Added added;
  const int64_t first = store->Add(at("01-01", "m1@x"), &error, &added);
  ASSERT_GT(first, 0) << error;
  EXPECT_FALSE(added.alreadyStored);
  EXPECT_EQ(added.duplicateOf, 0);
  EXPECT_EQ(store->Add(at("01-01", "m1@x"), &error, &added), first) << error;
  EXPECT_TRUE(added.alreadyStored);
  const int64_t copy = store->Add(at("01-11", "m2@x"), &error, &added);
  EXPECT_EQ(added.duplicateOf, first);
  const int64_t late = store->Add(at("02-20", "m3@x"), &error, &added);
  EXPECT_EQ(added.duplicateOf, 0) << "its first is more than 30 days before it";
  const int64_t lateCopy = store->Add(at("02-25", "m4@x"), &error, &added);
  EXPECT_EQ(added.duplicateOf, late) << "linked to the first, never to a copy";
  Registration nobody;
  nobody.receivedUtc = "2024-02-25T08:00:00Z";
  nobody.productRecords = {{"MFGR", "NDRW"}, {"PROD", "KVRA"}};
  for (int i = 0; i < 2; ++i) {
    store->Add(nobody, &error, &added);
    EXPECT_EQ(added.duplicateOf, 0) << "a registration naming no contact is nobody's copy";
  }
  std::vector<Registration> all;
  ASSERT_TRUE(store->ForEach(
      false,
      [&](const Registration& r) {
        all.push_back(r);
        return true;
      },
      &error))
      << error;
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].channel, "e-mail");
  EXPECT_EQ(all[0].sender, "ada@example.org");
  EXPECT_EQ(all[0].messageId, "m1@x");
  EXPECT_EQ(all[1].id, copy);
  EXPECT_EQ(all[1].duplicateOf, first);
  EXPECT_EQ(all[3].id, lateCopy);
  EXPECT_EQ(all[3].duplicateOf, late);
  EXPECT_EQ(all[4].channel, "modem");
  EXPECT_EQ(all[4].messageId, "");

  // A refused message, bytes exact, with the reason.
  KeptAside aside;
  aside.receivedUtc = "2024-03-01T00:00:00Z";
  aside.source = "LMTP /run/lmtp";
  aside.sender = "x@y";
  aside.messageId = "bad@x";
  aside.reason = "it is no registration";
  aside.raw = std::string("Subject: \xff\0\r\n\r\nbody", 19);
  const int64_t kept = store->KeepAside(aside, &error);
  ASSERT_GT(kept, 0) << error;
  std::vector<KeptAside> back;
  for (const bool withRaw : {true, false}) {
    back.clear();
    ASSERT_TRUE(store->ForEachKeptAside(
        withRaw,
        [&](const KeptAside& m) {
          back.push_back(m);
          return true;
        },
        &error))
        << error;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, kept);
    EXPECT_EQ(back[0].reason, aside.reason);
    EXPECT_EQ(back[0].source, aside.source);
    EXPECT_EQ(back[0].messageId, aside.messageId);
    EXPECT_EQ(back[0].raw, withRaw ? aside.raw : "");
  }
}

TEST_P(StoreTest, APageIsKeptWithItsImageAndValuesAndItsReviewStoresItsRegistration) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  const int64_t call = store->Add(Sample("Ada"), &error);
  ASSERT_GT(call, 0) << error;
  auto page = [](const char* source) {
    velko::service::StoredPage p;
    p.receivedUtc = "2024-05-02T09:00:00Z";
    p.channel = velko::service::kChannelFax;
    p.source = source;
    p.format = "TIFF G4";
    p.image = std::string("II*\0\xff\0\x01", 7);  // bytes exact, zeros and all
    p.doubts = "the rows break off";
    p.values = {{"MFGR", "NDRW", 0.99, true, "", 1, 0, false, ""},
                {"FNAM", "Ad\xc3\xa4", 0.42, false, "an accent more or less", 1, 5, false, ""},
                {"NOTE", "'); DROP TABLE paper_reads; --", 0.9, true, "", 2, 3, false, ""}};
    return p;
  };
  // Read for certain: the page and its registration together, linked to
  // the call it is a copy of.
  Registration fromPage = Sample("Ada");
  fromPage.channel = velko::service::kChannelFax;
  fromPage.receivedUtc = "2024-05-02T09:00:00Z";
  velko::service::Added added;
  int64_t registration = 0;
  const int64_t certain = store->AddPage(page("spool/1.tif"), &fromPage, &added, &registration,
                                         &error);
  ASSERT_GT(certain, 0) << error;
  EXPECT_GT(registration, call);
  EXPECT_EQ(added.duplicateOf, call);
  // Doubtful: it waits, with no registration.
  const int64_t doubtful = store->AddPage(page("spool/2.tif"), nullptr, nullptr, nullptr, &error);
  ASSERT_GT(doubtful, 0) << error;

  velko::service::StoredPage back;
  bool found = false;
  ASSERT_TRUE(store->GetPage(doubtful, &back, &found, &error)) << error;
  ASSERT_TRUE(found);
  const velko::service::StoredPage sent = page("spool/2.tif");
  EXPECT_EQ(back.image, sent.image);
  EXPECT_EQ(back.values, sent.values);
  EXPECT_EQ(back.review, velko::service::kPageNeedsReview);
  EXPECT_EQ(back.doubts, sent.doubts);
  EXPECT_EQ(back.registrationId, 0);
  EXPECT_TRUE(store->GetPage(doubtful + 100, &back, &found, &error));
  EXPECT_FALSE(found);

  auto listed = [&](const std::string& review) {
    std::vector<int64_t> ids;
    EXPECT_TRUE(store->ForEachPage(
        review, false,
        [&](const velko::service::StoredPage& p) {
          EXPECT_TRUE(p.image.empty());
          EXPECT_TRUE(p.values.empty());
          ids.push_back(p.id);
          return true;
        },
        &error))
        << error;
    return ids;
  };
  EXPECT_EQ(listed(velko::service::kPageNeedsReview), std::vector<int64_t>{doubtful});
  EXPECT_EQ(listed(velko::service::kPageCertain), std::vector<int64_t>{certain});
  EXPECT_EQ(listed(""), (std::vector<int64_t>{certain, doubtful}));

  // The review: the values as the person left them, who it was, and the
  // registration, once.
  std::vector<velko::service::PageValue> reviewed = sent.values;
  reviewed[1].readValue = reviewed[1].value;
  reviewed[1].value = "Ada";
  reviewed[1].corrected = true;
  const int64_t closed = store->CloseReview(doubtful, "Ines Okafor", "2024-05-03T10:00:00Z",
                                            reviewed, fromPage, &added, &error);
  ASSERT_GT(closed, registration) << error;
  EXPECT_EQ(added.duplicateOf, call);
  ASSERT_TRUE(store->GetPage(doubtful, &back, &found, &error)) << error;
  EXPECT_EQ(back.review, velko::service::kPageReviewed);
  EXPECT_EQ(back.reviewer, "Ines Okafor");
  EXPECT_EQ(back.reviewedUtc, "2024-05-03T10:00:00Z");
  EXPECT_EQ(back.registrationId, closed);
  EXPECT_EQ(back.values, reviewed);
  EXPECT_EQ(store->CloseReview(doubtful, "Someone Else", "2024-05-03T11:00:00Z", reviewed,
                               fromPage, &added, &error),
            0);
  EXPECT_NE(error.find("is not under review"), std::string::npos) << error;
  EXPECT_EQ(store->CloseReview(certain, "Someone Else", "2024-05-03T11:00:00Z", reviewed,
                               fromPage, &added, &error),
            0);
  EXPECT_EQ(store->CloseReview(doubtful + 100, "Someone Else", "2024-05-03T11:00:00Z", reviewed,
                               fromPage, &added, &error),
            0);
  EXPECT_NE(error.find("there is no page"), std::string::npos) << error;
  EXPECT_EQ(Number("SELECT count(*) FROM registrations"), 3);
  EXPECT_EQ(Number("SELECT count(*) FROM paper_reads"), 2);
}

// A store of the first schema (before mail) is brought up to date in
// place by the service, never by the inspector: its calls become the
// channel "modem", and a new copy of one of them is linked to it.
TEST_P(StoreTest, AStoreOfTheFirstSchemaIsBroughtUpToDateByTheServiceAlone) {
  const std::string tables =
      "CREATE TABLE registrations (id {ID} PRIMARY KEY, received_utc TEXT NOT NULL, peer TEXT NOT "
      "NULL, record_type {B} NOT NULL, manufacturer {B} NOT NULL, product {B} NOT NULL, reply {B} "
      "NOT NULL, reply_script TEXT NOT NULL, outcome TEXT NOT NULL);"
      "CREATE TABLE records (registration_id {REF} NOT NULL REFERENCES registrations(id) ON DELETE "
      "CASCADE, packet INTEGER NOT NULL, position INTEGER NOT NULL, tag {B} NOT NULL, value {B} "
      "NOT "
      "NULL, PRIMARY KEY (registration_id, packet, position));";
  auto spelled = [&](const char* id, const char* bytes, const char* ref) {
    std::string sql = tables;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"{ID}", id}, {"{B}", bytes}, {"{REF}", ref}}) {
      for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from))
        sql.replace(at, from.size(), to);
    }
    return sql;
  };
  Sql(spelled("INTEGER", "BLOB", "INTEGER") +
          "INSERT INTO registrations VALUES (1, '2024-05-01T12:00:00Z', '127.0.0.1:1', "
          "X'5265676973746572', X'4E445257', X'4B565241', X'', '', 'completed');"
          "INSERT INTO records VALUES (1, 1, 1, X'4D464752', X'4E445257');"
          "INSERT INTO records VALUES (1, 2, 1, X'464E414D', X'416461');"
          "PRAGMA user_version=1;",
      spelled("BIGSERIAL", "BYTEA", "BIGINT") +
          "INSERT INTO registrations VALUES (1, '2024-05-01T12:00:00Z', '127.0.0.1:1', "
          "'Register', 'NDRW', 'KVRA', '', '', 'completed');"
          "SELECT setval(pg_get_serial_sequence('registrations', 'id'), 1);"
          "INSERT INTO records VALUES (1, 1, 1, 'MFGR', 'NDRW'), (1, 2, 1, 'FNAM', 'Ada');"
          "CREATE TABLE velko_schema (version INTEGER NOT NULL);"
          "INSERT INTO velko_schema VALUES (1);");
  std::string error;
  EXPECT_FALSE(OpenStore(address_, StoreOpen::kRead, &error));
  EXPECT_NE(error.find("the store has schema 1; velko-service brings it to schema " +
                       std::to_string(velko::service::CurrentSchemaVersion())),
            std::string::npos)
      << error;

  auto store = Open();
  ASSERT_TRUE(store);
  Registration old;
  bool found = false;
  ASSERT_TRUE(store->Get(1, &old, &found, &error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(old.channel, "modem");
  EXPECT_EQ(old.duplicateOf, 0);
  EXPECT_EQ(old.fields, (std::vector<StoredRecord>{{"FNAM", "Ada"}}));
  Registration retry = old;
  retry.receivedUtc = "2024-05-01T12:05:00Z";
  velko::service::Added added;
  const int64_t id = store->Add(retry, &error, &added);
  EXPECT_EQ(id, 2) << error;
  EXPECT_EQ(added.duplicateOf, 1);
  EXPECT_EQ(Number("SELECT count(*) FROM kept_aside"), 0);
  // The earlier registration is found by its words like a new one.
  std::vector<velko::service::RegistrationRow> rows;
  velko::service::RegistrationQuery byName;
  byName.search = "ADA";
  ASSERT_TRUE(store->Find(byName, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, 1);
  EXPECT_EQ(rows[1].name, "Ada");
  EXPECT_EQ(Number("SELECT count(*) FROM paper_reads"), 0);
  store.reset();
  EXPECT_TRUE(OpenStore(address_, StoreOpen::kRead, &error)) << error;
}

// Three rounds of four buyers (ids 1 to 12, a buyer every fourth), on
// days and channels of their own.
void AddBuyers(RegistrationStore& store) {
  struct Buyer {
    const char* first;
    const char* last;
    const char* company;
    const char* email;
    const char* product;
    const char* type;
    const char* channel;
    const char* day;
  };
  const Buyer buyers[] = {
      {"Ada", "Lovelace", "Analytical Engines Ltd", "ada@engines.example", "KVRA", "Register",
       "modem", "2024-05-01"},
      {"Charles", "Babbage", "Difference & Co", "cb@diff.example", "KVRA", "Order", "e-mail",
       "2024-05-02"},
      {"Grace", "Hopper", "Navy", "grace@navy.example", "ZZTP", "Register", "modem", "2024-05-03"},
      {"Alan", "Turing", "Bletchley", "alan@park.example", "KVRA", "Register", "e-mail",
       "2024-05-04"},
  };
  std::string error;
  for (int round = 0; round < 3; ++round) {
    for (const Buyer& b : buyers) {
      Registration r;
      r.receivedUtc = std::string(b.day) + "T10:00:0" + std::to_string(round) + "Z";
      r.peer = "127.0.0.1:1";
      r.recordType = b.type;
      r.product = b.product;
      r.channel = b.channel;
      r.outcome = "completed";
      r.fields = {{"FNAM", b.first}, {"LNAM", b.last},   {"COMP", b.company},
                  {"CTRY", "UK"},    {"EMAL", b.email},  {"PCOD", "PRKD771"},
                  {"SRNU", std::to_string(round)}};
      ASSERT_NE(store.Add(r, &error), 0) << error;
    }
  }
}

using Query = velko::service::RegistrationQuery;

// A query with what `set` sets.
template <typename Set>
Query QueryWith(Set set) {
  Query query;
  set(query);
  return query;
}

struct PageCase {
  const char* name;
  Query query;
  std::vector<int64_t> ids;
};

// What each search, filter and page finds in the buyers' store.
std::vector<PageCase> PageCases() {
  return {
      {"everything, newest first", Query(), {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"a last name, any case", QueryWith([](Query& x) { x.search = "hOpPeR"; }), {11, 7, 3}},
      {"a last name's start", QueryWith([](Query& x) { x.search = "hop*"; }), {11, 7, 3}},
      {"only a start asks for one", QueryWith([](Query& x) { x.search = "hop"; }), {}},
      {"a company's second word", QueryWith([](Query& x) { x.search = "engines"; }), {9, 5, 1}},
      {"first and last name", QueryWith([](Query& x) { x.search = "alan turing"; }), {12, 8, 4}},
      {"first and the start of last",
       QueryWith([](Query& x) { x.search = "alan tur *"; }),
       {12, 8, 4}},
      {"an e-mail address", QueryWith([](Query& x) { x.search = "cb@diff.example"; }), {10, 6, 2}},
      {"an e-mail's start", QueryWith([](Query& x) { x.search = "cb@d*"; }), {10, 6, 2}},
      {"a product", QueryWith([](Query& x) { x.search = "zztp"; }), {11, 7, 3}},
      {"the priority code",
       QueryWith([](Query& x) { x.search = "prkd771"; }),
       {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"no such word", QueryWith([](Query& x) { x.search = "nobody"; }), {}},
      {"a channel", QueryWith([](Query& x) { x.channel = "e-mail"; }), {12, 10, 8, 6, 4, 2}},
      {"a product filter", QueryWith([](Query& x) { x.product = "ZZTP"; }), {11, 7, 3}},
      {"a type", QueryWith([](Query& x) { x.recordType = "Order"; }), {10, 6, 2}},
      {"a range of days",
       QueryWith([](Query& x) {
         x.fromUtc = "2024-05-02";
         x.untilUtc = "2024-05-04";
       }),
       {11, 10, 7, 6, 3, 2}},
      {"filters together",
       QueryWith([](Query& x) {
         x.channel = "modem";
         x.search = "grace";
       }),
       {11, 7, 3}},
      {"a word and a deep page",
       QueryWith([](Query& x) {
         x.search = "prkd771";
         x.before = 7;
         x.limit = 2;
       }),
       {6, 5}},
      {"a word and the page before",
       QueryWith([](Query& x) {
         x.search = "prkd771";
         x.after = 7;
         x.limit = 2;
       }),
       {9, 8}},
      {"the page after id 9, three long",
       QueryWith([](Query& x) {
         x.before = 9;
         x.limit = 3;
       }),
       {8, 7, 6}},
      {"the page before id 6, three long",
       QueryWith([](Query& x) {
         x.after = 6;
         x.limit = 3;
       }),
       {9, 8, 7}},
      {"a deep page of a channel",
       QueryWith([](Query& x) {
         x.channel = "modem";
         x.before = 5;
       }),
       {3, 1}},
  };
}

// The copies of a registration and the dashboard's reading.
void CheckCopiesAndTally(RegistrationStore& store) {
  std::string error;
  Registration copy;
  bool found = false;
  ASSERT_TRUE(store.Get(1, &copy, &found, &error)) << error;
  copy.receivedUtc = "2024-05-01T10:05:00Z";
  velko::service::Added added;
  const int64_t copyId = store.Add(copy, &error, &added);
  ASSERT_EQ(added.duplicateOf, 1) << error;
  std::vector<int64_t> copies;
  ASSERT_TRUE(store.CopiesOf(1, &copies, &error)) << error;
  EXPECT_EQ(copies, std::vector<int64_t>{copyId});
  std::vector<velko::service::TallyRow> tally;
  ASSERT_TRUE(store.ForEachTally(
      11,
      [&](const velko::service::TallyRow& t) {
        tally.push_back(t);
        return true;
      },
      &error))
      << error;
  ASSERT_EQ(tally.size(), 2u);
  EXPECT_EQ(tally[0].id, 12);
  EXPECT_EQ(tally[0].country, "UK");
  EXPECT_EQ(tally[0].channel, "e-mail");
  EXPECT_EQ(tally[1].duplicateOf, 1);
}

// The console's pages: every search and filter, newest first, a page at
// a time by the id (forward and back), with the buyer's columns.
TEST_P(StoreTest, PagesOfRegistrationsMatchEverySearchAndFilterByKeyset) {
  auto store = Open();
  ASSERT_TRUE(store);
  ASSERT_NO_FATAL_FAILURE(AddBuyers(*store));
  std::string error;
  auto ids = [&](const Query& q) {
    std::vector<velko::service::RegistrationRow> rows;
    EXPECT_TRUE(store->Find(q, &rows, &error)) << error;
    std::vector<int64_t> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  };
  for (const PageCase& c : PageCases()) EXPECT_EQ(ids(c.query), c.ids) << c.name;
  std::vector<velko::service::RegistrationRow> rows;
  ASSERT_TRUE(store->Find(QueryWith([](Query& x) { x.limit = 1; }), &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Alan Turing");
  EXPECT_EQ(rows[0].company, "Bletchley");
  EXPECT_EQ(rows[0].country, "UK");
  EXPECT_EQ(rows[0].email, "alan@park.example");
  EXPECT_EQ(rows[0].channel, "e-mail");
  EXPECT_EQ(rows[0].receivedUtc, "2024-05-04T10:00:02Z");

  CheckCopiesAndTally(*store);
}

TEST_P(StoreTest, CallsAreCountedByDayAndOutcome) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  for (const char* outcome : {"completed", "aborted at the field packet", "completed"})
    ASSERT_TRUE(store->CountCall("2024-05-01", outcome, &error)) << error;
  ASSERT_TRUE(store->CountCall("2024-05-02", "completed", &error)) << error;
  std::vector<velko::service::CallCount> counts;
  ASSERT_TRUE(store->CallCounts(&counts, &error)) << error;
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0].outcome, "aborted at the field packet");
  EXPECT_EQ(counts[0].calls, 1);
  EXPECT_EQ(counts[1].outcome, "completed");
  EXPECT_EQ(counts[1].calls, 2);
  EXPECT_EQ(counts[2].day, "2024-05-02");
  // A reading store sees them too.
  store.reset();
  auto reader = Open(StoreOpen::kRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->CallCounts(&counts, &error)) << error;
  EXPECT_EQ(counts.size(), 3u);
}

TEST_P(StoreTest, PagesWaitForReviewWithTheirPictureAndKeepWhoReviewedThem) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  velko::service::StoredPage page;
  page.receivedUtc = "2024-05-01T10:00:00Z";
  page.source = "fax 0012.tif";
  page.format = "TIFF G4";
  page.image = std::string("II*\0\0\xff\x01", 7);  // bytes of every kind
  page.values = {{"FNAM", "Anna", 0.42, false, "", 1, 0, false, ""}};
  const int64_t first = store->AddPage(page, nullptr, nullptr, nullptr, &error);
  ASSERT_GT(first, 0) << error;
  // A page stored as a registration is found from it.
  Registration registration;
  registration.receivedUtc = "2024-05-01T10:00:00Z";
  registration.channel = velko::service::kChannelMail;
  page.channel = velko::service::kChannelMail;
  page.source = "scanner";
  page.review = velko::service::kPageCertain;
  int64_t registered = 0;
  const int64_t second = store->AddPage(page, &registration, nullptr, &registered, &error);
  ASSERT_GT(second, first) << error;
  ASSERT_GT(registered, 0);
  page.review = velko::service::kPageNeedsReview;
  const int64_t third = store->AddPage(page, nullptr, nullptr, nullptr, &error);
  ASSERT_GT(third, second) << error;

  std::vector<velko::service::StoredPage> pages;
  auto list = [&](RegistrationStore* s, const std::string& review) {
    pages.clear();
    return s->ForEachPage(
        review, false,
        [&](const velko::service::StoredPage& p) {
          pages.push_back(p);
          return true;
        },
        &error);
  };
  ASSERT_TRUE(list(store.get(), velko::service::kPageNeedsReview)) << error;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].id, first);  // in the order kept
  EXPECT_EQ(pages[1].id, third);
  EXPECT_EQ(pages[1].channel, "mail");
  EXPECT_EQ(pages[0].source, "fax 0012.tif");
  EXPECT_TRUE(pages[0].image.empty());  // a list holds no pictures

  std::vector<velko::service::PageValue> left = page.values;
  left[0].value = "Anne";
  left[0].corrected = true;
  left[0].readValue = "Anna";
  Registration reviewed;
  reviewed.receivedUtc = "2024-05-02T08:00:00Z";
  reviewed.channel = velko::service::kChannelFax;
  const int64_t fromReview =
      store->CloseReview(first, "ed", "2024-05-02T08:00:00Z", left, reviewed, nullptr, &error);
  ASSERT_GT(fromReview, 0) << error;
  // A review ends once.
  EXPECT_EQ(
      store->CloseReview(first, "vi", "2024-05-03T08:00:00Z", left, reviewed, nullptr, &error), 0);
  EXPECT_EQ(store->CloseReview(999, "vi", "2024-05-03T08:00:00Z", left, reviewed, nullptr, &error),
            0);

  // A reading connection sees the page as reviewed, with its picture.
  store.reset();
  auto reader = Open(StoreOpen::kRead);
  ASSERT_TRUE(reader);
  velko::service::StoredPage got;
  bool found = false;
  ASSERT_TRUE(reader->GetPage(first, &got, &found, &error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(got.image, page.image);
  EXPECT_EQ(got.format, "TIFF G4");
  EXPECT_EQ(got.values, left);
  EXPECT_EQ(got.review, velko::service::kPageReviewed);
  EXPECT_EQ(got.reviewer, "ed");
  EXPECT_EQ(got.reviewedUtc, "2024-05-02T08:00:00Z");
  EXPECT_EQ(got.registrationId, fromReview);
  ASSERT_TRUE(list(reader.get(), velko::service::kPageNeedsReview)) << error;
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].id, third);
  ASSERT_TRUE(list(reader.get(), "")) << error;
  ASSERT_EQ(pages.size(), 3u);
  ASSERT_TRUE(reader->GetPage(999, &got, &found, &error)) << error;
  EXPECT_FALSE(found);
  // Each registration from a page names its page.
  EXPECT_EQ(pages[0].registrationId, fromReview);
  EXPECT_EQ(pages[1].registrationId, registered);
  EXPECT_EQ(pages[2].registrationId, 0);
}

TEST_P(StoreTest, TablesOfAnotherKindAreNotTakenForAStore) {
  // Runs before any store is opened, so the table named registrations is there first, with a
  // column that is not the store's. The name alone must not be enough to accept it, nor may
  // kCreate build on top of it.
  Sql("CREATE TABLE registrations (title TEXT)", "CREATE TABLE registrations (title TEXT)");
  std::string error;
  EXPECT_FALSE(OpenStore(address_, StoreOpen::kCreate, &error));
  EXPECT_NE(error.find(GetParam() == Engine::kSqlite
                           ? "the file holds another database, not a store of registrations"
                           : "the database holds tables named registrations or records that are "
                             "not a store of registrations"),
            std::string::npos)
      << error;
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& row) {
                           return std::string(EngineName(row.param));
                         });

TEST(SqliteStoreTest, FilesItMustNotUseAreRefusedWithTheReason) {
  std::string error;
  const std::string text = TempPath("notes.txt");
  // The stream is a temporary, so the text is flushed and the file closed before OpenStore reads
  // it.
  std::ofstream(text) << "these are notes, not a database, and long enough to be read as one\n";
  EXPECT_FALSE(OpenStore(text, StoreOpen::kCreate, &error));
  EXPECT_EQ(error, "cannot use the store " + text + ": cannot read it: file is not a database");

  // kExisting must not create the file: a mistyped path gives an error instead of a new, empty
  // store.
  EXPECT_FALSE(OpenStore(TempPath("absent.sqlite"), StoreOpen::kExisting, &error));
  EXPECT_EQ(error, "no store at " + TempPath("absent.sqlite"));
  EXPECT_FALSE(OpenStore(std::getenv("TMPDIR"), StoreOpen::kCreate, &error));
  EXPECT_EQ(error, std::string(std::getenv("TMPDIR")) + " is not a regular file");

  // An address with a foreign scheme must not be taken for a relative file path, which would
  // quietly create an SQLite file under an odd name.
  EXPECT_FALSE(OpenStore("mysql://127.0.0.1/velko", StoreOpen::kCreate, &error));
  EXPECT_EQ(error,
            "unknown kind of store address (an SQLite file path, sqlite:PATH or postgresql://...)");
}

TEST(SqliteStoreTest, KeepsAWriteAheadLogAndItsSchemaVersion) {
  const std::string path = TempPath("wal.sqlite");
  std::string error;
  auto store = OpenStore(path, StoreOpen::kCreate, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_GT(store->Add(Sample("Ada"), &error), 0) << error;
  struct stat st {};
  // Looked for while the store is still open, because SQLite normally deletes the -wal file when
  // the last connection closes. Resetting the store earlier would make this fail.
  EXPECT_EQ(::stat((path + "-wal").c_str(), &st), 0) << "the store keeps a write-ahead log";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  // Compared with the service's own number, so this check holds when the schema version is raised.
  EXPECT_EQ(sqlite3_column_int64(version, 0), velko::service::CurrentSchemaVersion());
  sqlite3_finalize(version);
  sqlite3_close(db);
}

TEST(SqliteStoreTest, TheDefaultStoreLivesInTheKitsDataFolder) {
  EXPECT_EQ(velko::service::DefaultStoreAddress(),
            std::string(std::getenv("XDG_DATA_HOME")) + "/Ravencroft/registrations.sqlite");
}

TEST(SqliteStoreTest, WithoutAHomeThereIsNoDefaultStore) {
  // Only root can switch to another user, so elsewhere the case is skipped and not failed.
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  EXPECT_EQ(
      velko::test::WithoutHome(velko::test::kNobody,
                               [] { return "'" + velko::service::DefaultStoreAddress() + "'"; }),
      "''")
      << "never a store at the root of the file system";
}

// What the PostgreSQL engine says when it cannot use a database, and that
// it never repeats the password it was given.
TEST(PostgresStoreTest, RefusalsNameTheReasonAndNeverThePassword) {
  velko::test::PostgresServer* server = PostgresEnvironment::Server();
  // These cases don't use the StoreTest fixture, so they check for themselves that the server
  // started, and show why if it didn't.
  ASSERT_TRUE(server) << PostgresEnvironment::StartError();
  const std::string database = velko::test::FreshPostgresDatabase();
  ASSERT_FALSE(database.empty());
  const std::string secret = server->Password();
  const std::string port = std::to_string(server->Port());
  struct Row {
    std::string address;
    StoreOpen mode;
    std::string reason;
  };
  // The rows run in order, and the first needs a database without a store in it, so the open that
  // succeeds comes only after the loop. The wrong password is the real one with "wrong" in front:
  // a message repeating what it was given would still contain the secret and be caught. The third
  // row has a parameter libpq doesn't know, and the last limits the wait for a connection to 5
  // seconds.
  const Row rows[] = {
      {server->AddressWithPassword(database), StoreOpen::kExisting,
       "no store of registrations in this database"},
      {"postgresql://velko:wrong" + secret + "@127.0.0.1:" + port + "/" + database,
       StoreOpen::kCreate, "password authentication failed for user \"velko\""},
      {"postgresql://velko:" + secret + "@127.0.0.1:" + port + "/" + database + "?colour=blue",
       StoreOpen::kCreate, "the store address is not a PostgreSQL address libpq can read"},
      {"postgresql://velko:" + secret + "@127.0.0.1:1/" + database + "?connect_timeout=5",
       StoreOpen::kCreate, "cannot connect to the PostgreSQL store: "},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(OpenStore(row.address, row.mode, &error)) << row.reason;
    EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    EXPECT_EQ(error.find(secret), std::string::npos) << "the password shows in: " << error;
  }
  EXPECT_TRUE(velko::service::StoreAddressHasPassword(server->AddressWithPassword(database)));
  EXPECT_FALSE(velko::service::StoreAddressHasPassword(server->Address(database)));
  // A file path may hold a colon and an @ too; without a PostgreSQL scheme that is no password.
  EXPECT_FALSE(velko::service::StoreAddressHasPassword("/srv/velko:secret@x.sqlite"));

  // What the log shows of a store: user, host, port and database.
  std::string error;
  auto store = OpenStore(server->AddressWithPassword(database), StoreOpen::kCreate, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->Describe(), "PostgreSQL velko@127.0.0.1:" + port + "/" + database);
}

// A connection the database cut (a restart, a network fault) is made again
// for the next registration; the one in flight fails with a reason.
TEST(PostgresStoreTest, AConnectionTheDatabaseCutIsMadeAgain) {
  velko::test::PostgresServer* server = PostgresEnvironment::Server();
  ASSERT_TRUE(server) << PostgresEnvironment::StartError();
  const std::string database = velko::test::FreshPostgresDatabase();
  ASSERT_FALSE(database.empty());
  std::string error;
  auto store = OpenStore(server->AddressWithPassword(database), StoreOpen::kCreate, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_GT(store->Add(Sample("before"), &error), 0) << error;
  // Sent from the postgres database, so this session isn't among those it ends; the pid condition
  // also keeps it from ending itself.
  ASSERT_TRUE(server->Execute("postgres",
                              "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                              "datname = '" +
                                  database + "' AND pid <> pg_backend_pid()",
                              &error))
      << error;
  // The cut is done once the database has no session on it left.
  std::string sessions = "1";
  for (int i = 0; i < 200 && sessions != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(server->Query(
        "postgres", "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database + "'",
        &sessions, &error))
        << error;
  }
  ASSERT_EQ(sessions, "0");
  // Nothing was in flight during the cut, so the very first Add after it must succeed, on a new
  // connection, without the caller trying again.
  const int64_t id = store->Add(Sample("after"), &error);
  EXPECT_GT(id, 0) << error;
  Registration back;
  bool found = false;
  // Read back to show that the id belongs to a registration really kept after the reconnection.
  ASSERT_TRUE(store->Get(id, &back, &found, &error)) << error;
  EXPECT_TRUE(found);
  EXPECT_EQ(back.fields[0].value, "after");
}

}  // namespace
