// Who may use the console: its password hashes, tokens, cookies, the
// login limit, session ends, its own store of users and sessions, and a
// real console answering no page but the login page without a session.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "console/Access.h"
#include "console/Console.h"
#include "console/ConsoleStore.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"

namespace {

using namespace velko::console;

std::string Temp(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

class AccessTest : public velko::test::HomeTest {
 protected:
  void SetUp() override { ASSERT_TRUE(InitAccess()); }
};

TEST_F(AccessTest, PasswordsAreKeptAsArgon2idAndOnlyTheRightOneMatches) {
  std::string error;
  const std::string hash = HashPassword("correct horse battery", &error);
  ASSERT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash << error;
  EXPECT_EQ(hash.find("correct horse"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(hash, "correct horse battery"));
  EXPECT_FALSE(VerifyPassword(hash, "correct horse batterY"));
  EXPECT_FALSE(VerifyPassword(hash, ""));
  // The same password twice: two salts, two hashes.
  EXPECT_NE(HashPassword("correct horse battery", &error), hash);
  // A hash of another kind, or the password itself stored, never matches.
  for (const std::string& stored :
       {std::string("correct horse battery"),
        std::string("$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9"
                    "AjRbLCelDCy.g."),
        std::string("$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo"), std::string()}) {
    EXPECT_FALSE(VerifyPassword(stored, "correct horse battery")) << stored;
  }
  EXPECT_TRUE(HashPassword("short", &error).empty());
  EXPECT_NE(error.find("at least 10"), std::string::npos) << error;
  EXPECT_TRUE(HashPassword(std::string(kLongestPassword + 1, 'x'), &error).empty());
}

TEST_F(AccessTest, TokensAreRandomAndComparedWhole) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string t = RandomToken();
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(t).second);
  }
  const std::string t = RandomToken();
  EXPECT_EQ(TokenHash(t), TokenHash(t));
  EXPECT_NE(TokenHash(t), t);
  EXPECT_NE(TokenHash(t), TokenHash(RandomToken()));
  struct Case {
    std::string a, b;
    bool same;
  } const cases[] = {{t, t, true},
                     {t, t.substr(0, 63), false},
                     {t, t.substr(0, 63) + (t.back() == '0' ? "1" : "0"), false},
                     {"", "", false},
                     {t, "", false}};
  for (const Case& c : cases) EXPECT_EQ(SameToken(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST_F(AccessTest, TheSessionCookieIsHttpOnlyStrictAndSecureBehindTls) {
  EXPECT_EQ(CookieHeader(kSessionCookie, "abc", false),
            "velko_session=abc; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(CookieHeader(kSessionCookie, "abc", true),
            "velko_session=abc; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(CookieHeader(kSessionCookie, "", true, 0),
            "velko_session=; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0");
  struct Case {
    const char* header;
    const char* value;
  } const cases[] = {{"velko_session=abc", "abc"},
                     {"a=1; velko_session=abc; b=2", "abc"},
                     {"xvelko_session=abc", ""},
                     {"velko_sessionx=abc", ""},
                     {"velko_login=zz;velko_session=", ""},
                     {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(CookieValue(c.header, kSessionCookie), c.value) << c.header;
}

TEST_F(AccessTest, FailedLoginsAreLimitedPerAddressAndPerUser) {
  LoginLimiter limiter(/*perAddress=*/4, /*perUser=*/2, /*window=*/600);
  int64_t retry = 0;
  // Two failures for one user name close it from every address.
  limiter.Failed("10.0.0.1", "ed", 1000);
  EXPECT_TRUE(limiter.Allowed("10.0.0.9", "ed", 1001, &retry));
  limiter.Failed("10.0.0.2", "ed", 1002);
  EXPECT_FALSE(limiter.Allowed("10.0.0.9", "ed", 1003, &retry));
  EXPECT_EQ(retry, 597);
  EXPECT_TRUE(limiter.Allowed("10.0.0.9", "vi", 1003, &retry));
  // Four failures from one address close it for every user name.
  for (const char* user : {"a", "b", "c"}) limiter.Failed("10.0.0.1", user, 1010);
  EXPECT_FALSE(limiter.Allowed("10.0.0.1", "vi", 1011, &retry));
  EXPECT_TRUE(limiter.Allowed("10.0.0.3", "vi", 1011, &retry));
  // The window passes.
  EXPECT_TRUE(limiter.Allowed("10.0.0.9", "ed", 1600, &retry));
  EXPECT_TRUE(limiter.Allowed("10.0.0.1", "vi", 1600, &retry));
  // A good login clears the user's count.
  limiter.Failed("10.0.0.5", "vi", 2000);
  limiter.Succeeded("vi");
  limiter.Failed("10.0.0.5", "vi", 2001);
  EXPECT_TRUE(limiter.Allowed("10.0.0.5", "vi", 2002, &retry));
}

TEST_F(AccessTest, ASessionEndsWhenIdleOrTooOld) {
  const SessionLimits limits{60, 3600};
  struct Case {
    int64_t created, lastSeen, now;
    bool alive;
  } const cases[] = {{1000, 1000, 1000, true},  {1000, 1000, 1059, true},
                     {1000, 1000, 1060, false}, {1000, 4590, 4599, true},
                     {1000, 4590, 4600, false}, {1000, 1000, 999, false}};
  for (const Case& c : cases)
    EXPECT_EQ(limits.Alive(c.created, c.lastSeen, c.now), c.alive) << c.now;
}

TEST_F(AccessTest, TheConsolesStoreKeepsUsersAndEndsTheirSessionsOnChange) {
  const std::string path = Temp("console.sqlite");
  std::string error;
  auto store = ConsoleStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string hash = HashPassword("a long password", &error);
  ASSERT_TRUE(store->AddUser({"ed", hash, Role::kEditor}, &error)) << error;
  EXPECT_FALSE(store->AddUser({"ed", hash, Role::kViewer}, &error));
  EXPECT_EQ(error, "a user ed exists");
  auto session = [&](const std::string& token) {
    Session s;
    s.tokenHash = TokenHash(token);
    s.user = "ed";
    s.csrf = RandomToken();
    s.created = s.lastSeen = 100;
    EXPECT_TRUE(store->AddSession(s, &error)) << error;
    return s.tokenHash;
  };
  auto alive = [&](const std::string& tokenHash) {
    Session s;
    bool found = false;
    EXPECT_TRUE(store->FindSession(tokenHash, &s, &found, &error)) << error;
    return found;
  };
  const std::string first = session(RandomToken());
  ASSERT_TRUE(alive(first));
  // A new password, a new role, the user removed: each ends the sessions.
  ASSERT_TRUE(store->SetPassword("ed", HashPassword("another long one", &error), &error));
  EXPECT_FALSE(alive(first));
  const std::string second = session(RandomToken());
  ASSERT_TRUE(store->SetRole("ed", Role::kViewer, &error)) << error;
  EXPECT_FALSE(alive(second));
  const std::string third = session(RandomToken());
  ASSERT_TRUE(store->RemoveUser("ed", &error)) << error;
  EXPECT_FALSE(alive(third));
  EXPECT_FALSE(store->RemoveUser("ed", &error));
  EXPECT_EQ(error, "no user ed");
  // A link in its place, or another database, is refused.
  store.reset();
  const std::string link = Temp("link.sqlite");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ConsoleStore::Open(link, &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  std::string registrations = Temp("registrations.sqlite");
  ASSERT_TRUE(velko::service::OpenStore(registrations, velko::service::StoreOpen::kCreate, &error))
      << error;
  EXPECT_FALSE(ConsoleStore::Open(registrations, &error));
  EXPECT_NE(error.find("another database"), std::string::npos) << error;
}

// A correction names its row: a message reading one tag twice has each
// row corrected apart. A store kept before rows were named opens with its
// corrections, which name none.
TEST_F(AccessTest, TheConsolesStoreKeepsTheRowOfEachCorrection) {
  const std::string path = Temp("rows.sqlite");
  std::string error;
  {
    auto store = ConsoleStore::Open(path, &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->AddCorrection({10, "ed", "kept-aside/1", "PHON", "1", "2", 3}, &error));
    ASSERT_TRUE(store->AddCorrection({11, "ed", "kept-aside/1", "PHON", "5", "6", 4}, &error));
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // As the first schema had it: no rows.
    const char* older =
        "ALTER TABLE corrections DROP COLUMN row_index; DELETE FROM corrections WHERE at = 11;"
        "PRAGMA user_version=1;";
    EXPECT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  auto store = ConsoleStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->AddCorrection({12, "ed", "kept-aside/1", "PHON", "5", "7", 4}, &error));
  std::vector<Correction> corrections;
  ASSERT_TRUE(store->Corrections("kept-aside/1", &corrections, &error)) << error;
  ASSERT_EQ(corrections.size(), 2u);
  EXPECT_EQ(corrections[0].row, -1);
  EXPECT_EQ(corrections[0].after, "2");
  EXPECT_EQ(corrections[1].row, 4);
  EXPECT_EQ(corrections[1].after, "7");
}

// A real console on a free loopback port: without a session, every page
// sends the reader to the login page and every form is refused.
TEST_F(AccessTest, NoPageIsServedWithoutALoginButTheLoginPage) {
  std::string error;
  auto registrations = velko::service::OpenStore(Temp("r.sqlite"), velko::service::StoreOpen::kCreate, &error);
  ASSERT_TRUE(registrations) << error;
  registrations.reset();
  registrations = velko::service::OpenStore(Temp("r.sqlite"), velko::service::StoreOpen::kRead, &error);
  ASSERT_TRUE(registrations) << error;
  auto own = ConsoleStore::Open(Temp("c.sqlite"), &error);
  ASSERT_TRUE(own) << error;
  ConsoleOptions options;
  options.port = 0;
  options.scripts = Temp("");
  Console console(options, registrations.get(), own.get());
  ASSERT_TRUE(console.Start(&error)) << error;
  std::thread server([&] { console.Run(); });
  httplib::Client client("127.0.0.1", console.Port());
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  for (const char* path : {"/", "/registrations/1", "/export.csv", "/export.json?q=a",
                           "/dashboard", "/scripts", "/scripts/thank-you.reply", "/review",
                           "/review/kept-aside/1", "/review/kept-aside/1/image", "/audit",
                           "/no-such-page", "/login/../"}) {
    auto res = client.Get(path, {{"Cookie", "velko_session=" + std::string(64, 'a')}});
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 303) << path;
    EXPECT_EQ(res->get_header_value("Location"), "/login") << path;
    EXPECT_EQ(res->body.find("<table"), std::string::npos) << path;
  }
  for (const char* path : {"/logout", "/scripts/thank-you.reply", "/review/kept-aside/1"}) {
    auto res = client.Post(path, "csrf=x&text=y", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 403) << path;
  }
  auto login = client.Get("/login");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_NE(login->body.find("<form method=\"post\" action=\"/login\">"), std::string::npos);
  EXPECT_NE(login->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  // A login form posted without its cookie (from another site) is refused
  // before the password is looked at.
  auto forged = client.Post("/login", "csrf=abc&user=ed&password=whatever-it-is",
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  console.Stop();
  server.join();
}

}  // namespace
