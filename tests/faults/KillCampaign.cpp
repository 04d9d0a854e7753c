// faults-kill: SIGKILL at random moments, ROUNDS times for each writer:
//
//   save     the wizard's sheet saving the data file (fault-driver save-loop)
//   store    the cancel choice's AddReminder writing the per-user store
//            (fault-driver add-loop)
//   pass     VelkoScheduler's pass writing the per-user store
//            (fault-driver pass-loop)
//   service  velko-service storing registrations from six callers at once
//
// After each kill: the data file is byte for byte the version before the
// save in flight or the one it was writing; the store reads whole, every
// other value in it kept, its reminders those before or after the write in
// flight; the service's store holds every registration whose reply came,
// each whole, and nothing of one cut short, and the service starts again on
// it. What a killed writer left beside a file (only when it died between
// naming its new file and the rename) is gone after the next write, and
// nothing is left after a last write that is not killed.
//
//   faults-kill [save] [store] [pass] [service] [--rounds N] [--seed S]
//               [--window MS] [--lanes N]
// --window: the longest wait (ms) before a kill of the driver; --lanes: how
// many services are killed side by side, each with its own store (a
// registration takes two seconds, since the service waits that long before
// its start signal).
// Without a variant all four run; ROUNDS is 500 unless given.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "formats/ReminderRecord.h"
#include "platform/profile/Profile.h"
#include "store/ReminderStore.h"
#include "tests/faults/Campaign.h"
#include "tests/faults/Registrations.h"
#include "tests/faults/Versions.h"

using namespace velko::store;

using velko::formats::kMaxReminders;
using velko::formats::ReadReminderValue;
using velko::formats::ReminderRecord;
using velko::formats::ReminderStop;
using velko::formats::ReminderValue;

using namespace velko::test::faults;

namespace {

std::mt19937 g_random;

int Uniform(int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(g_random);
}

Child::Setup Driver(const Home& home, std::vector<std::string> args) {
  Child::Setup s;
  s.argv = {VELKO_FAULT_DRIVER};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = home.Environment();
  return s;
}

// Starts the fault driver with `args`, kills it at a random moment within
// `window` ms of its "ready", and gives what it printed. False, reported,
// when the driver (`who`) never got ready.
bool KillAtRandom(const Home& home, std::vector<std::string> args, int window, const char* who,
                  long round, Report& report, std::vector<std::string>* lines) {
  Child driver(Driver(home, std::move(args)));
  if (!report.Check(!driver.WaitForLine("ready", 30000).empty(),
                    "round " + std::to_string(round) + ": the " + who + " did not start")) {
    return false;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(Uniform(0, window * 1000)));
  driver.Kill();
  *lines = driver.Lines();
  return true;
}

// What killed writers left beside a file. A writer killed between naming
// its new file and the rename leaves that file; the next completed write
// must take it away, and at the end (after one write that was not killed)
// nothing may be left.
class Leftovers {
 public:
  Leftovers(std::string folder, std::set<std::string> keep, std::string what)
      : folder_(std::move(folder)), keep_(std::move(keep)), what_(std::move(what)) {}

  // After a round; `wrote`: a write said it was done in it (its clean-up
  // of what earlier writers left included; a kill may cut the clean-up of
  // a write whose file has already landed).
  void Check(long round, bool wrote, Report& report) {
    const std::set<std::string> now = Now();
    seen_ += Count(now, pending_, false);
    if (wrote && Count(now, pending_, true) > 0 && !reported_) {
      reported_ = true;
      report.Fault("round " + std::to_string(round) + ": " + *now.begin() + " outlived the next " +
                   what_);
    }
    most_ = std::max(most_, now.size());
    pending_ = now;
  }
  // After the last write, which was not killed.
  void Final(Report& report, const std::string& prefix) {
    const std::set<std::string> now = Now();
    report.Figure(
        prefix + "files a killed writer left beside it (the next " + what_ + " removes them)",
        std::to_string(seen_) + " in all, at most " + std::to_string(most_) + " at once");
    report.Figure(prefix + "files left for good", static_cast<long long>(now.size()));
    if (!now.empty()) report.Fault(*now.begin() + " is still there after a clean " + what_);
  }

