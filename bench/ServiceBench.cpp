// The registration service under a crowd: the real velko-service taking
// calls from velko-load's callers (written from the wire format), without
// pacing and on a 9600-baud line, at 1, 50, 200 and 1,000 calls at once,
// and at 6,000 for the throughput goal. For each row: registrations a
// second, the median and 99th-percentile session time, the service's
// processor time and peak memory, its memory after each wave of calls,
// and whether every call was stored exactly as sent.
//
// Each row starts a service of its own (a fresh SQLite file below a
// temporary folder, or the PostgreSQL store named with --store), runs the
// crowd, stops the service with SIGKILL (so nothing relies on an orderly
// end) and reads the store back through the store interface: one row per
// completed call, every record and the reply byte for byte, none twice,
// none extra. A call counts as completed once its reply was acknowledged;
// the service stores a registration before it replies, so every completed
// call's registration must be on disk.
//
// With --store postgresql://..., the rows are 1, 2 and 4 service processes
// sharing that one database and one port (SO_REUSEPORT), each carrying
// 1,000 calls at once; the registrations stay in that database (use a
// scratch one). The address is handed to the services in a settings file
// of mode 0600, never on a command line.
//
// Usage: bench_service [--quick] [--store URL] [--processes 1,2,4]
//                      [--service PROGRAM]
// --quick runs a few small rows only, to check that everything works (its
// exit status says whether every call was stored as sent; the figures of
// a quick run mean nothing).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Net.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/ServiceSupport.h"
#include "tools/velko-load/Crowd.h"
#include "tools/velko-load/Wire.h"

namespace {

namespace fs = std::filesystem;
using velko::load::CallResult;
using velko::load::Record;

constexpr double kGoalPacedRatio = 1.2;
constexpr double kGoalRate = 2000;

std::string g_service = VELKO_SERVICE;

struct Row {
  const char* line;  // "unpaced" or "9600 bd"
  long baud = 0;
  int concurrent = 1;
  int calls = 1;
  int processes = 1;
};

struct RowResult {
  Row row;
  int completed = 0;
  int failed = 0;
  std::map<std::string, int> failures;
  double rate = 0;
  double median = 0;
  double p99 = 0;
  double cpuSeconds = 0;
  double peakMb = 0;           // the largest peak of the processes
  std::vector<double> waveMb;  // resident memory after each wave (all processes)
  int stored = 0;
  std::vector<std::string> problems;  // what the store did not hold as sent
  bool ok = false;
};

double TicksToSeconds(long long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return TicksToSeconds(utime + stime);
}

// A "VmHWM" or "VmRSS" figure of a process, in MB.
double MemoryMb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::atof(line.c_str() + want.size()) / 1024.0;
  }
  return 0;
}

std::string Prefix(int rowNumber) {
  return "Bench " + std::to_string(::getpid()) + "-" + std::to_string(rowNumber) + " ";
}

velko::load::Registration CallRegistration(int rowNumber, int index) {
  return velko::load::SampleRegistration("Bench", Prefix(rowNumber) + std::to_string(index));
}

std::vector<velko::service::StoredRecord> AsStored(const std::vector<Record>& records) {
  std::vector<velko::service::StoredRecord> out;
  for (const Record& r : records) out.push_back({r.tag, r.value});
  return out;
}

// Reads the store back and checks every registration of this row against
// what its call sent and received.
void CheckStore(const std::string& address, int rowNumber, const std::vector<CallResult>& calls,
                RowResult* result) {
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kExisting, &error);
  if (!store) {
    result->problems.push_back("cannot open the store: " + error);
    return;
  }
  const std::string prefix = Prefix(rowNumber);
  std::map<int, int> seen;  // call index -> times stored
  auto note = [&](const std::string& problem) {
    if (result->problems.size() < 10) result->problems.push_back(problem);
  };
  const bool read = store->ForEach(
      true,
      [&](const velko::service::Registration& r) {
        std::string last;
        for (const auto& f : r.fields) {
          if (f.tag == "LNAM") last = f.value;
        }
        if (last.rfind(prefix, 0) != 0) return true;  // another run's
        const int index = std::atoi(last.c_str() + prefix.size());
        if (index < 0 || index >= static_cast<int>(calls.size())) {
          note("a registration no call sent: " + last);
          return true;
        }
        ++result->stored;
        if (++seen[index] > 1) note("call " + std::to_string(index) + " stored twice");
        const velko::load::Registration sent = CallRegistration(rowNumber, index);
        const CallResult& call = calls[static_cast<std::size_t>(index)];
        if (r.typeRecords != AsStored(sent.type) || r.productRecords != AsStored(sent.product) ||
            r.fields != AsStored(sent.fields)) {
          note("call " + std::to_string(index) + " stored with other records than it sent");
        }
        if (r.recordType != "Register" || r.manufacturer != "NDRW" || r.product != "KVRA")
          note("call " + std::to_string(index) + " stored with other codes");
        if (call.completed && r.reply != call.reply)
          note("call " + std::to_string(index) + " stored another reply than it received");
        if (call.completed && r.outcome != velko::service::kOutcomeCompleted)
          note("call " + std::to_string(index) + " stored as \"" + r.outcome + "\"");
        return true;
      },
      &error);
  if (!read) note("cannot read the store: " + error);
  for (const CallResult& c : calls) {
    if (c.completed && seen.find(c.index) == seen.end())
      note("call " + std::to_string(c.index) + " was answered but is not in the store");
  }
}

