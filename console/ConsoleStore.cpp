#include "console/ConsoleStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace velko::console {
namespace {

constexpr int kSchemaVersion = 2;
// The console's mark in the file's header ("VKCS"): a store of
// registrations, or any other SQLite file, has another.
constexpr int64_t kApplicationId = 0x564B4353;

const char* const kSchema =
    "CREATE TABLE users ("
    "  name TEXT PRIMARY KEY,"
    "  password_hash TEXT NOT NULL,"
    "  role TEXT NOT NULL);"
    "CREATE TABLE sessions ("
    "  token_hash TEXT PRIMARY KEY,"
    "  user TEXT NOT NULL REFERENCES users(name) ON DELETE CASCADE,"
    "  csrf TEXT NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL);"
    "CREATE INDEX sessions_user ON sessions(user);"
    "CREATE TABLE audit ("
    "  id INTEGER PRIMARY KEY,"
    "  at INTEGER NOT NULL,"
    "  user TEXT NOT NULL,"
    "  address TEXT NOT NULL,"
    "  action TEXT NOT NULL,"
    "  detail TEXT NOT NULL);"
    "CREATE TABLE script_changes ("
    "  id INTEGER PRIMARY KEY,"
    "  at INTEGER NOT NULL,"
    "  user TEXT NOT NULL,"
    "  script TEXT NOT NULL,"
    "  before BLOB NOT NULL,"
    "  after BLOB NOT NULL);"
    "CREATE INDEX script_changes_script ON script_changes(script, id);"
    "CREATE TABLE corrections ("
    "  id INTEGER PRIMARY KEY,"
    "  at INTEGER NOT NULL,"
    "  user TEXT NOT NULL,"
    "  item TEXT NOT NULL,"
    "  tag BLOB NOT NULL,"
    "  before BLOB NOT NULL,"
    "  after BLOB NOT NULL);"
    "CREATE INDEX corrections_item ON corrections(item, id);";
// 2: a correction names the row it changed (a message may carry a tag
// twice); those kept before name none (-1).
const char* const kRowOfCorrection =
    "ALTER TABLE corrections ADD COLUMN row_index INTEGER NOT NULL DEFAULT -1;";

// One statement with its values bound in order, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Text(const std::string& v) {
    sqlite3_bind_text(stmt_, ++bound_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Blob(const std::string& v) {
    sqlite3_bind_blob(stmt_, ++bound_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int64_t v) {
    sqlite3_bind_int64(stmt_, ++bound_, v);
    return *this;
  }
  // Runs a statement without rows.
  bool Run(std::string* error) {
    if (ok_ && sqlite3_step(stmt_) == SQLITE_DONE) return true;
    if (error) *error = sqlite3_errmsg(db_);
    return false;
  }
  // Calls row for each row.
  bool Rows(const std::function<void()>& row, std::string* error) {
    if (!ok_) {
      if (error) *error = sqlite3_errmsg(db_);
      return false;
    }
    for (;;) {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) {
        if (error) *error = sqlite3_errmsg(db_);
        return false;
      }
      row();
    }
  }
  std::string Column(int i) {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                      : std::string();
  }
  int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
  int bound_ = 0;
};

bool Fail(const std::string& why, std::string* error) {
  if (error) *error = why;
  return false;
}

}  // namespace

const char* RoleName(Role role) {
  return role == Role::kEditor ? "editor" : "viewer";
}

bool ParseRole(const std::string& name, Role* role) {
  if (name == "viewer") {
    *role = Role::kViewer;
  } else if (name == "editor") {
    *role = Role::kEditor;
  } else {
    return false;
  }
  return true;
}

