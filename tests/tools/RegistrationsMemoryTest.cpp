// velko-tool registrations on a large store, SQLite and PostgreSQL (a
// private server started once for this program): list and both exports
// write each registration as the store hands it over, so the tool's peak
// memory on a store of 40 MB is that on a store of one registration.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/PostgresServer.h"

extern char** environ;

namespace {

using velko::service::Registration;
using velko::test::PostgresEnvironment;
using velko::test::PostgresServer;

[[maybe_unused]] ::testing::Environment* const kPrivateServer =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A registration of about 100 KB: a name and 398 fields of 250 bytes
// under tags of the caller's own.
constexpr int kFields = 400;
constexpr std::size_t kValueBytes = 250;

Registration Large(int index) {
  Registration r;
  r.receivedUtc = "2024-05-01T12:34:56Z";
  r.peer = "127.0.0.1:40000";
  r.recordType = "Register";
  r.manufacturer = "NDRW";
  r.product = "KVRA";
  r.typeRecords = {{"TYPE", "Register"}};
  r.productRecords = {{"MFGR", "NDRW"}, {"PROD", "KVRA"}};
  r.fields = {{"FNAM", "Ada"}, {"LNAM", "Large " + std::to_string(index)}};
  for (int i = 2; i < kFields; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "Z%03d", i);
    r.fields.push_back({tag, std::string(kValueBytes, static_cast<char>('a' + (index + i) % 26))});
  }
  r.outcome = "completed";
  return r;
}

// Adds `count` large registrations, from several writers so that they
// share commits.
void Fill(const std::string& address, int count) {
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kCreate, &error);
  ASSERT_TRUE(store) << error;
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = w; i < count; i += kWriters) {
        std::string why;
        if (store->Add(Large(i), &why) == 0 && failures[static_cast<std::size_t>(w)].empty())
          failures[static_cast<std::size_t>(w)] = why;
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

struct ToolRun {
  int status = -1;
  long peakKb = 0;      // the process's largest resident size
  long long bytes = 0;  // of its standard output
  long long lines = 0;  // line feeds in it
  std::string err;
};

// velko-tool registrations --store ADDRESS WORDS..., its output counted as
// it comes (never kept), within two minutes. Its peak is what GNU time
// reads from its end: a program started straight from this one would
// count this one's peak as its own (the kernel carries the peak of the
// memory a process had before it ran the program into its figure).
ToolRun Registrations(const std::string& address, const std::vector<std::string>& words) {
  const std::string peakPath = Temp("tool-peak.txt");
  std::vector<std::string> command = {
      "/usr/bin/time", "-q",      "-f",   "%M", "-o", peakPath, VELKO_TOOL_PATH,
      "registrations", "--store", address};
  command.insert(command.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& w : command) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A sanitizer build keeps freed memory aside for a while to catch its
  // use; that is the checker's memory, not the tool's, so it is kept small.
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
      asan = std::string(*e) + ":";
    } else {
      env.emplace_back(*e);
    }
  }
  env.push_back(asan + "quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  ToolRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const std::string errPath = Temp("tool-err.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, to end it whole
  pid_t pid = 0;
  const bool started = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (!started) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start /usr/bin/time (Debian package time)";
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "velko-tool registrations " << words.front()
                    << " ran longer than two minutes";
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    run.bytes += n;
    for (ssize_t i = 0; i < n; ++i) run.lines += buffer[static_cast<std::size_t>(i)] == '\n';
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = Slurp(errPath);
  run.peakKb = std::atol(Slurp(peakPath).c_str());
  return run;
}

struct Engine {
  const char* name;
  bool postgres;
};
void PrintTo(const Engine& engine, std::ostream* out) {
  *out << engine.name;
}

class RegistrationsMemoryTest : public velko::test::HomeTestWithParam<Engine> {
 protected:
  // A fresh store of the engine.
  std::string Address() {
    if (!GetParam().postgres) return Temp("large.sqlite");
    PostgresServer* server = PostgresEnvironment::Server();
    if (!server) {
      ADD_FAILURE() << PostgresEnvironment::StartError();
      return "";
    }
    const std::string database = velko::test::FreshPostgresDatabase();
    const std::string passfile = Temp("pgpass-" + database);
    std::string error;
    EXPECT_TRUE(server->WritePasswordFile(passfile, &error)) << error;
    return server->Address(database) + "?passfile=" + passfile;
  }
};

TEST_P(RegistrationsMemoryTest, ListAndExportsTakeTheMemoryOfOneRegistration) {
  const std::string address = Address();
  ASSERT_FALSE(address.empty());
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"export", "--csv"}, {"export", "--json"}};
  ASSERT_NO_FATAL_FAILURE(Fill(address, 1));
  std::vector<ToolRun> one;
  for (const auto& words : commands) {
    one.push_back(Registrations(address, words));
    ASSERT_EQ(one.back().status, 0) << one.back().err;
  }
  constexpr int kLarge = 400;  // about 40 MB of values
  ASSERT_NO_FATAL_FAILURE(Fill(address, kLarge - 1));
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const ToolRun all = Registrations(address, commands[c]);
    const std::string what = commands[c].back();
    EXPECT_EQ(all.status, 0) << what << ": " << all.err;
    // Every registration came out: a line each under the header row, and
    // all their values.
    if (what == "list") {
      EXPECT_EQ(all.lines, kLarge + 1) << what;
    } else {
      EXPECT_GT(all.bytes, static_cast<long long>(kLarge) * (kFields - 2) * kValueBytes) << what;
    }
    EXPECT_LT(all.peakKb - one[c].peakKb, 16 * 1024)
        << what << ": " << one[c].peakKb << " KB at peak for one registration, " << all.peakKb
        << " KB for " << kLarge;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RegistrationsMemoryTest,
                         ::testing::Values(Engine{"SQLite", false}, Engine{"PostgreSQL", true}),
                         [](const ::testing::TestParamInfo<Engine>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
