#include "tests/support/PostgresServer.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/net/Net.h"

namespace velko::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The newest server programs Debian installed (/usr/lib/postgresql/N/bin).
std::string FindBinDir() {
  std::string best;
  int bestVersion = -1;
  std::error_code ec;
  // With the error code a missing folder gives an empty loop instead of an exception, and the
  // empty result tells Start that nothing is installed.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string version = entry.path().filename().string();
    const fs::path bin = entry.path() / "bin";
    if (!fs::exists(bin / "initdb") || !fs::exists(bin / "postgres")) continue;
    // Compared as numbers, so 16 wins over 9, which a comparison of the names would get wrong.
    const int v = std::atoi(version.c_str());
    if (v > bestVersion) {
      bestVersion = v;
      best = bin.string();
    }
  }
  return best;
}

// Gives 24 hexadecimal digits, so the password needs no escaping in a connection address or in a
// password file, where a colon would separate fields.
std::string RandomPassword() {
  std::random_device random;
  static const char* digits = "0123456789abcdef";
  std::string p;
  for (int i = 0; i < 24; ++i) p += digits[random() % 16];
  return p;
}

// True when the user uid can walk down to `path` (every folder on the way
// searchable by it).
bool Reachable(const fs::path& path, uid_t uid, gid_t gid) {
  // Goes from the folder up to the root, which is its own parent and so ends the loop at the break
  // below.
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    // Only one class of permission bits counts, as in the kernel: an owner without the execute bit
    // is refused even if others have it. With mode 0700 and another owner and group, the S_IXOTH
    // test gives 0 and the path is not reachable.
    const bool ok = st.st_uid == uid   ? (st.st_mode & S_IXUSR)
                    : st.st_gid == gid ? (st.st_mode & S_IXGRP)
                                       : (st.st_mode & S_IXOTH);
    if (!ok) return false;
    if (p == p.parent_path()) break;
  }
  return true;
}

// libpq ends its messages with a newline, which would break up the text they are put into.
std::string Trimmed(const char* message) {
  std::string m = message ? message : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

}  // namespace

PostgresServer::~PostgresServer() {
  Stop();
}

bool PostgresServer::Start(std::string* error) {
  binDir_ = FindBinDir();
  if (binDir_.empty()) {
    *error =
        "no PostgreSQL server programs in /usr/lib/postgresql/*/bin: install the package "
        "postgresql (scripts/deps.sh test)";
    return false;
  }
  if (!ChooseUser(error) || !MakeFolder(error)) return false;
  const std::string data = folder_ + "/data";
  const std::string pwfile = folder_ + "/initdb-password";
  return InitDatabase(data, pwfile, error) && StartServer(data, error);
}

bool PostgresServer::ChooseUser(std::string* error) {
  // initdb and postgres refuse root: run them as an ordinary user.
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (!pw) pw = ::getpwnam("nobody");
    if (!pw) {
      *error = "running as root, and neither the user postgres nor nobody exists";
      return false;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    dropPrivileges_ = true;
  }
  runAs_ = uid;
  runAsGroup_ = gid;
  return true;
}

bool PostgresServer::MakeFolder(std::string* error) {
  const uid_t uid = runAs_;
  const gid_t gid = runAsGroup_;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/postgres.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    *error = "cannot make a folder below " + base + ": " + std::strerror(errno);
    return false;
  }
  if (dropPrivileges_ && !Reachable(fs::path(base), uid, gid)) {
    // The test's folder is closed to that user: a folder of its own in /tmp.
    ::rmdir(pattern.c_str());
    pattern = "/tmp/velko-postgres.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      *error = std::string("cannot make a folder below /tmp: ") + std::strerror(errno);
      return false;
    }
  }
  folder_ = pattern;
  const std::string data = folder_ + "/data";
  if (::mkdir(data.c_str(), 0700) != 0 ||
      (dropPrivileges_ &&
       (::chown(folder_.c_str(), uid, gid) != 0 || ::chown(data.c_str(), uid, gid) != 0))) {
    *error = "cannot prepare " + data + ": " + std::strerror(errno);
    return false;
  }
  password_ = RandomPassword();
  const std::string pwfile = folder_ + "/initdb-password";
  const int fd = ::open(pwfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string line = password_ + "\n";
  const bool written =
      fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  if (!written || (dropPrivileges_ && ::chown(pwfile.c_str(), uid, gid) != 0)) {
    *error = "cannot write " + pwfile;
    return false;
  }
  return true;
}