bool IsUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::unique_ptr<ConsoleStore> ConsoleStore::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot use the console's store " + path + ": " + why;
    return nullptr;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return fail("it is a symbolic link: name the file itself");
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  } else if (errno == ENOENT) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(std::strerror(errno));
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
  } else {
    return fail(std::strerror(errno));
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail(why);
  }
  std::unique_ptr<ConsoleStore> store(new ConsoleStore(db, path));
  sqlite3_busy_timeout(db, 10000);
  std::string why;
  if (!store->Exec("PRAGMA foreign_keys=ON", &why) ||
      !store->Exec("PRAGMA journal_mode=WAL", &why) || !store->Exec("BEGIN IMMEDIATE", &why)) {
    return fail(why);
  }
  int64_t version = -1;
  int64_t tables = 0;
  int64_t application = -1;
  {
    Statement v(db, "PRAGMA user_version");
    v.Rows([&] { version = v.ColumnInt(0); }, &why);
    Statement a(db, "PRAGMA application_id");
    a.Rows([&] { application = a.ColumnInt(0); }, &why);
    Statement t(db, "SELECT count(*) FROM sqlite_master");
    t.Rows([&] { tables = t.ColumnInt(0); }, &why);
  }
  if (tables != 0 && application != kApplicationId) {
    store->Exec("ROLLBACK", nullptr);
    return fail("the file holds another database, not the console's store");
  }
  if (version > kSchemaVersion) {
    store->Exec("ROLLBACK", nullptr);
    return fail("it was made by a newer console");
  }
  if (version < 0 || (version == 0 && !store->Exec(kSchema, &why)) ||
      (version < 2 && !store->Exec(kRowOfCorrection, &why)) ||
      !store->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), &why) ||
      !store->Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), &why) ||
      !store->Exec("COMMIT", &why)) {
    store->Exec("ROLLBACK", nullptr);
    return fail(why.empty() ? "cannot read it" : why);
  }
  return store;
}

ConsoleStore::~ConsoleStore() {
  sqlite3_close(db_);
}

bool ConsoleStore::Exec(const char* sql, std::string* error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  return Fail(sqlite3_errmsg(db_), error);
}

bool ConsoleStore::AddUser(const User& user, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  bool exists = false;
  Statement find(db_, "SELECT 1 FROM users WHERE name = ?1");
  find.Text(user.name);
  if (!find.Rows([&] { exists = true; }, error)) return false;
  if (exists) return Fail("a user " + user.name + " exists", error);
  Statement add(db_, "INSERT INTO users (name, password_hash, role) VALUES (?1, ?2, ?3)");
  return add.Text(user.name).Text(user.passwordHash).Text(RoleName(user.role)).Run(error);
}

bool ConsoleStore::RemoveUser(const std::string& name, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement remove(db_, "DELETE FROM users WHERE name = ?1");
  if (!remove.Text(name).Run(error)) return false;
  return sqlite3_changes(db_) == 1 || Fail("no user " + name, error);
}

bool ConsoleStore::SetPassword(const std::string& name, const std::string& hash,
                               std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement set(db_, "UPDATE users SET password_hash = ?1 WHERE name = ?2");
  if (!set.Text(hash).Text(name).Run(error)) return false;
  if (sqlite3_changes(db_) != 1) return Fail("no user " + name, error);
  Statement end(db_, "DELETE FROM sessions WHERE user = ?1");
  return end.Text(name).Run(error);
}

bool ConsoleStore::SetRole(const std::string& name, Role role, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement set(db_, "UPDATE users SET role = ?1 WHERE name = ?2");
  if (!set.Text(RoleName(role)).Text(name).Run(error)) return false;
  if (sqlite3_changes(db_) != 1) return Fail("no user " + name, error);
  Statement end(db_, "DELETE FROM sessions WHERE user = ?1");
  return end.Text(name).Run(error);
}

bool ConsoleStore::FindUser(const std::string& name, User* out, bool* found, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  *found = false;
  Statement find(db_, "SELECT name, password_hash, role FROM users WHERE name = ?1");
  find.Text(name);
  return find.Rows(
      [&] {
        out->name = find.Column(0);
        out->passwordHash = find.Column(1);
        ParseRole(find.Column(2), &out->role);
        *found = true;
      },
      error);
}

bool ConsoleStore::Users(std::vector<User>* out, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  out->clear();
  Statement all(db_, "SELECT name, password_hash, role FROM users ORDER BY name");
  return all.Rows(
      [&] {
        User u;
        u.name = all.Column(0);
        u.passwordHash = all.Column(1);
        ParseRole(all.Column(2), &u.role);
        out->push_back(std::move(u));
      },
      error);
}

bool ConsoleStore::AddSession(const Session& s, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement add(db_,
                "INSERT INTO sessions (token_hash, user, csrf, created, last_seen) "
                "VALUES (?1, ?2, ?3, ?4, ?5)");
  return add.Text(s.tokenHash).Text(s.user).Text(s.csrf).Int(s.created).Int(s.lastSeen).Run(error);
}

