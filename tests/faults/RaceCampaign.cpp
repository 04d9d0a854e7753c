// faults-race: the kit's writers racing on one file.
//
//   reminders  the wizard's cancel choice (AddReminder, in one process)
//              and VelkoScheduler's passes (in another) on one store, the
//              wizard adding ADDS reminders on 24 codes picked at random
//              while the passes answer every due reminder at random
//              ("Register Now" retires it, "Remind Me Later" moves it on);
//              the store is read between the writes all along. No reminder
//              is lost (each one the wizard stored stays until a pass
//              retired it, the wizard replaced it, or, with 20 stored, a
//              reminder of a new code took the place of the oldest), none
//              comes back after it went, there are never more than 20 nor
//              two of one code, and no value is damaged.
//   datafile   two wizards (two processes of the sheet's save path)
//              finishing at once on one data file, PAIRS times: the file is
//              always one of the two versions, whole.
//
//   faults-race [reminders] [datafile] [--adds N] [--pairs N] [--seed S]
// Without a variant both run; ADDS is 1000 and PAIRS 200 unless given.
#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "formats/ReminderRecord.h"
#include "platform/profile/Profile.h"
#include "store/ReminderStore.h"
#include "tests/faults/Campaign.h"
#include "tests/faults/Versions.h"

using namespace velko::store;

using velko::formats::kMaxReminders;
using velko::formats::ReadReminderValue;
using velko::formats::ReminderRecord;
using velko::formats::ReminderStop;
using velko::formats::ReminderValue;

using namespace velko::test::faults;