 private:
  std::set<std::string> Now() const {
    std::set<std::string> out;
    for (const std::string& name : ListFolder(folder_)) {
      if (!keep_.count(name)) out.insert(name);
    }
    return out;
  }
  // Names of `a` that are (or are not) in `b`.
  static std::size_t Count(const std::set<std::string>& a, const std::set<std::string>& b,
                           bool inB) {
    std::size_t n = 0;
    for (const std::string& name : a) n += b.count(name) == (inB ? 1u : 0u);
    return n;
  }

  std::string folder_;
  std::set<std::string> keep_;
  std::string what_;
  std::set<std::string> pending_;
  std::size_t seen_ = 0, most_ = 0;
  bool reported_ = false;
};

// --- save ---------------------------------------------------------------------

void KillSave(long rounds, int window, Report& report) {
  Home home("kill-save");
  long version = 0;  // what the file holds
  long saves = 0, midSave = 0, keptOld = 0, tookNew = 0;
  Leftovers leftovers(home.DataFolder(), {"Wrenhollow.dat"}, "save");
  for (long round = 0; round < rounds; ++round) {
    std::vector<std::string> lines;
    if (!KillAtRandom(home, {"save-loop", std::to_string(version + 1)}, window, "sheet", round,
                      report, &lines)) {
      return;
    }
    const long saved = std::max(version, LastNumber(lines, "saved "));
    const long begun = LastNumber(lines, "begin ");
    if (begun > saved) ++midSave;
    saves += saved - version;
    std::string bytes;
    ReadWhole(home.DataFile(), &bytes);
    const long held = VersionOf(bytes);
    if (held == saved && bytes == DataFileBytes(saved)) {
      ++keptOld;
    } else if (begun > saved && held == saved + 1 && bytes == DataFileBytes(saved + 1)) {
      ++tookNew;
    } else {
      report.Fault("round " + std::to_string(round) + ": the data file (" +
                   std::to_string(bytes.size()) + " bytes, version " + std::to_string(held) +
                   ") is neither version " + std::to_string(saved) + " nor the one after");
      return;
    }
    leftovers.Check(round, LastNumber(lines, "saved ") >= 0, report);
    version = held;
  }
  {
    Child last(Driver(home, {"save-check", std::to_string(version + 1)}));
    last.Reap(30000);
    std::string bytes;
    ReadWhole(home.DataFile(), &bytes);
    report.Check(bytes == DataFileBytes(version + 1), "the last save, not killed, did not land");
  }
  report.Figure("save: kills", rounds);
  report.Figure("save: kills in the middle of a save", midSave);
  report.Figure("save: saves completed", saves);
  report.Figure("save: file was the old version / the new one",
                std::to_string(keptOld) + " / " + std::to_string(tookNew));
  leftovers.Final(report, "save: ");
}

// --- store (AddReminder) --------------------------------------------------------

std::vector<std::uint8_t> SchedulesAfter(long adds) {
  std::vector<std::uint8_t> out;
  for (long k = std::max(1L, adds - kMaxReminders + 1); k <= adds; ++k) {
    ReminderRecord r;
    r.Build(ReminderCode(static_cast<int>(k % 24)), ReminderName(k), kReminderCommand, 20160,
            kReminderEpoch + static_cast<std::int32_t>(k));
    const auto bytes = r.ToBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

using velko::profile::Contents;
using velko::profile::Profile;

Profile ReminderProfile(const Home& home) {
  return Profile::AtPath(home.ReminderProfile(), ReminderStore::kCompany,
                         ReminderStore::kApplication);
}

// The store file reads whole: it is exactly what the store writes for what
// it holds, and the values that are not reminders are still there.
bool StoreReadsWhole(const Home& home, Contents* contents, std::string* why) {
  std::string text;
  if (!ReadWhole(home.ReminderProfile(), &text)) {
    *why = "the store file is gone";
    return false;
  }
  *contents = Contents::Parse(text);
  if (contents->Serialize() != text) {
    *why = "the store file is not whole (" + std::to_string(text.size()) + " bytes)";
    return false;
  }
  if (contents->ReadText(ReminderStore::kKey, ReminderStore::kTestVals) != "0 0 0" ||
      contents->ReadText("Other", "Keep") != "keep me") {
    *why = "a value beside the reminders was lost";
    return false;
  }
  return true;
}

void SeedProfile(const Home& home) {
  Profile p = ReminderProfile(home);
  p.WriteText(ReminderStore::kKey, ReminderStore::kTestVals, "0 0 0");
  p.WriteText("Other", "Keep", "keep me");
}

void KillStore(long rounds, int window, Report& report) {
  Home home("kill-store");
  MakeFolders(home.ConfigFolder());
  SeedProfile(home);
  long adds = 0;  // what the store holds
  long total = 0, midWrite = 0, keptOld = 0, tookNew = 0;
  Leftovers leftovers(home.ConfigFolder(), {"Tallyburn.profile", "Tallyburn.profile.lock"},
                      "write of the store");
  for (long round = 0; round < rounds; ++round) {
    std::vector<std::string> lines;
    if (!KillAtRandom(home, {"add-loop", std::to_string(adds + 1)}, window, "driver", round, report,
                      &lines)) {
      return;
    }
    report.Check(LastNumber(lines, "failed ") < 0, "an AddReminder failed with no fault");
    const long added = std::max(adds, LastNumber(lines, "added "));
    const long begun = LastNumber(lines, "begin ");
    if (begun > added) ++midWrite;
    total += added - adds;
    Contents contents;
    std::string why;
    if (!StoreReadsWhole(home, &contents, &why)) {
      report.Fault("round " + std::to_string(round) + ": " + why);
      return;
    }
    const auto value = contents.ReadBinary(ReminderStore::kKey, ReminderStore::kSchedules);
    // Before any add wrote, the store is as seeded: no reminders at all.
    if ((value && *value == SchedulesAfter(added)) || (!value && added == 0)) {
      ++keptOld;
      adds = added;
    } else if (value && begun > added && *value == SchedulesAfter(added + 1)) {
      ++tookNew;
      adds = added + 1;
    } else {
      report.Fault("round " + std::to_string(round) + ": the reminders (" +
                   std::to_string(value ? value->size() : 0) + " bytes) are neither those of add " +
                   std::to_string(added) + " nor of the one after");
      return;
    }
    leftovers.Check(round, LastNumber(lines, "added ") >= 0, report);
  }
  {
    Child last(Driver(home, {"add-once", std::to_string(adds + 1)}));
    last.Reap(30000);
    Contents contents;
    std::string why;
    report.Check(StoreReadsWhole(home, &contents, &why) &&
                     contents.ReadBinary(ReminderStore::kKey, ReminderStore::kSchedules) ==
                         SchedulesAfter(adds + 1),
                 "the last AddReminder, not killed, did not land");
  }
  report.Figure("store: kills", rounds);
  report.Figure("store: kills in the middle of an AddReminder", midWrite);
  report.Figure("store: reminders added", total);
  report.Figure("store: store held the old reminders / the new ones",
                std::to_string(keptOld) + " / " + std::to_string(tookNew));
  leftovers.Final(report, "store: ");
}

// --- pass (VelkoScheduler) ------------------------------------------------------

void KillPass(long rounds, int window, Report& report) {
  Home home("kill-pass");
  home.Enter();
  MakeFolders(home.ConfigFolder());
  SeedProfile(home);
  {
    // Twenty reminders of a minute, all due before the first pass.
    for (int k = 1; k <= kMaxReminders; ++k) {
      ReminderRecord r;
      r.Build(ReminderCode(k), ReminderName(k), kReminderCommand, 1, kReminderEpoch - 1000 + k);
      ReminderStore store(ReminderProfile(home));
      store.ReplaceOrAppend(r);
    }
  }
  long passes = 0;
  long total = 0, midPass = 0, keptOld = 0, tookNew = 0;
  Leftovers leftovers(home.ConfigFolder(), {"Tallyburn.profile", "Tallyburn.profile.lock"},
                      "write of the store");
  for (long round = 0; round < rounds; ++round) {
    std::vector<std::string> lines;
    if (!KillAtRandom(home, {"pass-loop"}, window, "driver", round, report, &lines)) return;
    const long passed = std::max(passes, LastNumber(lines, "passed "));
    const long begun = LastNumber(lines, "begin ");
    if (begun > passed) ++midPass;
    total += passed - passes;
    Contents contents;
    std::string why;
    if (!StoreReadsWhole(home, &contents, &why)) {
      report.Fault("round " + std::to_string(round) + ": " + why);
      return;
    }
    const auto value = contents.ReadBinary(ReminderStore::kKey, ReminderStore::kSchedules);
    const ReminderValue read =
        value ? ReadReminderValue(value->data(), value->size()) : ReminderValue();
    // Every record moved on by the same passes, all of them due one minute
    // after the last pass that wrote; before any pass wrote, as seeded.
    bool same = read.stop == ReminderStop::kEnd && read.records.size() == kMaxReminders;
    const long count = same ? read.records[0].remindCount : -1;
    for (std::size_t i = 0; same && i < read.records.size(); ++i) {
      const ReminderRecord& r = read.records[i];
      const long k = static_cast<long>(i) + 1;
      const long due =
          count == 0 ? kReminderEpoch - 1000 + k + 60 : kReminderEpoch + 61 * count + 60;
      same = r.Name() == ReminderName(k) && r.remindCount == count && r.dueTime == due;
    }
    if (same && count == passed) {
      ++keptOld;
    } else if (same && begun > passed && count == passed + 1) {
      ++tookNew;
    } else {
      report.Fault("round " + std::to_string(round) +
                   ": the reminders are neither those after pass " + std::to_string(passed) +
                   " nor after the one after (" + std::to_string(read.records.size()) +
                   " records, first moved " + std::to_string(count) + " times)");
      return;
    }
    passes = count;
    leftovers.Check(round, LastNumber(lines, "passed ") >= 0, report);
  }
  {
    Child last(Driver(home, {"pass-once"}));
    last.Reap(30000);
    report.Check(LastNumber(last.Lines(), "passed ") == passes + 1,
                 "the last pass, not killed, did not land");
  }
  report.Figure("pass: kills", rounds);
  report.Figure("pass: kills in the middle of a pass", midPass);
  report.Figure("pass: passes completed", total);
  report.Figure("pass: store held the old reminders / the new ones",
                std::to_string(keptOld) + " / " + std::to_string(tookNew));
  leftovers.Final(report, "pass: ");
}

// --- service ----------------------------------------------------------------------

struct LaneFigures {
  long rounds = 0, completed = 0, storedWithoutReply = 0, killsInStore = 0, restarts = 0;
  long damaged = 0, lost = 0;  // stored other than sent; completed but not stored
  long takenNotStored = 0;     // fields taken, killed before the commit
};

// One service and its store, killed `rounds` times.
LaneFigures KillServiceLane(int lane, long rounds, unsigned seed, Report& report) {
  LaneFigures f;
  std::mt19937 random(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  Home home("kill-service");
  const std::string store = home.Root() + "/registrations.sqlite";
  const std::string where = "lane " + std::to_string(lane) + ", round ";
  constexpr int kCallers = 6;
  std::set<std::string> completedEver;
  for (long round = 0; round < rounds; ++round) {
    Child service(ServiceSetup(home, store));
    const int port = ListeningPort(service, 20000);
    if (!report.Check(port != 0,
                      where + std::to_string(round) +
                          ": the service did not start on its store: " + service.Output())) {
      return f;
    }
    if (round > 0) ++f.restarts;

    std::mutex mutex;
    std::set<std::string> done;   // completed this round
    std::set<std::string> taken;  // fields acknowledged this round
    std::atomic<int> acknowledged{0}, storing{0};
    std::atomic<bool> killed{false};
    std::vector<int> delays;
    for (int c = 0; c < kCallers; ++c) delays.push_back(uniform(0, 2200));
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delays[static_cast<size_t>(c)]));
        for (int n = 0; !killed; ++n) {
          const std::string name = "l" + std::to_string(lane) + "r" + std::to_string(round) + "c" +
                                   std::to_string(c) + "n" + std::to_string(n);
          bool inStore = false;
          const CallEnd end = Register(port, name, [&] {
            inStore = true;
            ++storing;
            ++acknowledged;
            std::lock_guard<std::mutex> lock(mutex);
            taken.insert(name);
          });
          if (inStore) --storing;
          if (end == CallEnd::kCompleted) {
            std::lock_guard<std::mutex> lock(mutex);
            done.insert(name);
          }
          if (end == CallEnd::kNoStart) break;
        }
      });
    }
    // Kill just after some callers' fields were taken: while the service
    // stores, or replies, or takes the next packet.
    const int target = uniform(1, kCallers);
    // Half the kills within 1.5 ms of the acknowledgement (inside the
    // commit), half within 8 ms.
    const int jitter = uniform(0, 1) ? uniform(0, 1500) : uniform(0, 8000);
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (acknowledged < target && Clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(jitter));
    const bool duringStore = storing > 0;
    service.Kill();
    killed = true;
    for (auto& t : callers) t.join();
    ++f.rounds;
    if (duringStore) ++f.killsInStore;
    f.completed += static_cast<long>(done.size());
    completedEver.insert(done.begin(), done.end());