bool ConsoleStore::FindSession(const std::string& tokenHash, Session* out, bool* found,
                               std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  *found = false;
  Statement find(db_,
                 "SELECT s.token_hash, s.user, u.role, s.csrf, s.created, s.last_seen "
                 "FROM sessions s JOIN users u ON u.name = s.user WHERE s.token_hash = ?1");
  find.Text(tokenHash);
  return find.Rows(
      [&] {
        out->tokenHash = find.Column(0);
        out->user = find.Column(1);
        ParseRole(find.Column(2), &out->role);
        out->csrf = find.Column(3);
        out->created = find.ColumnInt(4);
        out->lastSeen = find.ColumnInt(5);
        *found = true;
      },
      error);
}

bool ConsoleStore::TouchSession(const std::string& tokenHash, int64_t now, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement touch(db_, "UPDATE sessions SET last_seen = ?1 WHERE token_hash = ?2");
  return touch.Int(now).Text(tokenHash).Run(error);
}

bool ConsoleStore::RemoveSession(const std::string& tokenHash, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement remove(db_, "DELETE FROM sessions WHERE token_hash = ?1");
  return remove.Text(tokenHash).Run(error);
}

bool ConsoleStore::RemoveSessionsBefore(int64_t idleSince, int64_t madeSince, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement remove(db_, "DELETE FROM sessions WHERE last_seen < ?1 OR created < ?2");
  return remove.Int(idleSince).Int(madeSince).Run(error);
}

bool ConsoleStore::Audit(const AuditEntry& e, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement add(db_,
                "INSERT INTO audit (at, user, address, action, detail) VALUES (?1, ?2, ?3, ?4, ?5)");
  return add.Int(e.when).Text(e.user).Text(e.address).Text(e.action).Text(e.detail).Run(error);
}

bool ConsoleStore::RecentAudit(int limit, std::vector<AuditEntry>* out, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  out->clear();
  Statement rows(db_,
                 "SELECT id, at, user, address, action, detail FROM audit ORDER BY id DESC "
                 "LIMIT ?1");
  rows.Int(limit);
  return rows.Rows(
      [&] {
        out->push_back({rows.ColumnInt(0), rows.ColumnInt(1), rows.Column(2), rows.Column(3),
                        rows.Column(4), rows.Column(5)});
      },
      error);
}

bool ConsoleStore::AddScriptChange(const ScriptChange& c, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement add(db_,
                "INSERT INTO script_changes (at, user, script, before, after) "
                "VALUES (?1, ?2, ?3, ?4, ?5)");
  return add.Int(c.when).Text(c.user).Text(c.script).Blob(c.before).Blob(c.after).Run(error);
}

bool ConsoleStore::ScriptChanges(const std::string& script, std::vector<ScriptChange>* out,
                                 std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  out->clear();
  Statement rows(db_,
                 "SELECT at, user, script, before, after FROM script_changes WHERE script = ?1 "
                 "ORDER BY id DESC");
  rows.Text(script);
  return rows.Rows(
      [&] {
        out->push_back(
            {rows.ColumnInt(0), rows.Column(1), rows.Column(2), rows.Column(3), rows.Column(4)});
      },
      error);
}

bool ConsoleStore::AddCorrection(const Correction& c, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  Statement add(db_,
                "INSERT INTO corrections (at, user, item, tag, before, after, row_index) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  return add.Int(c.when)
      .Text(c.user)
      .Text(c.item)
      .Blob(c.tag)
      .Blob(c.before)
      .Blob(c.after)
      .Int(c.row)
      .Run(error);
}

bool ConsoleStore::Corrections(const std::string& item, std::vector<Correction>* out,
                               std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  out->clear();
  Statement rows(
      db_,
      "SELECT at, user, item, tag, before, after, row_index FROM corrections WHERE item = ?1 "
      "ORDER BY id");
  rows.Text(item);
  return rows.Rows(
      [&] {
        out->push_back({rows.ColumnInt(0), rows.Column(1), rows.Column(2), rows.Column(3),
                        rows.Column(4), rows.Column(5), rows.ColumnInt(6)});
      },
      error);
}

}  // namespace velko::console