namespace {

Child::Setup Driver(const Home& home, std::vector<std::string> args, bool stdinPipe) {
  Child::Setup s;
  s.argv = {VELKO_FAULT_DRIVER};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = home.Environment();
  s.stdinPipe = stdinPipe;
  return s;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> out;
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

// --- reminders -------------------------------------------------------------------

// What one look at the stored value found wrong ("" when nothing); the
// names it holds go to *names.
std::string LookAtStore(const std::string& path, std::vector<std::string>* names,
                        std::size_t* count) {
  names->clear();
  std::string text;
  if (!ReadWhole(path, &text)) return "";  // not written yet
  const velko::profile::Contents contents = velko::profile::Contents::Parse(text);
  if (contents.Serialize() != text) return "the store file is not whole";
  const auto value = contents.ReadBinary(ReminderStore::kKey, ReminderStore::kSchedules);
  if (!value) return "";
  if (value->size() % ReminderRecord::kSize != 0)
    return "a value of " + std::to_string(value->size()) + " bytes";
  const ReminderValue read = ReadReminderValue(value->data(), value->size());
  *count = read.records.size() + static_cast<std::size_t>(read.dropped);
  if (read.stop != ReminderStop::kEnd) return "a damaged record in the value";
  if (read.dropped > 0 || read.records.size() > kMaxReminders)
    return std::to_string(*count) + " reminders stored";
  std::set<std::string> codes;
  for (const ReminderRecord& r : read.records) {
    const std::string name = r.Name();
    bool known = name.size() > 1 && name[0] == 'W';
    for (std::size_t i = 1; known && i < name.size(); ++i) known = name[i] >= '0' && name[i] <= '9';
    if (!known || r.Command() != kReminderCommand || r.trailer1 != 0x5A || r.trailer2 != 0x5A ||
        r.intervalSeconds != 60)
      return "a damaged reminder (\"" + name + "\")";
    if (!codes.insert(r.Code()).second) return "two reminders of code " + r.Code();
    names->push_back(name);
  }
  return "";
}

using TimedLines = std::vector<std::pair<Clock::time_point, std::string>>;

// What the scheduler's passes did, and when each pass was open.
struct Passes {
  std::set<std::string> voided;
  long moved = 0, passes = 0, answering = 0;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> open;
};

Passes PassesOf(const TimedLines& lines) {
  Passes p;
  Clock::time_point began{};
  bool answered = false;
  for (const auto& [when, line] : lines) {
    const auto w = Words(line);
    if (w.size() < 2) continue;
    if (w[0] == "void") p.voided.insert(w[1]);
    if (w[0] == "later") ++p.moved;
    if (w[0] == "void" || w[0] == "later") answered = true;
    if (w[0] == "begin") {
      began = when;
      answered = false;
    }
    if (w[0] == "passed") {
      ++p.passes;
      p.answering += answered;
      p.open.emplace_back(began, when);
    }
  }
  return p;
}

// Each add the wizard stored, against the one before it: nothing lost
// but what a pass retired, what this add replaced, or (20 stored, a new
// code) the oldest of those no pass retired; nothing come back.
class AddsChecked {
 public:
  AddsChecked(const Passes& passes, Report& report) : passes_(passes), report_(report) {}

  // One line of the wizard's; false when an add failed.
  bool Take(Clock::time_point when, const std::string& line) {
    const auto w = Words(line);
    if (w.empty() || w[0] == "done") return true;
    if (!report_.Check(w[0] == "added" && w.size() >= 4, "the wizard's add failed: " + line)) {
      return false;
    }
    const std::string name = ReminderName(std::strtol(w[1].c_str(), nullptr, 10));
    const std::string code = w[2];
    codeOf_[name] = code;
    ++stored;
    const auto& open = passes_.open;
    while (pass_ < open.size() && open[pass_].second < when) ++pass_;
    if (pass_ < open.size() && open[pass_].first <= when) {
      ++duringPass;
      passesMet.insert(pass_);
    }
    std::set<std::string> now(w.begin() + 4, w.end());
    if (!now.count(name)) report_.Fault(name + " is not in the store its own add wrote");
    Gone(name, code, now);
    for (const std::string& n : now) {
      if (gone.count(n)) {
        ++back;
        report_.Fault(n + " came back after it had gone");
      }
    }
    lastOfCode[code] = name;
    prev = std::move(now);
    return true;
  }

  std::set<std::string> prev, gone;
  std::map<std::string, std::string> lastOfCode;  // code -> name of its last add
  long stored = 0, duringPass = 0, lost = 0, back = 0, evicted = 0;
  std::set<std::size_t> passesMet;  // passes an add landed in

 private:
  static long NumberOf(const std::string& name) {
    return std::strtol(name.c_str() + 1, nullptr, 10);
  }

  // What went from the store with the add of `name`, and whether it
  // should have.
  void Gone(const std::string& name, const std::string& code, const std::set<std::string>& now) {
    const std::set<std::string>& voided = passes_.voided;
    bool codeWasStored = false;
    std::string oldest;  // the oldest stored reminder no pass retired
    for (const std::string& n : prev) {
      codeWasStored = codeWasStored || codeOf_[n] == code;
      if (!voided.count(n) && (oldest.empty() || NumberOf(n) < NumberOf(oldest))) oldest = n;
    }
    bool made_room = false;
    for (const std::string& n : prev) {
      if (now.count(n) || voided.count(n) || codeOf_[n] == code) {
        if (!now.count(n)) gone.insert(n);
        continue;
      }
      if (!codeWasStored && prev.size() == kMaxReminders && n == oldest && !made_room) {
        made_room = true;
        ++evicted;
      } else {
        ++lost;
        report_.Fault(n + " was lost (not retired, replaced or the oldest) by the time " + name +
                      " was added");
      }
      gone.insert(n);
    }
  }

  const Passes& passes_;
  Report& report_;
  std::map<std::string, std::string> codeOf_;  // name -> code
  std::size_t pass_ = 0;
};

// The store at the end: every code's last reminder, unless a pass
// retired it or a newer code took its place. What a look at it found
// wrong ("" when nothing).
std::string CheckLastStore(const std::string& path, const Passes& passes, const AddsChecked& adds,
                           Report& report) {
  std::vector<std::string> names;
  std::size_t count = 0;
  const std::string wrong = LookAtStore(path, &names, &count);
  report.Check(wrong.empty(), "the store at the end: " + wrong);
  const std::set<std::string> last(names.begin(), names.end());
  long kept = 0;
  for (const auto& [code, name] : adds.lastOfCode) {
    if (passes.voided.count(name)) {
      report.Check(!last.count(name), name + " stays although a pass retired it");
    } else if (last.count(name)) {
      ++kept;
    } else {
      report.Check(adds.gone.count(name) && adds.prev.count(name) == 0,
                   name + " (the last of " + code + ") was lost at the end");
    }
  }
  report.Check(last.size() == static_cast<std::size_t>(kept),
               "the store at the end holds reminders that are no code's last");
  return wrong;
}

void RaceReminders(long adds, unsigned seed, Report& report) {
  Home home("race-reminders");
  MakeFolders(home.ConfigFolder());
  const std::string path = home.ReminderProfile();

  std::atomic<bool> running{true};
  std::atomic<long> samples{0};
  std::atomic<std::size_t> most{0};
  std::string sampled;  // the first thing a look found wrong
  std::thread sampler([&] {
    while (running) {
      std::vector<std::string> names;
      std::size_t count = 0;
      const std::string wrong = LookAtStore(path, &names, &count);
      ++samples;
      if (count > most) most = count;
      if (!wrong.empty() && sampled.empty()) sampled = wrong;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  Child wizard(Driver(home, {"race-add", std::to_string(adds), std::to_string(seed)}, false));
  Child scheduler(Driver(home, {"race-pass", std::to_string(seed + 1)}, true));
  const bool finished = !wizard.WaitForLine("done", 600000).empty();
  scheduler.CloseInput();
  const int schedulerEnd = scheduler.Reap(60000);
  running = false;
  sampler.join();
  if (!report.Check(finished, "the wizard's adds did not finish") ||
      !report.Check(schedulerEnd == 0,
                    "the scheduler did not end cleanly (" + std::to_string(schedulerEnd) + ")")) {
    return;
  }
  report.Check(sampled.empty(), "reading the store between writes: " + sampled);

  const Passes passes = PassesOf(scheduler.TimedLines());
  AddsChecked checked(passes, report);
  for (const auto& [when, line] : wizard.TimedLines()) {
    if (!checked.Take(when, line)) return;
  }
  const std::string wrong = CheckLastStore(path, passes, checked, report);
  report.Figure("reminders: reminders added by the cancel choice", checked.stored);
  report.Figure("reminders: scheduler passes / passes that answered a due reminder",
                std::to_string(passes.passes) + " / " + std::to_string(passes.answering));
  report.Figure("reminders: adds that landed while a pass was open", checked.duringPass);
  report.Figure("reminders: passes that had an add land while they were open",
                static_cast<long long>(checked.passesMet.size()));
  report.Figure("reminders: reminders retired / moved on by the passes",
                std::to_string(passes.voided.size()) + " / " + std::to_string(passes.moved));
  report.Figure("reminders: oldest reminders that made room for a new code (20 stored)",
                checked.evicted);
  report.Figure("reminders: looks at the store between writes", samples.load());
  report.Figure("reminders: most reminders stored at once", static_cast<long long>(most.load()));
  report.Figure("reminders: reminders lost / come back",
                std::to_string(checked.lost) + " / " + std::to_string(checked.back));
  report.Figure("reminders: damaged values seen", sampled.empty() && wrong.empty() ? 0 : 1);
}

// --- data file -------------------------------------------------------------------------

void RaceDataFile(long pairs, Report& report) {
  Home home("race-datafile");
  long first = 0, second = 0;
  for (long round = 0; round < pairs; ++round) {
    const long a = 2 * round + 1, b = 2 * round + 2;
    Child one(Driver(home, {"save-once", std::to_string(a)}, true));
    Child two(Driver(home, {"save-once", std::to_string(b)}, true));
    if (!report.Check(
            !one.WaitForLine("ready", 30000).empty() && !two.WaitForLine("ready", 30000).empty(),
            "a wizard did not start")) {
      return;
    }
    // Both finish at once: their inputs close together.
    one.CloseInput();
    two.CloseInput();
    const int endOne = one.Reap(30000), endTwo = two.Reap(30000);
    report.Check(endOne == 0 && endTwo == 0 && one.Output().find("saved") != std::string::npos &&
                     two.Output().find("saved") != std::string::npos,
                 "round " + std::to_string(round) + ": a wizard's save did not finish");
    std::string bytes;
    ReadWhole(home.DataFile(), &bytes);
    if (bytes == DataFileBytes(a)) {
      ++first;
    } else if (bytes == DataFileBytes(b)) {
      ++second;
    } else {
      report.Fault("round " + std::to_string(round) + ": the data file (" +
                   std::to_string(bytes.size()) + " bytes, version " +
                   std::to_string(VersionOf(bytes)) + ") is neither wizard's");
      return;
    }
    for (const std::string& name : ListFolder(home.DataFolder())) {
      report.Check(name == "Wrenhollow.dat",
                   "round " + std::to_string(round) + ": " + name + " left beside the data file");
    }
  }
  report.Figure("datafile: pairs of wizards finishing at once", pairs);
  report.Figure("datafile: the file was the first's / the second's",
                std::to_string(first) + " / " + std::to_string(second));
  report.Figure("datafile: the file was neither, or not whole", pairs - first - second);
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const unsigned seed = static_cast<unsigned>(options.Number("--seed", std::random_device{}()));
  const bool all = !options.Has("reminders") && !options.Has("datafile");
  Report report("faults-race");
  report.Figure("seed", seed);
  if (all || options.Has("reminders")) RaceReminders(options.Number("--adds", 1000), seed, report);
  if (all || options.Has("datafile")) RaceDataFile(options.Number("--pairs", 200), report);
  return report.Finish();
}