    const StoreCheck check = CheckStore(store);
    const std::string at = where + std::to_string(round) + ": ";
    if (!report.Check(check.opened, at + "the store cannot be read: " + check.error) ||
        !report.Check(check.integrity == "ok", at + "integrity check: " + check.integrity)) {
      return f;
    }
    for (const std::string& bad : check.bad) report.Fault(at + bad);
    f.damaged += static_cast<long>(check.bad.size());
    for (const std::string& name : completedEver) {
      if (!check.names.count(name)) {
        ++f.lost;
        report.Fault(at + "the completed registration \"" + name + "\" is not in the store");
      }
    }
    f.storedWithoutReply = 0;
    for (const std::string& name : check.names) {
      if (!completedEver.count(name)) ++f.storedWithoutReply;
    }
    for (const std::string& name : taken) {
      if (!check.names.count(name)) ++f.takenNotStored;
    }
    if (report.Faults() > 0) return f;
  }
  return f;
}

void KillService(long rounds, int lanes, unsigned seed, Report& report) {
  std::vector<LaneFigures> figures(static_cast<std::size_t>(lanes));
  std::vector<std::thread> threads;
  for (int lane = 0; lane < lanes; ++lane) {
    const long share = rounds / lanes + (lane < rounds % lanes ? 1 : 0);
    threads.emplace_back([&, lane, share] {
      figures[static_cast<std::size_t>(lane)] =
          KillServiceLane(lane, share, seed + static_cast<unsigned>(lane) + 1, report);
    });
  }
  for (auto& t : threads) t.join();
  LaneFigures all;
  for (const LaneFigures& f : figures) {
    all.rounds += f.rounds;
    all.completed += f.completed;
    all.storedWithoutReply += f.storedWithoutReply;
    all.killsInStore += f.killsInStore;
    all.restarts += f.restarts;
    all.damaged += f.damaged;
    all.lost += f.lost;
    all.takenNotStored += f.takenNotStored;
  }
  report.Figure("service: kills (" + std::to_string(lanes) + " services, each on its own store)",
                all.rounds);
  report.Figure("service: kills just after a caller's fields were taken (storing or replying)",
                all.killsInStore);
  report.Figure("service: registrations completed (reply received)", all.completed);
  report.Figure("service: completed registrations missing from the store", all.lost);
  report.Figure("service: stored whole but killed before the reply went out",
                all.storedWithoutReply);
  report.Figure("service: fields taken but killed before the commit (nothing stored)",
                all.takenNotStored);
  report.Figure("service: registrations stored other than sent (partial or damaged)", all.damaged);
  report.Figure("service: clean restarts on a killed store", all.restarts);
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const long rounds = options.Number("--rounds", 500);
  const int window = static_cast<int>(options.Number("--window", 40));
  const unsigned seed = static_cast<unsigned>(options.Number("--seed", std::random_device{}()));
  g_random.seed(seed);
  const bool all = !options.Has("save") && !options.Has("store") && !options.Has("pass") &&
                   !options.Has("service");
  Report report("faults-kill");
  report.Figure("seed", seed);
  if (all || options.Has("save")) KillSave(rounds, window, report);
  if (all || options.Has("store")) KillStore(rounds, window, report);
  if (all || options.Has("pass")) KillPass(rounds, window, report);
  if (all || options.Has("service")) {
    KillService(rounds, static_cast<int>(options.Number("--lanes", 8)), seed, report);
  }
  return report.Finish();
}
