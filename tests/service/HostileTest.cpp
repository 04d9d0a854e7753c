// velko-service and velko-tool, run as a maker runs them, against hostile
// files and callers: a store file that is not theirs is refused and left
// byte for byte as it was, a store that cannot be written keeps the service
// from starting, the settings file it is told to use is used whole or not
// at all, links are not followed, the files the service makes are its
// user's alone, and what a caller sends cannot write a line of the log or
// move what a terminal shows.
//
// Root may write any file: cases that need a file the service cannot write
// run the programs as nobody when the test runs as root.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "service/replies/Bytes.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RunTool.h"
#include "tests/support/ServiceSupport.h"

namespace {

// The header row of velko-tool registrations list.
constexpr char kListHeader[] =
    "ID  RECEIVED (UTC)  FROM  TYPE  PRODUCT  First Name (FNAM) Last Name (LNAM)  OUTCOME  LINK\n";

namespace fs = std::filesystem;
using velko::service::Registration;
using velko::test::Call;
using velko::test::kNobody;
using velko::test::RecordRun;
using velko::test::ServiceProcess;

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The permission bits in octal, "none" without the file.
std::string Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

bool Root() {
  return ::geteuid() == 0;
}

// What a run gave: its status (tests/support/RunTool.h), output and error.
using Ran = velko::test::ToolRun;

// How a program is run: extra NAME=VALUE variables, as nobody when the
// test runs as root, and the longest it may take.
struct How {
  std::vector<std::string> env;
  bool asOther = false;
  int ms = 10000;
};
How AsOther(int ms = 10000) {
  return {{}, true, ms};
}
How Within(int ms) {
  return {{}, false, ms};
}

// Runs `program` with `args` to its end (or kills it after how.ms), with
// its output and error collected. As nobody, a copy of it runs
// (tests/support/OtherUser.h); `started` is false when it could not run.
Ran RunProgram(const std::string& program, const std::vector<std::string>& args,
               const How& how = {}) {
  const velko::test::ToolOptions options{.limitMs = how.ms, .setEnv = how.env};
  if (how.asOther && Root()) return velko::test::NobodysCopy(program).Run(args, options);
  return velko::test::RunTool(program, args, options);
}

// The service's log as its messages read (without each line's time and
// level).
Ran Service(const std::vector<std::string>& args, const How& how = {}) {
  Ran ran = RunProgram(VELKO_SERVICE, args, how);
  ran.err = velko::test::Messages(ran.err);
  return ran;
}

Ran Tool(const std::vector<std::string>& args, const How& how = {}) {
  return RunProgram(VELKO_TOOL, args, how);
}

// A folder the programs can use as nobody too: below /tmp and nobody's
// when the test runs as root, else the case's own. Removed at the end.
class SharedFolder {
 public:
  SharedFolder() {
    if (!Root()) {
      path_ = Temp("shared");
      fs::create_directories(path_);
      return;
    }
    std::string pattern = "/tmp/velko-hostile-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
    Own(path_);
  }
  ~SharedFolder() {
    if (Root() && !path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const std::string& Path() const { return path_; }
  // Gives `path` to nobody when the programs run as nobody.
  static void Own(const std::string& path) {
    if (Root()) {
      EXPECT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }

 private:
  std::string path_;
};

// An empty folder of reply scripts: every reply is empty.
std::string NoScripts() {
  const std::string dir = Temp("no-scripts");
  fs::create_directories(dir);
  return dir;
}

// A store made and filled here, closed again.
void MakeStore(const std::string& path, const std::vector<Registration>& registrations = {}) {
  std::string error;
  auto store = velko::service::OpenStore(path, velko::service::StoreOpen::kCreate, &error);
  ASSERT_TRUE(store) << error;
  for (const Registration& r : registrations) ASSERT_GT(store->Add(r, &error), 0) << error;
}

Registration Sample(const std::string& first, const std::string& product = "KVRA") {
  Registration r;
  r.receivedUtc = "2024-05-01T12:34:56Z";
  r.peer = "127.0.0.1:40000";
  r.recordType = "Register";
  r.manufacturer = "NDRW";
  r.product = product;
  r.typeRecords = {{"TYPE", "Register"}};
  r.productRecords = {{"MFGR", "NDRW"}, {"PROD", product}};
  r.fields = {{"FNAM", first}};
  r.outcome = "completed";
  return r;
}

void Sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// --- store files that are not the programs' to change ------------------------

TEST(HostileStore, AFileThatIsNoStoreIsRefusedByServiceAndToolAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string message;
    bool serviceRefuses;  // an empty file is where the service may make its store
  } cases[] = {
      {"another database",
       [](const std::string& p) { Sql(p, "CREATE TABLE t (x); INSERT INTO t VALUES (1)"); },
       "the file holds another database, not a store of registrations", true},
      {"a store of a newer service",
       [](const std::string& p) {
         Sql(p, "CREATE TABLE registrations (x); PRAGMA user_version=9");
       },
       "the store was made by a newer service (schema 9; this one knows up to " +
           std::to_string(velko::service::CurrentSchemaVersion()) + ")",
       true},
      {"no database at all", [](const std::string& p) { WriteFile(p, std::string(4096, 'x')); },
       "cannot read it: file is not a database", true},
      {"an empty file", [](const std::string& p) { WriteFile(p, ""); },
       "the file is empty: no store of registrations is in it yet", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Temp("case" + std::to_string(++n));
    fs::create_directories(folder);
    const std::string file = folder + "/foreign.db";
    c.make(file);
    const std::string before = Slurp(file);
    const Ran tool = Tool({"registrations", "--store", file, "list"});
    EXPECT_EQ(tool.status, 1);
    EXPECT_EQ(tool.err,
              "velko-tool registrations: cannot use the store " + file + ": " + c.message + "\n");
    if (c.serviceRefuses) {
      const Ran service =
          Service({"--listen", "127.0.0.1:0", "--store", file, "--scripts", NoScripts()});
      EXPECT_EQ(service.status, 1) << service.err;
      EXPECT_NE(service.err.find("velko-service: not started: cannot use the store " + file + ": " +
                                 c.message + "\n"),
                std::string::npos)
          << service.err;
      EXPECT_EQ(service.err.find("listening"), std::string::npos);
    }
    EXPECT_TRUE(Slurp(file) == before) << "the file changed";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"foreign.db"}) << "files beside it";
  }
}

TEST(HostileStore, TheInspectorReadsAStoreInAFolderItCannotWrite) {
  SharedFolder shared;
  const std::string folder = shared.Path() + "/closed";
  fs::create_directories(folder);
  const std::string store = folder + "/registrations.sqlite";
  MakeStore(store, {Sample("Ada")});
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const Ran list = Tool({"registrations", "--store", store, "list"}, AsOther());
  if (!list.started) GTEST_SKIP() << "cannot run as nobody: " << list.err;
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            std::string(kListHeader) +
                "1  2024-05-01T12:34:56Z  127.0.0.1:40000  Register  KVRA  Ada  completed\n");
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"registrations.sqlite"});
}

