// The store of registrations on a real SQLite file: kept byte for byte,
// whole or not at all, from many threads at once, its schema versioned;
// stores it must not use are refused with a reason.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/WithoutHome.h"

using velko::service::OpenStore;
using velko::service::Registration;
using velko::service::StoredRecord;
using velko::service::StoreOpen;

namespace {

std::string TempPath(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

Registration Sample(const std::string& name) {
  Registration r;
  r.receivedUtc = "2024-05-01T12:34:56Z";
  r.peer = "127.0.0.1:40000";
  r.recordType = "Register";
  r.manufacturer = "NDRW";
  r.product = "KVRA";
  r.typeRecords = {{"TYPE", "Register"}};
  r.productRecords = {{"MFGR", "NDRW"}, {"PROD", "KVRA"}, {"mFNM", "Lumbervale"}};
  r.fields = {{"FNAM", name},
              {"CITY", "K\xf6ln"},                           // not UTF-8: kept as it came
              {"NOTE", "'); DROP TABLE registrations; --"},  // data, never SQL
              {"FNAM", "again"},                             // a repeated tag stays
              {"EMPT", ""},
              {std::string("\x01\xff:Z", 4), std::string("\0\x80", 2)}};
  r.reply = std::string("TCMD\0\0\0\x0e____SetFinish\0", 22);
  r.replyScript = "thank-you.reply";
  r.outcome = velko::service::kOutcomeReplying;
  return r;
}

int64_t SchemaVersionOf(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
  sqlite3_step(st);
  const int64_t v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

void Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(StoreTest, KeepsEveryRecordByteForByteInTheOrderReceived) {
  const std::string path = TempPath("exact.sqlite");
  std::string error;
  auto store = OpenStore(path, StoreOpen::kCreate, &error);
  ASSERT_TRUE(store) << error;
  const Registration sent = Sample("Ada");
  const int64_t id = store->Add(sent, &error);
  ASSERT_GT(id, 0) << error;
  ASSERT_TRUE(store->SetOutcome(id, "completed", &error)) << error;
  store.reset();

  store = OpenStore("sqlite://" + path, StoreOpen::kExisting, &error);
  ASSERT_TRUE(store) << error;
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
  EXPECT_TRUE(store->Get(id + 1, &back, &found, &error));
  EXPECT_FALSE(found);
  EXPECT_EQ(SchemaVersionOf(path), velko::service::CurrentSchemaVersion());
  struct stat st {};
  EXPECT_EQ(::stat((path + "-wal").c_str(), &st), 0) << "the store keeps a write-ahead log";
}

TEST(StoreTest, ManySessionsAddAtOnceAndEachRegistrationIsWhole) {
  const std::string path = TempPath("many.sqlite");
  std::string error;
  auto store = OpenStore("sqlite:" + path, StoreOpen::kCreate, &error);
  ASSERT_TRUE(store) << error;
  std::vector<std::thread> sessions;
  for (int t = 0; t < 8; ++t) {
    sessions.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string why;
        EXPECT_GT(store->Add(Sample("caller " + std::to_string(t * 100 + i)), &why), 0) << why;
      }
    });
  }
  for (auto& s : sessions) s.join();
  int count = 0;
  int64_t last = 0;
  ASSERT_TRUE(store->ForEach(
      true,
      [&](const Registration& r) {
        ++count;
        EXPECT_GT(r.id, last);
        last = r.id;
        EXPECT_EQ(r.fields.size(), 6u);
        EXPECT_EQ(r.productRecords.size(), 3u);
        return true;
      },
      &error))
      << error;
  EXPECT_EQ(count, 160);
}

TEST(StoreTest, StoresItMustNotUseAreRefusedWithTheReason) {
  std::string error;
  const std::string newer = TempPath("newer.sqlite");
  ASSERT_TRUE(OpenStore(newer, StoreOpen::kCreate, &error));
  Exec(newer, "PRAGMA user_version=99");
  EXPECT_FALSE(OpenStore(newer, StoreOpen::kCreate, &error));
  EXPECT_EQ(error,
            "cannot use the store " + newer +
                ": the store was made by a newer service (schema 99; this one knows up to 1)");

  const std::string foreign = TempPath("foreign.sqlite");
  Exec(foreign, "CREATE TABLE music (title TEXT)");
  EXPECT_FALSE(OpenStore(foreign, StoreOpen::kCreate, &error));
  EXPECT_EQ(error, "cannot use the store " + foreign +
                       ": the file holds another database, not a store of registrations");

  const std::string text = TempPath("notes.txt");
  std::ofstream(text) << "these are notes, not a database, and long enough to be read as one\n";
  EXPECT_FALSE(OpenStore(text, StoreOpen::kCreate, &error));
  EXPECT_EQ(error, "cannot use the store " + text + ": cannot read it: file is not a database");

  EXPECT_FALSE(OpenStore(TempPath("absent.sqlite"), StoreOpen::kExisting, &error));
  EXPECT_EQ(error, "no store at " + TempPath("absent.sqlite"));
  EXPECT_FALSE(OpenStore(std::getenv("TMPDIR"), StoreOpen::kCreate, &error));
  EXPECT_EQ(error, std::string(std::getenv("TMPDIR")) + " is not a regular file");

  EXPECT_FALSE(
      OpenStore("postgresql://service:secret@127.0.0.1/velko", StoreOpen::kCreate, &error));
  EXPECT_EQ(error, "PostgreSQL stores are not built yet; use an SQLite file");
  EXPECT_FALSE(OpenStore("mysql://127.0.0.1/velko", StoreOpen::kCreate, &error));
  EXPECT_EQ(error, "unknown kind of store address (an SQLite file path or sqlite:PATH)");
}

TEST(StoreTest, TheDefaultStoreLivesInTheKitsDataFolder) {
  EXPECT_EQ(velko::service::DefaultStoreAddress(),
            std::string(std::getenv("XDG_DATA_HOME")) + "/Ravencroft/registrations.sqlite");
}

TEST(StoreTest, WithoutAHomeThereIsNoDefaultStore) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  EXPECT_EQ(
      velko::test::WithoutHome(velko::test::kNobody,
                               [] { return "'" + velko::service::DefaultStoreAddress() + "'"; }),
      "''")
      << "never a store at the root of the file system";
}

}  // namespace
