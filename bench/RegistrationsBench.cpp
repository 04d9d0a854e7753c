// The readers of the registrations on large stores: velko-tool
// registrations list, export --csv and export --json on a store of 10,000
// registrations and again once it holds 100,000, one in a hundred from a
// hostile caller who sends 250 empty tags of its own, none of them sent
// by anyone else. For each run: its time, the tool's peak memory (its
// ru_maxrss, through GNU time), the size of what it wrote and, for the CSV, its columns;
// and whether every registration came out (a line each).
//
// Goals: the memory flat (the 100,000 figure within 1.2 x the 10,000
// one) and the CSV's columns the same at both sizes, whatever the callers
// sent.
//
// The store is a fresh SQLite file below a temporary folder, or the
// PostgreSQL database named with --store (use an empty scratch one; the
// registrations stay in it). The tool finds the store in a settings file
// of mode 0600, so a password in the address is on no command line.
//
// Usage: bench_registrations [--quick] [--store postgresql://...] [--tool PROGRAM]
// --quick fills 200 and 2,000 registrations, to check that everything
// works (its exit status says whether every registration came out; the
// figures of a quick run mean nothing).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"
#include "service/store/RegistrationStore.h"
#include "tools/velko-load/Wire.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velko::service::Registration;
using velko::service::StoredRecord;

constexpr double kGoalFlat = 1.2;
constexpr int kHostileEvery = 100;
constexpr int kHostileTags = 250;

std::string g_tool = VELKO_TOOL;

std::vector<StoredRecord> AsStored(const std::vector<velko::load::Record>& records) {
  std::vector<StoredRecord> out;
  for (const auto& r : records) out.push_back({r.tag, r.value});
  return out;
}

// A tag no other registration of the run sends: four of 62 letters and
// digits.
std::string UniqueTag(long number) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string tag(4, '0');
  for (int i = 3; i >= 0; --i) {
    tag[static_cast<std::size_t>(i)] = digits[number % 62];
    number /= 62;
  }
  return tag;
}

// Registration `index` of the run: a buyer's call as velko-load makes it,
// or every kHostileEvery-th a hostile one.
Registration Numbered(long index) {
  const auto sample = velko::load::SampleRegistration("Bench", "Reader " + std::to_string(index));
  Registration r;
  r.receivedUtc = "2024-05-01T12:00:00Z";
  r.peer = "127.0.0.1:" + std::to_string(40000 + index % 20000);
  r.recordType = "Register";
  r.manufacturer = "NDRW";
  r.product = "KVRA";
  r.typeRecords = AsStored(sample.type);
  r.productRecords = AsStored(sample.product);
  r.fields = AsStored(sample.fields);
  if (index % kHostileEvery == kHostileEvery - 1) {
    const long first = (index / kHostileEvery) * kHostileTags;
    for (int i = 0; i < kHostileTags; ++i) r.fields.push_back({UniqueTag(first + i), ""});
  }
  r.reply = std::string("TCMD\0\0\0\x0e____SetFinish\0", 22);
  r.replyScript = "order-offer.reply";
  r.outcome = velko::service::kOutcomeCompleted;
  return r;
}