TEST(HostileStore, AStoreThatCannotBeWrittenKeepsTheServiceFromStarting) {
  struct Case {
    const char* name;
    mode_t fileMode, folderMode;
    std::string message;  // after "cannot use the store FILE: "
  } cases[] = {
      {"a store file of mode 0444", 0444, 0755, "the file cannot be written (Permission denied)"},
      {"a store in a folder of mode 0555", 0644, 0555,
       "its folder FOLDER cannot be written (Permission denied), and the store keeps its "
       "write-ahead log there"},
  };
  SharedFolder shared;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = shared.Path() + "/case" + std::to_string(++n);
    fs::create_directories(folder);
    const std::string store = folder + "/registrations.sqlite";
    MakeStore(store, {Sample("Ada")});
    SharedFolder::Own(folder);
    SharedFolder::Own(store);
    ASSERT_EQ(::chmod(store.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const Ran service =
        Service({"--listen", "127.0.0.1:0", "--store", store, "--scripts", "/"}, AsOther(5000));
    ::chmod(folder.c_str(), 0755);
    if (!service.started) GTEST_SKIP() << "cannot run as nobody: " << service.err;
    std::string message = c.message;
    if (const std::size_t at = message.find("FOLDER"); at != std::string::npos)
      message.replace(at, 6, folder);
    EXPECT_EQ(service.status, 1) << service.err;
    EXPECT_NE(service.err.find("velko-service: not started: cannot use the store " + store + ": " +
                               message + "\n"),
              std::string::npos)
        << service.err;
    EXPECT_EQ(service.err.find("listening"), std::string::npos) << service.err;
  }
}

TEST(HostileStore, TheFilesOfAStoreAreItsUsersAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE("umask " + std::to_string(mask >> 6) + std::to_string((mask >> 3) & 7) +
                 std::to_string(mask & 7));
    const std::string folder = Temp("named" + std::to_string(mask));
    fs::create_directories(folder);
    const std::string named = folder + "/registrations.sqlite";
    const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/Ravencroft";
    fs::remove_all(data);
    const mode_t before = ::umask(mask);
    ServiceProcess withStore(
        {"--listen", "127.0.0.1:0", "--store", named, "--scripts", NoScripts()});
    ServiceProcess withDefault({"--listen", "127.0.0.1:0", "--scripts", NoScripts()});
    ::umask(before);
    ASSERT_NE(withStore.Port(), 0) << withStore.Log();
    ASSERT_NE(withDefault.Port(), 0) << withDefault.Log();
    for (const std::string& store : {named, data + "/registrations.sqlite"}) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(Mode(store + suffix), "0600") << store << suffix;
      }
    }
    EXPECT_EQ(Mode(data), "0700") << "the default store's folder, made by the service";
  }
}