// Runs one row: the services, the crowd, the check.
RowResult RunRow(const Row& row, int rowNumber, const std::string& storeUrl, const fs::path& work,
                 int waves) {
  RowResult result;
  result.row = row;
  const fs::path folder = work / ("row" + std::to_string(rowNumber));
  fs::create_directories(folder);
  const std::string store =
      storeUrl.empty() ? (folder / "registrations.sqlite").string() : storeUrl;
  const std::string settings = (folder / "velko.conf").string();
  {
    // The store address may carry a password: a settings file only the
    // bench's user reads, never a command line.
    const int fd = ::open(settings.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string text = "Service.Store=" + store + "\n";
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      result.problems.push_back("cannot write " + settings);
      if (fd >= 0) ::close(fd);
      return result;
    }
    ::close(fd);
  }
  const int port = velko::net::FreeLoopbackPort();
  const int perProcess = (row.concurrent + row.processes - 1) / row.processes;
  std::vector<std::unique_ptr<velko::test::ServiceProcess>> services;
  for (int p = 0; p < row.processes; ++p) {
    // Every call comes from 127.0.0.1.
    const std::string most = std::to_string(perProcess + perProcess / 4 + 16);
    std::vector<std::string> args = {"--listen",          "127.0.0.1:" + std::to_string(port),
                                     "--max-sessions",    most,
                                     "--max-per-address", most};
    if (row.processes > 1) args.push_back("--reuse-port");
    services.push_back(std::make_unique<velko::test::ServiceProcess>(
        args, std::vector<std::string>{"VELKO_SETTINGS=" + settings}, false, g_service));
    if (services.back()->Port() == 0) {
      result.problems.push_back("the service did not start: " + services.back()->Log());
      return result;
    }
  }
  std::vector<double> cpuBefore;
  for (auto& s : services) cpuBefore.push_back(CpuSeconds(s->Pid()));

  velko::load::CrowdOptions crowd;
  crowd.targets = {{"127.0.0.1", port}};
  crowd.calls = row.concurrent * waves;
  crowd.concurrent = row.concurrent;
  crowd.baud = row.baud;
  crowd.rampSeconds = row.concurrent >= 50 ? 1.0 : 0.0;
  crowd.callTimeoutMs = 60000;
  crowd.plan = [rowNumber](int index) {
    velko::load::CallPlan plan;
    plan.packets = velko::load::RegistrationPackets(CallRegistration(rowNumber, index));
    return plan;
  };
  int ended = 0;
  crowd.onEnd = [&](const CallResult&) {
    if (++ended % row.concurrent != 0) return;
    double mb = 0;
    for (auto& s : services) mb += MemoryMb(s->Pid(), "VmRSS");
    result.waveMb.push_back(mb);
  };
  const velko::load::CrowdReport report = velko::load::RunCrowd(crowd);
  for (std::size_t p = 0; p < services.size(); ++p) {
    result.cpuSeconds += CpuSeconds(services[p]->Pid()) - cpuBefore[p];
    result.peakMb = std::max(result.peakMb, MemoryMb(services[p]->Pid(), "VmHWM"));
  }
  services.clear();  // killed (SIGKILL) and reaped
  if (!report.error.empty()) result.problems.push_back("the crowd did not run: " + report.error);

  std::vector<double> times;
  for (const CallResult& c : report.calls) {
    if (c.completed) {
      ++result.completed;
      times.push_back(c.seconds);
      if (!c.serviceClosed) ++result.failures["the service kept the line open after the reply"];
    } else {
      ++result.failed;
      ++result.failures[c.failure];
    }
  }
  result.rate = report.wallSeconds > 0 ? result.completed / report.wallSeconds : 0;
  result.median = velko::load::Quantile(times, 0.5);
  result.p99 = velko::load::Quantile(times, 0.99);
  CheckStore(store, rowNumber, report.calls, &result);
  if (result.stored != result.completed && result.problems.empty()) {
    result.problems.push_back(std::to_string(result.stored) + " stored for " +
                              std::to_string(result.completed) + " answered calls");
  }
  result.ok = result.failed == 0 && result.problems.empty() && result.stored == result.completed &&
              result.failures.empty();
  return result;
}

