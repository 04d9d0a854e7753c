// What the console keeps of its own: its users (names, password hashes,
// roles), their sessions, the log of who saw and exported what, every
// change to a reply script and every correction of a value read from a
// page or a message.
//
// A store of its own beside the registrations, an SQLite file (mode
// 0600): the console reads the registrations through a connection that
// cannot write them, so nothing the console does changes a registration,
// and the registrations' database (which many service processes may
// share) holds no password hashes or sessions of the people who read it.
//
// Every operation may be called from many request threads at once; each
// returns false with the reason in error when the file could not be read
// or written.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace velko::console {

enum class Role { kViewer, kEditor };
// "viewer" or "editor".
const char* RoleName(Role role);
// The role of that name; false for any other text.
bool ParseRole(const std::string& name, Role* role);

// Letters, digits, '.', '_' and '-', 1 to 64 of them.
bool IsUserName(const std::string& name);

struct User {
  std::string name;
  std::string passwordHash;  // crypt(3)'s form, "$argon2id$..."
  Role role = Role::kViewer;
};

// A session is known by the hash of its token alone: the token itself is
// only ever in the user's cookie.
struct Session {
  std::string tokenHash;
  std::string user;
  Role role = Role::kViewer;  // the user's role now, read with the session
  std::string csrf;           // the token every form of the session carries
  int64_t created = 0;        // seconds since 1970
  int64_t lastSeen = 0;
};

struct AuditEntry {
  int64_t id = 0;
  int64_t when = 0;
  std::string user, address, action, detail;
};

struct ScriptChange {
  int64_t when = 0;
  std::string user, script, before, after;
};

struct Correction {
  int64_t when = 0;
  std::string user, item, tag, before, after;
  int64_t row = -1;  // the item's row it changed; -1 when kept before rows were named
};

class ConsoleStore {
 public:
  // Opens the store at `path`, making it (mode 0600) when it does not
  // exist; nullptr with the reason.
  static std::unique_ptr<ConsoleStore> Open(const std::string& path, std::string* error);
  ~ConsoleStore();
  ConsoleStore(const ConsoleStore&) = delete;
  ConsoleStore& operator=(const ConsoleStore&) = delete;

  const std::string& Path() const { return path_; }

  // False with "no user NAME" or "a user NAME exists" where that is why.
  bool AddUser(const User& user, std::string* error);
  bool RemoveUser(const std::string& name, std::string* error);
  // A new password or role ends the user's sessions.
  bool SetPassword(const std::string& name, const std::string& hash, std::string* error);
  bool SetRole(const std::string& name, Role role, std::string* error);
  bool FindUser(const std::string& name, User* out, bool* found, std::string* error);
  bool Users(std::vector<User>* out, std::string* error);

  bool AddSession(const Session& session, std::string* error);
  // The session with its user's role; not found once its user is gone.
  bool FindSession(const std::string& tokenHash, Session* out, bool* found, std::string* error);
  bool TouchSession(const std::string& tokenHash, int64_t now, std::string* error);
  bool RemoveSession(const std::string& tokenHash, std::string* error);
  // Ends every session last seen before idleSince or made before madeSince.
  bool RemoveSessionsBefore(int64_t idleSince, int64_t madeSince, std::string* error);

  bool Audit(const AuditEntry& entry, std::string* error);
  // The newest entries first, at most `limit`.
  bool RecentAudit(int limit, std::vector<AuditEntry>* out, std::string* error);

  bool AddScriptChange(const ScriptChange& change, std::string* error);
  // The changes of one script, newest first.
  bool ScriptChanges(const std::string& script, std::vector<ScriptChange>* out,
                     std::string* error);

  bool AddCorrection(const Correction& correction, std::string* error);
  // The corrections of one review item, oldest first.
  bool Corrections(const std::string& item, std::vector<Correction>* out, std::string* error);

 private:
  ConsoleStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  bool Exec(const char* sql, std::string* error);

  std::mutex lock_;
  sqlite3* db_;
  std::string path_;
};

}  // namespace velko::console