pid_t PostgresServer::Spawn(const std::vector<std::string>& args, const std::string& log) const {
  const pid_t parent = ::getpid();
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string envPath = "PATH=/usr/bin:/bin";
  std::string envLang = "LC_ALL=C";
  char* envp[] = {envPath.data(), envLang.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork.
  if (dropPrivileges_ &&
      (::setgroups(0, nullptr) != 0 || ::setgid(runAsGroup_) != 0 || ::setuid(runAs_) != 0)) {
    ::_exit(126);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
  if (::getppid() != parent) ::_exit(1);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = ::open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0) ::_exit(125);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  if (::chdir(folder_.c_str()) != 0) ::_exit(124);
  ::execve(argv[0], argv.data(), envp);
  ::_exit(127);
}

bool PostgresServer::InitDatabase(const std::string& data, const std::string& pwfile,
                                  std::string* error) {
  const std::string initLog = folder_ + "/initdb.log";
  const pid_t init =
      Spawn({binDir_ + "/initdb", "-D", data, "-U", user_, "--pwfile=" + pwfile,
             "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
            initLog);
  if (init < 0) {
    *error = std::string("cannot start initdb: ") + std::strerror(errno);
    return false;
  }
  int status = 0;
  const auto initEnd = Clock::now() + std::chrono::seconds(60);
  while (::waitpid(init, &status, WNOHANG) == 0) {
    if (Clock::now() > initEnd) {
      ::kill(init, SIGKILL);
      ::waitpid(init, &status, 0);
      *error = "initdb took longer than 60 s: " + ReadFile(initLog);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::unlink(pwfile.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "initdb failed: " + ReadFile(initLog);
    return false;
  }
  return true;
}

bool PostgresServer::StartServer(const std::string& data, std::string* error) {
  // The port is free when chosen; should another program take it first,
  // the server says so and another is tried.
  const std::string serverLog = folder_ + "/server.log";
  int status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = velko::net::FreeLoopbackPort();
    pid_ =
        Spawn({binDir_ + "/postgres", "-D", data, "-p", std::to_string(port_), "-c",
               "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=", "-c",
               "max_connections=100", "-c", "shared_buffers=16MB", "-c", "logging_collector=off"},
              serverLog);
    if (pid_ < 0) {
      *error = std::string("cannot start postgres: ") + std::strerror(errno);
      return false;
    }
    const std::string ping = "host=127.0.0.1 port=" + std::to_string(port_) +
                             " dbname=postgres user=" + user_ + " connect_timeout=2";
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (PQping(ping.c_str()) == PQPING_OK) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (ReadFile(serverLog).find("could not bind") == std::string::npos) break;
  }
  *error = "the server did not start: " + ReadFile(serverLog);
  return false;
}

// May be called repeatedly: pid_ and folder_ are reset once dealt with, so the destructor's call
// after an explicit Stop does nothing. The process goes first, so that it no longer writes into
// the folder being removed.
void PostgresServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGINT);  // fast shutdown: running sessions are ended
    const auto end = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the loop above already reaped the server, this call returns -1 rather than 0, so SIGKILL
    // goes only to a server still running after 20 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

std::string PostgresServer::Address(const std::string& database) const {
  return "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::AddressWithPassword(const std::string& database) const {
  return "postgresql://" + user_ + ":" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database;
}

bool PostgresServer::WritePasswordFile(const std::string& path, std::string* error) const {
  ::unlink(path.c_str());  // a file left open to others keeps its mode
  // The mode counts only when the file is created, and O_EXCL makes the call fail rather than
  // reuse an existing one. libpq ignores a password file that group or others can access.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::string line =
      "127.0.0.1:" + std::to_string(port_) + ":*:" + user_ + ":" + password_ + "\n";
  const bool ok =
      fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  if (!ok) *error = "cannot write " + path;
  return ok;
}

bool PostgresServer::Execute(const std::string& database, const std::string& sql,
                             std::string* error) const {
  std::string ignored;
  return Query(database, sql, &ignored, error);
}

// Opens a connection for this one call and puts the first column of the first row in *value. No
// rows, a NULL or a command without a result give an empty string; if the connection fails, *value
// is left as it was.
bool PostgresServer::Query(const std::string& database, const std::string& sql, std::string* value,
                           std::string* error) const {
  const std::string port = std::to_string(port_);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {"127.0.0.1",       port.c_str(),     user_.c_str(),
                          password_.c_str(), database.c_str(), nullptr};
  // The final 0 makes libpq take the database name literally instead of expanding it as a
  // connection string.
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = Trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return false;
  }
  // Notices would otherwise be printed to stderr in the middle of the test output.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  PGresult* res = PQexec(conn, sql.c_str());
  const ExecStatusType st = PQresultStatus(res);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) *error = Trimmed(PQresultErrorMessage(res));
  value->clear();
  if (st == PGRES_TUPLES_OK && PQntuples(res) > 0 && PQnfields(res) > 0 &&
      !PQgetisnull(res, 0, 0)) {
    *value = PQgetvalue(res, 0, 0);
  }
  // The value and the error text are copied by now; the pointers libpq returned die with the
  // result.
  PQclear(res);
  PQfinish(conn);
  return ok;
}