TEST(HostileStore, SymbolicLinksAreNotFollowed) {
  const std::string folder = Temp("links");
  fs::create_directories(folder);
  const std::string real = folder + "/real.sqlite";
  MakeStore(real, {Sample("Ada")});
  const std::string dangling = folder + "/dangling.sqlite";
  fs::create_symlink(folder + "/elsewhere.sqlite", dangling);
  const std::string toReal = folder + "/link.sqlite";
  fs::create_symlink(real, toReal);
  for (const std::string& link : {dangling, toReal}) {
    SCOPED_TRACE(link);
    const std::string why =
        link + " is a symbolic link: name the store's file itself, not a link to it\n";
    const Ran service = Service(
        {"--listen", "127.0.0.1:0", "--store", link, "--scripts", NoScripts()}, Within(5000));
    EXPECT_EQ(service.status, 1);
    EXPECT_NE(service.err.find("velko-service: not started: " + why), std::string::npos)
        << service.err;
    const Ran tool = Tool({"registrations", "--store", link});
    EXPECT_EQ(tool.status, 1);
    EXPECT_EQ(tool.err, "velko-tool registrations: " + why);
  }
  EXPECT_FALSE(fs::exists(folder + "/elsewhere.sqlite")) << "made where the link points";

  // A picture of a reply script is a file of its folder, not a link out of it.
  const std::string scripts = Temp("linked-scripts");
  fs::create_directories(scripts);
  WriteFile(Temp("secret.bmp"), "BM and what the service may read");
  fs::create_symlink(Temp("secret.bmp"), scripts + "/logo.bmp");
  WriteFile(scripts + "/logo.reply", "SETP LOGO @logo.bmp\n");
  const std::string why = scripts +
                          "/logo.reply:1:11: cannot read the picture \"logo.bmp\": it is a "
                          "symbolic link, and only the folder's own files are read\n";
  const Ran service =
      Service({"--listen", "127.0.0.1:0", "--store", real, "--scripts", scripts}, Within(5000));
  EXPECT_EQ(service.status, 1);
  EXPECT_NE(service.err.find("velko-service: " + why), std::string::npos) << service.err;
  const Ran check = Tool({"script", "check", scripts + "/logo.reply"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, why);
}

// --- the settings file it is told to use -------------------------------------

TEST(HostileSettings, ASettingsFileThatCannotBeUsedWholeIsRefusedNotReplacedByDefaults) {
  const std::string file = Temp("velko.conf");
  const std::string store = Temp("registrations.sqlite");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string problem;
  } cases[] = {
      {"a file that does not exist", [] {},
       "The settings file \"" + file +
           "\" that VELKO_SETTINGS names does not exist, so none of "
           "its settings are used."},
      {"a folder", [&] { fs::create_directory(file); },
       "The settings file \"" + file +
           "\" that VELKO_SETTINGS names is not a regular file, so "
           "none of its settings are used."},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "The settings file \"" + file +
           "\" that VELKO_SETTINGS names is not a regular file, so "
           "none of its settings are used."},
      {"more than 1 MiB",
       [&] { WriteFile(file, "Service.Store=" + store + "\n" + std::string(1 << 20, '#')); },
       "The settings file \"" + file +
           "\" is larger than 1 MiB, so none of its settings are "
           "used."},
      {"a value too long",
       [&] {
         WriteFile(file,
                   "Service.Store=" + store + "\nService.Listen=" + std::string(5000, 'x') + "\n");
       },
       "The settings file \"" + file +
           "\", line 2: the value of Service.Listen is longer than "
           "4096 bytes and is not used."},
  };
  const std::string defaultStore =
      std::string(std::getenv("XDG_DATA_HOME")) + "/Ravencroft/registrations.sqlite";
  const How how{{"VELKO_SETTINGS=" + file}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.make();
    const Ran service =
        Service({"--listen", "127.0.0.1:0", "--scripts", NoScripts()}, {how.env, false, 5000});
    EXPECT_EQ(service.status, 2);
    EXPECT_EQ(service.err,
              "velko-service: " + c.problem +
                  "\nvelko-service: not started: the settings file cannot be used whole\n");
    const Ran tool = Tool({"registrations", "list"}, how);
    EXPECT_EQ(tool.status, 1);
    EXPECT_EQ(tool.err, c.problem +
                            "\nvelko-tool registrations: the settings file cannot be used "
                            "whole, so the store it names is not known (name one with "
                            "--store)\n");
    EXPECT_FALSE(fs::exists(defaultStore)) << "registrations kept in the default store";
    EXPECT_FALSE(fs::exists(store));
  }
  fs::remove_all(file);
  // An empty --store is no way to ask for the default.
  const Ran service = Service({"--listen", "127.0.0.1:0", "--store", ""});
  EXPECT_EQ(service.status, 2);
  EXPECT_EQ(service.err,
            "velko-service: --store needs the store's address (without --store the "
            "default store is used)\n");
  const Ran tool = Tool({"registrations", "--store", "", "list"});
  EXPECT_EQ(tool.status, 2);
  EXPECT_EQ(tool.err, "velko-tool registrations: --store needs the store's address\n");
  EXPECT_FALSE(fs::exists(defaultStore));
}

