// bench_console [--count N] [--requests N] [--postgres ADDRESS [--no-sqlite]]
// [--filled] [--quick]:
// the web console's pages on a store of N registrations (1,000,000 by
// default) in SQLite and, given an empty PostgreSQL database, in
// PostgreSQL: the first page, searches, a filtered page and a week deep
// in the list, one registration, and the dashboard, each asked N times
// (200) of a real velko-console held to one processor. It prints each
// page's median and 99th percentile beside the goal (under 100 ms at the
// 99th percentile), the console's start (its count of the store for the
// dashboard) and its memory. --quick: a small store and a few requests,
// each page checked to hold what it should (for the tests). --filled: the
// PostgreSQL database holds the registrations of an earlier run already.
//
// Times are taken at the client on loopback, a kept-alive connection, one
// request at a time: the server's time and one loopback round trip.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/StoreFiller.h"
#include "console/Access.h"
#include "console/ConsoleStore.h"
#include "platform/process/Process.h"
#include "service/store/RegistrationStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Page {
  const char* name;
  std::function<std::string(std::mt19937&)> path;
  const char* mustShow;  // a text the page holds when it is right
};

struct Figures {
  std::string name;
  double median = 0, p99 = 0;
  int bad = 0;
};

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/bench-console-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

long KbOf(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

// Fills the engine's store by the plan (unless an earlier run did) and
// adds the console's own store with a viewer to log in as; the fill's
// seconds in *fillSeconds.
bool PrepareStores(const std::string& engine, const std::string& address, const std::string& own,
                   const velko::bench::FillPlan& plan, bool filled, const std::string& password,
                   double* fillSeconds) {
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kCreate, &error);
  if (!store) {
    std::fprintf(stderr, "%s: %s\n", engine.c_str(), error.c_str());
    return false;
  }
  const auto fillStart = Clock::now();
  if (!filled && !velko::bench::FillStore(store.get(), plan, &error, [&](int64_t n) {
        if (n % 100000 == 0) std::fprintf(stderr, "  %s: %lld stored\n", engine.c_str(),
                                          static_cast<long long>(n));
      })) {
    std::fprintf(stderr, "%s: cannot fill the store: %s\n", engine.c_str(), error.c_str());
    return false;
  }
  *fillSeconds = Ms(Clock::now() - fillStart) / 1000;
  store.reset();

  auto users = velko::console::ConsoleStore::Open(own, &error);
  if (!users ||
      !users->AddUser({"bench", velko::console::HashPassword(password, &error),
                       velko::console::Role::kViewer},
                      &error)) {
    std::fprintf(stderr, "%s: %s\n", engine.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Starts the console on the stores, held to one processor where taskset
// is, and reads the port it listens on from what it says; 0 when it did
// not start.
int StartConsole(velko::process::Child& console, const std::string& address, const std::string& own,
                 const std::string& folder, bool* pinned) {
  velko::process::Command command;
  *pinned = ::access("/usr/bin/taskset", X_OK) == 0;
  if (*pinned) command.argv = {"/usr/bin/taskset", "-c", "0"};
  for (const std::string& word : {std::string(VELKO_CONSOLE), std::string("--port"),
                                 std::string("0"), std::string("--store"), address,
                                 std::string("--console-store"), own, std::string("--scripts"),
                                 folder}) {
    command.argv.push_back(word);
  }
  command.err = velko::process::Io::kPipe;
  std::string error;
  if (!console.Start(command, &error)) {
    std::fprintf(stderr, "cannot start velko-console: %s\n", error.c_str());
    return 0;
  }
  std::string log;
  int port = 0;
  const std::string listening = "listening on http://127.0.0.1:";
  while (port == 0) {
    char buffer[512];
    const ssize_t n = ::read(console.Err(), buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "velko-console did not start: %s\n", log.c_str());
      return 0;
    }
    log.append(buffer, static_cast<std::size_t>(n));
    const std::size_t at = log.find(listening);
    if (at != std::string::npos && log.find('/', at + listening.size()) != std::string::npos)
      port = std::atoi(log.c_str() + at + listening.size());
  }
  return port;
}

// Logs in through the form as the bench's viewer; the session's cookie
// header, or none when the console did not let it in.
std::optional<httplib::Headers> LogIn(httplib::Client& client, const std::string& password) {
  // The text of 64 hex digits after `marker` in `text`, or "".
  auto tokenAfter = [](const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos || text.size() < at + marker.size() + 64) return std::string();
    return text.substr(at + marker.size(), 64);
  };
  auto form = client.Get("/login");
  const std::string loginToken =
      form ? tokenAfter(form->body, "name=\"csrf\" value=\"") : std::string();
  if (loginToken.empty()) {
    std::fprintf(stderr, "no login form\n");
    return std::nullopt;
  }
  auto login = client.Post("/login", {{"Cookie", "velko_login=" + loginToken}},
                           "csrf=" + loginToken + "&user=bench&password=" + password,
                           "application/x-www-form-urlencoded");
  const std::string sessionToken =
      login ? tokenAfter(login->get_header_value("Set-Cookie"), "velko_session=") : std::string();
  if (sessionToken.empty()) {
    std::fprintf(stderr, "cannot log in\n");
    return std::nullopt;
  }
  return httplib::Headers{{"Cookie", "velko_session=" + sessionToken}};
}

// The pages asked, each with the paths it is asked by, on a store filled
// by `plan` (which outlives them).
std::vector<Page> PagesOf(const velko::bench::FillPlan& plan) {
  const int64_t count = plan.count;
  auto someId = [count](std::mt19937& random, int64_t from, int64_t to) {
    return std::uniform_int_distribution<int64_t>(std::max<int64_t>(1, from),
                                                  std::max<int64_t>(1, to))(random);
  };
  // A week in the middle of the plan's days.
  const velko::service::Registration middle = velko::bench::MadeUp(count / 2, plan);
  const std::string day = middle.receivedUtc.substr(0, 10);
  return {
      {"first page", [](std::mt19937&) { return std::string("/"); }, "newest first"},
      {"search: a last name (1 in 16)",
       [](std::mt19937& random) {
         static const char* names[] = {"lovelace", "turing", "hopper", "knuth", "liskov"};
         return std::string("/?q=") + names[random() % 5];
       },
       "<td>"},
      {"search: one e-mail address",
       [&plan, count, someId](std::mt19937& random) {
         const velko::service::Registration r =
             velko::bench::MadeUp(someId(random, 1, count - 1), plan);
         std::string email;
         for (const auto& f : r.fields) {
           if (f.tag == "EMAL") email = f.value;
         }
         return "/?q=" + email;
       },
       "@example.com"},
      {"filtered page deep in the list",
       [count, someId](std::mt19937& random) {
         return "/?channel=e-mail&type=Register&before=" +
                std::to_string(someId(random, count / 10, count / 2));
       },
       "e-mail"},
      {"a week deep in the list",
       [day](std::mt19937&) { return "/?from=" + day + "&to=" + day.substr(0, 8) + "28"; }, "<td>"},
      {"one registration",
       [count, someId](std::mt19937& random) {
         return "/registrations/" + std::to_string(someId(random, 1, count));
       },
       "First name"},
      {"dashboard", [](std::mt19937&) { return std::string("/dashboard"); }, "<svg"},
  };
}

// Asks one page `requests` times, after a few that warm the caches; its
// median and 99th percentile, and how many answers were wrong.
Figures Ask(httplib::Client& client, const httplib::Headers& session, const Page& page,
            int requests, std::mt19937& random) {
  Figures f;
  f.name = page.name;
  std::vector<double> times;
  for (int i = 0; i < requests + 3; ++i) {
    const std::string path = page.path(random);
    const auto at = Clock::now();
    auto res = client.Get(path, session);
    const double ms = Ms(Clock::now() - at);
    if (!res || res->status != 200 || res->body.find(page.mustShow) == std::string::npos) {
      ++f.bad;
      if (f.bad == 1)
        std::fprintf(stderr, "%s: %s answered %d\n", page.name, path.c_str(),
                     res ? res->status : -1);
    }
    if (i >= 3) times.push_back(ms);  // the first few warm the caches
  }
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.p99 = times[std::min(times.size() - 1, static_cast<std::size_t>(times.size() * 0.99))];
  return f;
}

// One engine: fill, start the console, ask each page, print.
bool Measure(const std::string& engine, const std::string& address, const std::string& folder,
             const velko::bench::FillPlan& plan, int requests, bool quick, bool filled) {
  const std::string own = folder + "/console-" + engine + ".sqlite";
  const std::string password = "bench-password-1";
  double fillSeconds = 0;
  if (!PrepareStores(engine, address, own, plan, filled, password, &fillSeconds)) return false;

  velko::process::Child console;
  bool pinned = false;
  const auto startAt = Clock::now();
  const int port = StartConsole(console, address, own, folder, &pinned);
  if (port == 0) return false;
  const double startSeconds = Ms(Clock::now() - startAt) / 1000;
  const pid_t pid = console.Pid();
  const long startKb = KbOf(pid, "VmRSS:");

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(60, 0);
  const std::optional<httplib::Headers> session = LogIn(client, password);
  if (!session) return false;

  std::mt19937 random(7301);
  std::vector<Figures> figures;
  bool right = true;
  for (const Page& page : PagesOf(plan)) {
    figures.push_back(Ask(client, *session, page, requests, random));
    right = right && figures.back().bad == 0;
  }
  const long peakKb = KbOf(pid, "VmHWM:");
  console.Stop();

  std::printf("\n%s, %lld registrations (%s)%s\n", engine.c_str(),
              static_cast<long long>(plan.count),
              filled ? "stored by an earlier run"
                     : ("stored in " + std::to_string(static_cast<int>(fillSeconds)) +
                        " s through the store's Add")
                           .c_str(),
              pinned ? ", the console held to one processor" : "");
  std::printf("  %-34s %10s %10s   %s\n", "page", "median ms", "p99 ms", "goal: p99 < 100 ms");
  for (const Figures& f : figures) {
    std::printf("  %-34s %10.2f %10.2f   %s%s\n", f.name.c_str(), f.median, f.p99,
                f.p99 < 100 ? "met" : "NOT met",
                f.bad ? (" (" + std::to_string(f.bad) + " wrong answers)").c_str() : "");
  }
  std::printf("  console start, counting the store for the dashboard: %.2f s\n", startSeconds);
  std::printf("  console memory: %ld KiB after start, %ld KiB at most\n", startKb, peakKb);
  if (quick && !right) std::printf("  some pages did not hold what they should\n");
  return right;
}

}  // namespace