void PrintHeader() {
  std::printf("%-8s %5s %8s %7s %8s %8s %8s %8s %9s  %s\n", "line", "procs", "at once", "calls",
              "reg/s", "median s", "p99 s", "cpu s", "peak MB", "MB after each wave; stored");
}

void PrintRow(const RowResult& r) {
  std::string waves;
  for (double mb : r.waveMb) {
    char one[16];
    std::snprintf(one, sizeof one, "%.0f ", mb);
    waves += one;
  }
  std::printf("%-8s %5d %8d %7d %8.1f %8.3f %8.3f %8.2f %9.1f  %s; %d of %d %s\n", r.row.line,
              r.row.processes, r.row.concurrent, r.row.calls, r.rate, r.median, r.p99, r.cpuSeconds,
              r.peakMb, waves.c_str(), r.stored, r.completed,
              r.ok ? "stored as sent, none lost" : "NOT ALL STORED AS SENT");
  for (const auto& [why, count] : r.failures) std::printf("    %d calls: %s\n", count, why.c_str());
  for (const std::string& p : r.problems) std::printf("    %s\n", p.c_str());
  std::fflush(stdout);
}

// The store alone: `writers` threads adding registrations to `stores`
// stores opened on the same address for `seconds`; registrations a second.
double StoreAlone(const std::string& address, int stores, int writers, double seconds,
                  std::string* error) {
  std::vector<std::unique_ptr<velko::service::RegistrationStore>> opened;
  for (int i = 0; i < stores; ++i) {
    auto s = velko::service::OpenStore(address, velko::service::StoreOpen::kCreate, error);
    if (!s) return 0;
    opened.push_back(std::move(s));
  }
  std::atomic<long> added{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < stores * writers; ++t) {
    threads.emplace_back([&, t] {
      velko::service::Registration r;
      r.receivedUtc = "2024-05-01T12:00:00Z";
      r.peer = "bench";
      r.recordType = "Register";
      const auto sample = velko::load::SampleRegistration("Store", "Alone " + std::to_string(t));
      r.typeRecords = AsStored(sample.type);
      r.productRecords = AsStored(sample.product);
      r.fields = AsStored(sample.fields);
      r.outcome = velko::service::kOutcomeCompleted;
      auto& store = *opened[static_cast<std::size_t>(t % stores)];
      while (!stop) {
        std::string why;
        if (store.Add(r, &why) == 0) {
          failed = true;
          return;
        }
        ++added;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) *error = "a write failed";
  return static_cast<double>(added) / took;
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const int v = std::atoi(item.c_str());
    if (v > 0) out.push_back(v);
  }
  return out;
}

// The rows a run measures: a few short ones with --quick; PostgreSQL
// rows by the number of service processes; SQLite rows unpaced and at
// 9600 baud, one call to a thousand at once, and the throughput row.
std::vector<Row> PlanRows(bool quick, bool postgres, const std::vector<int>& processes) {
  std::vector<Row> rows;
  if (quick) {
    if (postgres) {
      for (int p : processes) rows.push_back({"unpaced", 0, 10 * p, 0, p});
    } else {
      rows = {{"unpaced", 0, 1, 0, 1}, {"unpaced", 0, 20, 0, 1}, {"9600 bd", 9600, 5, 0, 1}};
    }
  } else if (postgres) {
    for (int p : processes) rows.push_back({"unpaced", 0, 1000 * p, 0, p});
  } else {
    for (long baud : {0L, 9600L}) {
      for (int c : {1, 50, 200, 1000})
        rows.push_back({baud ? "9600 bd" : "unpaced", baud, c, 0, 1});
    }
    rows.push_back({"unpaced", 0, 6000, 0, 1});
  }
  return rows;
}

// The store's own pace without the service in front of it.
void PrintStoreAlone(bool postgres, const std::string& storeUrl, const std::vector<int>& processes,
                     const fs::path& work) {
  std::string error;
  if (postgres) {
    for (int p : processes) {
      const double rate = StoreAlone(storeUrl, p, 64, 3.0, &error);
      std::printf(
          "store alone: %d connection%s, 64 writers each: %.0f registrations a second%s%s\n", p,
          p == 1 ? "" : "s", rate, error.empty() ? "" : "; ", error.c_str());
    }
  } else {
    const double rate = StoreAlone((work / "alone.sqlite").string(), 1, 64, 3.0, &error);
    std::printf("store alone: 64 writers: %.0f durable registrations a second%s%s\n", rate,
                error.empty() ? "" : "; ", error.c_str());
  }
}

// The rows' figures against the goals.
void PrintGoals(bool postgres, const std::vector<RowResult>& results) {
  std::printf("\ngoals:\n");
  auto find = [&](long baud, int concurrent) -> const RowResult* {
    for (const RowResult& r : results) {
      if (r.row.baud == baud && r.row.concurrent == concurrent) return &r;
    }
    return nullptr;
  };
  if (!postgres) {
    const RowResult* alone = find(9600, 1);
    const RowResult* crowd = find(9600, 1000);
    if (alone && crowd && alone->median > 0) {
      const double ratio = crowd->p99 / alone->median;
      std::printf(
          "  9600 bd, 1,000 at once: 99th percentile %.3f s = %.3f x one paced session "
          "alone (%.3f s); goal <= %.2f: %s\n",
          crowd->p99, ratio, alone->median, kGoalPacedRatio,
          ratio <= kGoalPacedRatio ? "met" : "NOT MET");
    }
    const RowResult* best = nullptr;
    for (const RowResult& r : results) {
      if (r.row.baud == 0 && (!best || r.rate > best->rate)) best = &r;
    }
    if (best) {
      std::printf(
          "  unpaced: at most %.0f registrations a second stored durably (%d at once); "
          "goal >= %.0f: %s\n",
          best->rate, best->row.concurrent, kGoalRate, best->rate >= kGoalRate ? "met" : "NOT MET");
      std::printf(
          "  a session waits at least 2.1 s by the protocol (the start's Delay(20) and "
          "its quiet polls), so N at once give at most N / %.2f s a second: %.0f at "
          "1,000, %.0f at 6,000\n",
          best->median, 1000 / best->median, 6000 / best->median);
    }
  } else {
    const RowResult* one = nullptr;
    for (const RowResult& r : results) {
      if (!one) one = &r;
      std::printf("  %d process%s: %.1f registrations a second, %.2f x one process, %s\n",
                  r.row.processes, r.row.processes == 1 ? "" : "es", r.rate,
                  one->rate > 0 ? r.rate / one->rate : 0.0,
                  r.ok ? "none lost or stored twice" : "NOT ALL STORED AS SENT");
    }
  }
  std::printf(
      "  memory: resident MB after each wave of calls is the row's last column; it "
      "should not grow from wave to wave\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string storeUrl;
  std::vector<int> processes = {1, 2, 4};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--store" && i + 1 < argc) {
      storeUrl = argv[++i];
    } else if (a == "--processes" && i + 1 < argc) {
      processes = ParseList(argv[++i]);
    } else if (a == "--service" && i + 1 < argc) {
      g_service = argv[++i];
    } else {
      std::fprintf(stderr,
                   "Usage: bench_service [--quick] [--store URL] [--processes 1,2,4] "
                   "[--service PROGRAM]\n");
      return 2;
    }
  }
  const bool postgres = storeUrl.rfind("postgres", 0) == 0;
  if (!storeUrl.empty() && !postgres) {
    std::fprintf(stderr,
                 "bench_service: --store takes a postgresql:// address (SQLite rows "
                 "use a fresh file each)\n");
    return 2;
  }
  velko::load::RaiseDescriptorLimit();
  char pattern[] = "/tmp/bench_service.XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) {
    std::perror("bench_service: mkdtemp");
    return 1;
  }
  const fs::path work = made;

  const std::vector<Row> rows = PlanRows(quick, postgres, processes);
  const int waves = quick ? 2 : 3;

  std::printf("velko-service under a crowd of callers written from the wire format (velko-load)\n");
  std::printf(
      "store: %s; every row a fresh service, stopped with SIGKILL before its store is "
      "read back\n",
      postgres ? "PostgreSQL (address not shown)" : "SQLite, a fresh file a row");
  if (!quick) PrintStoreAlone(postgres, storeUrl, processes, work);
  PrintHeader();
  std::vector<RowResult> results;
  bool allOk = true;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Row row = rows[i];
    // One call at a time gives few figures a wave; the throughput row runs
    // longer, so its ramp and its last wave's tail weigh less.
    const int rowWaves = quick                                ? waves
                         : row.concurrent == 1                ? 5
                         : !postgres && row.concurrent > 1000 ? 4
                                                              : waves;
    row.calls = row.concurrent * rowWaves;
    results.push_back(RunRow(row, static_cast<int>(i), storeUrl, work, rowWaves));
    PrintRow(results.back());
    allOk = allOk && results.back().ok;
  }

  if (!quick) PrintGoals(postgres, results);
  std::error_code ec;
  fs::remove_all(work, ec);
  std::printf("%s\n",
              allOk ? "every call was stored as sent" : "SOME CALLS WERE NOT STORED AS SENT");
  return allOk ? 0 : 1;
}