// --- names and values that are not plain text ------------------------------

TEST(HostileScripts, AScriptWhoseNameIsNotPlainTextKeepsTheServiceFromStarting) {
  const std::string names[] = {
      "caf\xe9.reply",                // Latin-1, which a PostgreSQL store refuses as text
      "\xe2\x80\xaeylper.exe.reply",  // U+202E turns what follows around
      "bell\x07.reply",
  };
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(velko::service::ShowBytes(name));
    const std::string scripts = Temp("named-scripts" + std::to_string(++n));
    fs::create_directories(scripts);
    WriteFile(scripts + "/" + name, "NSCR\n");
    const Ran service =
        Service({"--listen", "127.0.0.1:0", "--store", Temp("r.sqlite"), "--scripts", scripts},
                Within(5000));
    EXPECT_EQ(service.status, 1);
    EXPECT_NE(service.err.find("velko-service: " + scripts + "/" + velko::service::ShowBytes(name) +
                               ": the script's name is not plain text (UTF-8 without control or "
                               "invisible characters): rename it\nvelko-service: not started: a "
                               "reply script was refused\n"),
              std::string::npos)
        << service.err;
  }
}

// A product that closes its own quotes and writes the rest of a log line,
// and characters that reorder, break or hide what a terminal shows.
const std::string kForgedProduct =
    "KVRA\", type \"Register\", an empty reply); 0.01 s, 1 bytes in, 1 bytes out \xe2\x80\xae"
    "rebmun\xe2\x80\xa8line\xe2\x80\x8bgap";

