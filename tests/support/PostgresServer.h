// A private PostgreSQL server for the tests of the service's PostgreSQL
// store: Debian's server programs (package postgresql), a data folder of
// its own below the test's temporary folder, a free port on 127.0.0.1, no
// Unix socket outside that folder, and a password (scram-sha-256) made up
// for the run, so the tests connect the way a deployment does.
//
// initdb and the server refuse to run as root: a test run as root runs
// them as the user postgres (or nobody), which owns the data folder. The
// server is a child of the test process and gets SIGQUIT should that
// process die, so a crashed or timed-out test leaves no server behind.
//
// One server serves a whole test program: PostgresEnvironment starts it
// before the first case and stops it (and removes its folder) after the
// last, whether cases failed or not; each case makes a database of its own
// with CreateDatabase. Programs that use it run as one CTest test (velko_test
// ... ONE_PROCESS), not one process per case.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace velko::test {

class PostgresServer {
 public:
  PostgresServer() = default;
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Makes the data folder and starts the server (within about 60 s).
  // False with the reason.
  bool Start(std::string* error);
  // Stops the server (fast shutdown, then SIGKILL after 20 s) and removes
  // its folder. Safe to call twice.
  void Stop();

  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& Folder() const { return folder_; }
  // The folder of the server's programs, and its client tools (pg_dump,
  // pg_restore) of the same version.
  const std::string& BinDir() const { return binDir_; }

  // postgresql://velko@127.0.0.1:PORT/DATABASE, without the password.
  std::string Address(const std::string& database) const;
  // The same with the password in it (for in-process use only).
  std::string AddressWithPassword(const std::string& database) const;
  // Writes a libpq password file for the server (mode 0600) at `path`.
  bool WritePasswordFile(const std::string& path, std::string* error) const;

  // Creates an empty database `name` (letters, digits and '_'); false with
  // the reason.
  bool CreateDatabase(const std::string& name, std::string* error) const;
  // Runs SQL in `database`; false with the reason.
  bool Execute(const std::string& database, const std::string& sql, std::string* error) const;
  // Runs a query and gives the first column of its first row (empty for
  // none or NULL).
  bool Query(const std::string& database, const std::string& sql, std::string* value,
             std::string* error) const;

 private:
  // Start's steps: the user the server runs as (not root), its folder
  // with the first password, the database cluster, the server up.
  bool ChooseUser(std::string* error);
  bool MakeFolder(std::string* error);
  bool InitDatabase(const std::string& data, const std::string& pwfile, std::string* error);
  bool StartServer(const std::string& data, std::string* error);
  // Runs a program of the server as its user, output to `log`; returns
  // the child's pid. The child gets SIGQUIT when the test process dies.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& log) const;

  std::string folder_;  // holds data/ and the server's log
  std::string binDir_;
  std::string user_ = "velko";
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
  uid_t runAs_ = 0;
  gid_t runAsGroup_ = 0;
  bool dropPrivileges_ = false;
};

// The server of the test program, started once.
class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  // The running server, or nullptr with the reason in StartError().
  static PostgresServer* Server();
  static const std::string& StartError();
};

// A fresh database for the current case (named after it); empty with a
// test failure when there is no server.
std::string FreshPostgresDatabase();

}  // namespace velko::test