// CREATE DATABASE takes no query parameters, so the name becomes part of the SQL text and is
// limited to letters, digits and underscores. It stands unquoted, so the server folds capitals to
// lower case.
bool PostgresServer::CreateDatabase(const std::string& name, std::string* error) const {
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      *error = "not a database name: " + name;
      return false;
    }
  }
  return Execute("postgres", "CREATE DATABASE " + name, error);
}

namespace {
// Owned by the environment from a successful SetUp until TearDown; null at other times.
PostgresServer* g_server = nullptr;
std::string g_startError = "the PostgreSQL environment was not set up";
}  // namespace

// A failed start is not reported here but kept as text, so only tests that ask for a database
// fail. The unique_ptr then destroys the server object, which cleans up its folder.
void PostgresEnvironment::SetUp() {
  auto server = std::make_unique<PostgresServer>();
  std::string error;
  if (server->Start(&error)) {
    g_server = server.release();
    g_startError.clear();
  } else {
    g_startError = "no private PostgreSQL server: " + error;
  }
}

void PostgresEnvironment::TearDown() {
  if (g_server) g_server->Stop();
  delete g_server;
  g_server = nullptr;
}

PostgresServer* PostgresEnvironment::Server() {
  return g_server;
}

const std::string& PostgresEnvironment::StartError() {
  return g_startError;
}

std::string FreshPostgresDatabase() {
  PostgresServer* server = PostgresEnvironment::Server();
  if (!server) {
    ADD_FAILURE() << PostgresEnvironment::StartError();
    return "";
  }
  static int count = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The counter makes names unique within the run, and the leading t keeps them from starting with
  // a digit, which an unquoted name must not do. A third call from a test named Reads/0 gives
  // t3_reads_0.
  std::string name = "t" + std::to_string(++count) + "_";
  for (char c : std::string(info ? info->name() : "case")) {
    name += std::isalnum(static_cast<unsigned char>(c))
                ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                : '_';
  }
  // PostgreSQL cuts identifiers at 63 bytes; staying below that keeps the returned name equal to
  // the real one. The counter is at the front, so the cut cannot make two names the same.
  name = name.substr(0, 60);
  std::string error;
  if (!server->CreateDatabase(name, &error)) {
    ADD_FAILURE() << "cannot create the database " << name << ": " << error;
    return "";
  }
  return name;
}

}  // namespace velko::test