TEST(HostileCaller, AValueCannotEndItsQuotesNorMoveTheLogLine) {
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--store", Temp("r.sqlite"), "--scripts", NoScripts()});
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  Call call(port);
  std::string reply, error;
  ASSERT_TRUE(call.Register(
      {RecordRun({{"TYPE", "Register"}}), RecordRun({{"MFGR", "NDRW"}, {"PROD", kForgedProduct}}),
       RecordRun({{"FNAM", "Ada"}})},
      &reply, &error))
      << error;
  const std::string line = service.SessionLine(call.Peer());
  EXPECT_NE(
      line.find(": completed, registration 1 (product \"KVRA\\x22, type \\x22Register\\x22, "
                "an empty reply); 0.01 s, 1 bytes in, 1 bytes out \\xE2\\x80\\xAErebmun"
                "\\xE2\\x80\\xA8line\\xE2\\x80\\x8Bgap\", type \"Register\", an empty reply); "),
      std::string::npos)
      << line;
  for (const char* raw : {"\xe2\x80\xae", "\xe2\x80\xa8", "\xe2\x80\x8b"}) {
    EXPECT_EQ(service.Log().find(raw), std::string::npos) << "raw in the log";
  }
}

TEST(HostileCaller, TheToolEscapesWhatATerminalWouldNotShowAndJsonKeepsItExactly) {
  const std::string store = Temp("r.sqlite");
  Registration r = Sample(
      "Ada \xe2\x80\xae"
      "evol\xe2\x80\x8f",
      kForgedProduct);
  r.fields.push_back({"NOTE",
                      "a\xe2\x80\xa9"
                      "b\xef\xbb\xbf"
                      "c\xf3\xa0\x80\x81"});
  MakeStore(store, {r});
  const Ran list = Tool({"registrations", "--store", store, "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            std::string(kListHeader) +
                "1  2024-05-01T12:34:56Z  127.0.0.1:40000  Register  KVRA\", type \"Register\", an "
                "empty reply); 0.01 s, 1 bytes in, 1 bytes out \\xE2\\x80\\xAErebmun\\xE2\\x80\\xA8"
                "line\\xE2\\x80\\x8Bgap  Ada \\xE2\\x80\\xAEevol\\xE2\\x80\\x8F  completed\n");
  const Ran show = Tool({"registrations", "--store", store, "show", "1"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("  NOTE  a\\xE2\\x80\\xA9b\\xEF\\xBB\\xBFc\\xF3\\xA0\\x80\\x81\n"),
            std::string::npos)
      << show.out;
  const std::string json = Temp("export.json");
  const Ran exported = Tool({"registrations", "--store", store, "export", "--json"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  for (const char* raw : {"\xe2\x80\xae", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbf"}) {
    EXPECT_EQ(list.out.find(raw), std::string::npos);
    EXPECT_EQ(show.out.find(raw), std::string::npos);
    EXPECT_EQ(exported.out.find(raw), std::string::npos) << "raw in the JSON text";
  }
  WriteFile(json, exported.out);
  // A JSON reader gets the characters themselves.
  const Ran read = RunProgram("/usr/bin/python3",
                              {"-c",
                               "import json, sys\n"
                               "a, = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                               "for v in [a['product']] + [f['value'] for f in a['fields']]:\n"
                               "  print(' '.join('%x' % ord(c) for c in v if ord(c) > 0x7e))\n",
                               json});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "202e 2028 200b\n202e 200f\n2029 feff e0001\n");
}

}  // namespace