int main(int argc, char** argv) {
  velko::bench::FillPlan plan;
  plan.count = 1000000;
  plan.threads = 64;
  plan.lastDay = "2026-12-31";
  plan.days = 730;
  int requests = 200;
  bool quick = false;
  bool sqlite = true;
  bool filled = false;
  std::string postgres;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--count" && i + 1 < argc) {
      plan.count = std::atoll(argv[++i]);
    } else if (a == "--requests" && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else if (a == "--postgres" && i + 1 < argc) {
      postgres = argv[++i];
    } else if (a == "--no-sqlite") {
      sqlite = false;
    } else if (a == "--filled") {
      filled = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_console [--count N] [--requests N] [--postgres ADDRESS "
                   "[--no-sqlite]] [--filled] [--quick]\n");
      return 2;
    }
  }
  if (quick) {
    plan.count = 3000;
    plan.days = 60;
    requests = 10;
  }
  if (plan.count < 100 || requests < 1) {
    std::fprintf(stderr, "bench_console: at least 100 registrations and one request\n");
    return 2;
  }
  if (!velko::console::InitAccess()) return 1;
  const std::string folder = TempFolder();
  if (folder.empty()) return 1;
  bool right = !sqlite || Measure("SQLite", folder + "/registrations.sqlite", folder, plan,
                                  requests, quick, false);
  if (!postgres.empty()) right = Measure("PostgreSQL", postgres, folder, plan, requests, quick, filled) && right;
  velko::process::Run({{"/bin/rm", "-rf", folder}}, 60000);
  return right ? 0 : 1;
}