// Adds registrations [from, to) from 64 writers, so that they share
// commits; false with the reason.
bool Fill(velko::service::RegistrationStore& store, long from, long to, std::string* error) {
  std::atomic<long> next{from};
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  std::string firstError;
  std::mutex errorLock;
  for (int w = 0; w < 64; ++w) {
    writers.emplace_back([&] {
      for (long i = next++; i < to && !failed; i = next++) {
        std::string why;
        if (store.Add(Numbered(i), &why) == 0) {
          std::lock_guard<std::mutex> lock(errorLock);
          if (!failed.exchange(true)) firstError = why;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  if (failed) *error = firstError;
  return !failed;
}

struct Reading {
  const char* command;  // "list", "export --csv", "export --json"
  double seconds = 0;
  double peakMb = 0;
  double outputMb = 0;
  long long lines = 0;
  int columns = 0;  // of the CSV's header
  bool ok = false;
  std::string problem;
};

// Runs velko-tool registrations COMMAND on the store of `settings`, its
// output read and counted (never kept).
Reading Read(const char* command, const std::string& settings, const fs::path& work) {
  Reading reading;
  reading.command = command;
  // The tool's peak is its ru_maxrss as GNU time's wait4 gets it: a
  // program started straight from this one, grown by the filling, would
  // count this one's peak as its own (the kernel carries the peak of the
  // memory a process had before it ran the program into its figure).
  const std::string peakPath = (work / "tool.peak").string();
  std::vector<std::string> words = {"/usr/bin/time", "-q",   "-f",           "%M", "-o",
                                    peakPath,        g_tool, "registrations"};
  for (const char* w = command; *w;) {
    const char* end = std::strchr(w, ' ');
    words.emplace_back(w, end ? end : w + std::strlen(w));
    w = end ? end + 1 : w + std::strlen(w);
  }
  namespace proc = velko::process;
  proc::Command run;
  run.argv = words;
  run.setEnv = {"VELKO_SETTINGS=" + settings};
  run.out = proc::Io::kPipe;
  const std::string errPath = (work / "tool.err").string();
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errFd < 0) {
    reading.problem = "cannot write " + errPath + ": " + std::strerror(errno);
    return reading;
  }
  run.err = proc::Io::kFd;
  run.errFd = errFd;
  const auto start = Clock::now();
  proc::Child tool;
  std::string error;
  const bool started = tool.Start(run, &error);
  ::close(errFd);
  if (!started) {
    reading.problem = "cannot start /usr/bin/time (Debian package time): " + error;
    return reading;
  }
  std::vector<char> buffer(1 << 16);
  std::string header;
  bool headerDone = false;
  long long bytes = 0;
  for (;;) {
    const ssize_t n = ::read(tool.Out(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == '\n') {
        ++reading.lines;
        headerDone = true;
      } else if (!headerDone) {
        header += c;
      }
    }
  }
  proc::Exit exit;
  tool.Wait(proc::kNoLimit, &exit);
  reading.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (std::FILE* peak = std::fopen(peakPath.c_str(), "r")) {
    long kb = 0;
    if (std::fscanf(peak, "%ld", &kb) == 1) reading.peakMb = static_cast<double>(kb) / 1024.0;
    std::fclose(peak);
  }
  reading.outputMb = static_cast<double>(bytes) / 1e6;
  if (std::strcmp(command, "export --csv") == 0) {
    reading.columns = 1;
    for (char c : header) reading.columns += c == ',';
  }
  if (!exit.Succeeded()) {
    std::FILE* err = std::fopen(errPath.c_str(), "r");
    char text[512] = "";
    if (err) {
      const std::size_t n = std::fread(text, 1, sizeof text - 1, err);
      text[n] = 0;
      std::fclose(err);
    }
    reading.problem = std::string("the tool failed: ") + text;
  }
  return reading;
}

// Whether every one of `count` registrations came out: a line each, and
// the list's and the CSV's header rows, the JSON's brackets.
void CheckCount(Reading* r, long count) {
  const long long header = std::strcmp(r->command, "export --json") == 0 ? 2 : 1;
  r->ok = r->problem.empty() && r->lines == count + header;
  if (r->problem.empty() && !r->ok) {
    r->problem =
        std::to_string(r->lines - header) + " registrations came out of " + std::to_string(count);
  }
}

void PrintReading(long count, const Reading& r) {
  std::printf("%13ld  %-13s %8.2f %8.1f %10.1f %8s  %s%s\n", count, r.command, r.seconds, r.peakMb,
              r.outputMb, r.columns ? std::to_string(r.columns).c_str() : "",
              r.ok ? "every registration" : "NOT ALL: ", r.problem.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string storeUrl;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--store" && i + 1 < argc) {
      storeUrl = argv[++i];
    } else if (a == "--tool" && i + 1 < argc) {
      g_tool = argv[++i];
    } else {
      std::fprintf(stderr,
                   "Usage: bench_registrations [--quick] [--store postgresql://...] "
                   "[--tool PROGRAM]\n");
      return 2;
    }
  }
  if (!storeUrl.empty() && storeUrl.rfind("postgres", 0) != 0) {
    std::fprintf(stderr,
                 "bench_registrations: --store takes a postgresql:// address (SQLite uses a "
                 "fresh file)\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_registrations.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("bench_registrations: mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const std::string address =
      storeUrl.empty() ? (work / "registrations.sqlite").string() : storeUrl;
  const std::string settings = (work / "velko.conf").string();
  {
    const int fd = ::open(settings.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string text = "Service.Store=" + address + "\n";
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written) {
      std::fprintf(stderr, "bench_registrations: cannot write %s\n", settings.c_str());
      return 1;
    }
  }
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kCreate, &error);
  if (!store) {
    std::fprintf(stderr, "bench_registrations: %s\n", error.c_str());
    return 1;
  }
  long stored = 0;
  if (!store->ForEach(
          false,
          [&](const Registration&) {
            ++stored;
            return true;
          },
          &error)) {
    std::fprintf(stderr, "bench_registrations: cannot read the store: %s\n", error.c_str());
    return 1;
  }

  const std::vector<long> sizes =
      quick ? std::vector<long>{200, 2000} : std::vector<long>{10000, 100000};
  const char* commands[] = {"list", "export --csv", "export --json"};
  std::printf(
      "velko-tool registrations on a growing store (%s), one registration in %d from a "
      "caller sending %d empty tags of its own\n",
      storeUrl.empty() ? "SQLite, a fresh file" : "PostgreSQL, address not shown", kHostileEvery,
      kHostileTags);
  if (stored > sizes.front()) {
    std::printf("the store already holds %ld registrations: the sizes below are what it holds\n",
                stored);
  }
  std::printf("%13s  %-13s %8s %8s %10s %8s\n", "registrations", "command", "seconds", "peak MB",
              "output MB", "columns");
  std::vector<std::vector<Reading>> results;
  std::vector<long> counts;
  bool allOk = true;
  for (long size : sizes) {
    const auto start = Clock::now();
    if (stored < size) {
      if (!Fill(*store, stored, size, &error)) {
        std::fprintf(stderr, "bench_registrations: a registration was not stored: %s\n",
                     error.c_str());
        return 1;
      }
      stored = size;
    }
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string where;
    if (storeUrl.empty()) {
      // The file and its write-ahead log, which holds what is not yet
      // copied back into it.
      double bytes = 0;
      for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        const auto length = fs::file_size(address + suffix, ec);
        if (!ec) bytes += static_cast<double>(length);
      }
      char text[64];
      std::snprintf(text, sizeof text, ", the store %.0f MB", bytes / 1e6);
      where = text;
    }
    std::printf("%13ld  (filled in %.1f s%s)\n", stored, fillSeconds, where.c_str());
    counts.push_back(stored);
    results.emplace_back();
    for (const char* command : commands) {
      Reading r = Read(command, settings, work);
      CheckCount(&r, stored);
      PrintReading(stored, r);
      allOk = allOk && r.ok;
      results.back().push_back(r);
    }
  }

  if (!quick) {
    std::printf("\ngoals:\n");
    for (std::size_t c = 0; c < std::size(commands); ++c) {
      const Reading& small = results.front()[c];
      const Reading& large = results.back()[c];
      const double ratio = small.peakMb > 0 ? large.peakMb / small.peakMb : 0;
      std::printf(
          "  %-13s peak memory %.1f MB at %ld, %.1f MB at %ld: %.2f x; goal <= %.1f x "
          "(flat): %s\n",
          commands[c], small.peakMb, counts.front(), large.peakMb, counts.back(), ratio, kGoalFlat,
          ratio > 0 && ratio <= kGoalFlat ? "met" : "NOT MET");
    }
    const int smallColumns = results.front()[1].columns;
    const int largeColumns = results.back()[1].columns;
    std::printf(
        "  CSV columns: %d at %ld, %d at %ld (the hostile callers sent %ld tags of their "
        "own); goal: the same: %s\n",
        smallColumns, counts.front(), largeColumns, counts.back(),
        counts.back() / kHostileEvery * kHostileTags,
        smallColumns == largeColumns ? "met" : "NOT MET");
  }
  store.reset();
  std::error_code ec;
  fs::remove_all(work, ec);
  std::printf("%s\n", allOk ? "every registration came out of every reading"
                            : "SOME REGISTRATIONS DID NOT COME OUT");
  return allOk ? 0 : 1;
}
