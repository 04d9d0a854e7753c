// fault-driver: the kit's own code doing one thing over and over, for the
// fault campaigns to kill, limit or race. Each command writes a line to
// standard output before and after every step ("begin K", "saved K"...),
// unbuffered, so a campaign that kills it knows what had finished.
//
//   save-loop K      the wizard's sheet (the real product sheet, offscreen)
//                    saves data-file versions K, K+1, ... through SaveData
//   save-once K      the sheet loads, says "ready", waits for its standard
//                    input to close, then saves version K through SaveData
//   save-check K     the sheet's save of version K through the data file's
//                    own Save, saying "saved K" or "refused K: REASON"; then
//                    SaveData once more, to show the wizard goes on
//   add-loop K       the cancel choice's AddReminder for reminders K, K+1, ...
//                    (created at second kReminderEpoch + K), 24 codes in turn
//   add-once K       one such AddReminder, "added K" or "refused K: REASON"
//   pass-loop        VelkoScheduler's pass over and over, every due
//                    reminder answered "Remind Me Later"; each pass runs one
//                    minute and one second after the one before
//   pass-once        one such pass
//   race-add N SEED  N AddReminders of reminders 1..N (created at second
//                    kReminderEpoch + K) on 24 codes picked at random, each
//                    logging the records it stored, pausing up to 16 ms
//                    between adds (about as long as a pass)
//   race-pass SEED   passes until standard input closes, every due reminder
//                    answered at random (one in a hundred "Register Now"),
//                    after a pause of up to 1 ms (the dialog), each answer
//                    logged
//
// Where things are comes from the XDG variables, as for the programs.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "formats/Clock.h"
#include "formats/ReminderRecord.h"
#include "platform/ui/Ui.h"
#include "scheduler/SchedulerApp.h"
#include "store/ReminderStore.h"
#include "store/SavedDataFile.h"
#include "tests/faults/Versions.h"
#include "wizard/ProductPropertySheet.h"

using namespace velko::wizard;

using namespace velko::scheduler;

using namespace velko::store;

using namespace velko::formats;

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

// Real steady time and sleeps; the calendar second is set by the driver.
class SetClock : public velko::formats::Clock {
 public:
  int64_t NowMs() override { return velko::formats::Clock::Real().NowMs(); }
  int64_t WallSeconds() override { return wall; }
  void SleepUntilMs(int64_t deadline) override {
    velko::formats::Clock::Real().SleepUntilMs(deadline);
  }
  int64_t BlockingWaitMs(int64_t deadline) override {
    return velko::formats::Clock::Real().BlockingWaitMs(deadline);
  }
  int64_t wall = velko::test::faults::kReminderEpoch;
};

void SetVersion(CMyPropertySheet& sheet, long k) {
  for (const auto& [tag, value] : velko::test::faults::DataVersion(k)) {
    sheet.SavedList().Set(tag.c_str(), value.data(), static_cast<int>(value.size()));
  }
}

void WaitForInputToClose() {
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0 || errno == EINTR) {
  }
}

int SaveLoop(long k) {
  velko::ui::EnsureApplication();
  ProductPropertySheet sheet;
  Say("ready");
  for (;; ++k) {
    SetVersion(sheet, k);
    Say("begin " + std::to_string(k));
    sheet.SaveData();
    Say("saved " + std::to_string(k));
  }
}

int SaveOnce(long k) {
  velko::ui::EnsureApplication();
  ProductPropertySheet sheet;
  Say("ready");
  WaitForInputToClose();
  SetVersion(sheet, k);
  sheet.SaveData();
  Say("saved " + std::to_string(k));
  return 0;
}

int SaveCheck(long k) {
  velko::ui::EnsureApplication();
  ProductPropertySheet sheet;
  SetVersion(sheet, k);
  // SaveData's own steps, with the result it keeps to itself.
  SavedDataFile file;
  file.CopyIntoMain(sheet.SavedList());
  errno = 0;
  if (file.Save()) {
    Say("saved " + std::to_string(k));
  } else {
    Say("refused " + std::to_string(k) + ": " + std::strerror(errno));
  }
  sheet.SaveData();
  Say("wizard goes on");
  return 0;
}

bool AddOne(long k, int slot, std::int32_t minutes) {
  SetClock clock;
  clock.wall = velko::test::faults::kReminderEpoch + static_cast<std::int32_t>(k);
  ReminderStore store(ReminderStore::DefaultProfile(), clock);
  return store.AddReminder(velko::test::faults::ReminderCode(slot),
                           velko::test::faults::ReminderName(k),
                           velko::test::faults::kReminderCommand, minutes);
}

int AddLoop(long k) {
  Say("ready");
  for (;; ++k) {
    Say("begin " + std::to_string(k));
    const bool ok = AddOne(k, static_cast<int>(k % 24), 20160);
    Say((ok ? "added " : "failed ") + std::to_string(k));
  }
}

int AddOnce(long k) {
  errno = 0;
  if (AddOne(k, static_cast<int>(k % 24), 20160)) {
    Say("added " + std::to_string(k));
  } else {
    Say("refused " + std::to_string(k) + ": " + std::strerror(errno));
  }
  return 0;
}

// The passes a store has seen: the remind count of its first record.
long PassesSoFar() {
  ReminderStore store;
  return store.Count() > 0 ? store.At(0).remindCount : 0;
}

// Passes from the next one on; `count` passes (0: for ever).
int PassLoop(long count) {
  SetClock clock;
  Say("ready");
  const long first = PassesSoFar() + 1;
  for (long p = first; count == 0 || p < first + count; ++p) {
    clock.wall = velko::test::faults::kReminderEpoch + 61 * static_cast<std::int32_t>(p);
    Say("begin " + std::to_string(p));
    ReminderPass pass([](int, const ReminderRecord&, int) { return 0; }, clock,
                      [](const ReminderRecord&) {});
    Say("passed " + std::to_string(p));
  }
  return 0;
}

int RaceAdd(long n, unsigned seed) {
  std::mt19937 random(seed);
  for (long k = 1; k <= n; ++k) {
    const int slot = static_cast<int>(random() % 24);
    SetClock clock;
    clock.wall = velko::test::faults::kReminderEpoch + static_cast<std::int32_t>(k);
    ReminderStore store(ReminderStore::DefaultProfile(), clock);
    const bool ok = store.AddReminder(velko::test::faults::ReminderCode(slot),
                                      velko::test::faults::ReminderName(k),
                                      velko::test::faults::kReminderCommand, 1);
    // What the add wrote, as it wrote it (the store holds it afterwards).
    std::string line = (ok ? "added " : "failed ") + std::to_string(k) + " " +
                       velko::test::faults::ReminderCode(slot) + " :";
    for (int i = 0; ok && i < store.Count(); ++i) line += " " + store.At(i).Name();
    Say(line);
    // About as long as a pass takes, so adds and passes keep meeting.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 16000));
  }
  Say("done");
  return 0;
}

int RacePass(unsigned seed) {
  std::mt19937 random(seed);
  // Standard input closing ends the passes.
  std::atomic<bool> stop{false};
  std::thread watch([&] {
    WaitForInputToClose();
    stop = true;
  });
  SetClock clock;
  clock.wall = 1500000000;
  long passes = 0;
  while (!stop) {
    clock.wall += 61;
    ++passes;
    Say("begin " + std::to_string(passes));
    ReminderPass pass(
        [&](int, const ReminderRecord& record, int) {
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
          const bool now = random() % 100 == 0;
          Say((now ? "void " : "later ") + record.Name());
          return now ? 1 : 0;
        },
        clock, [](const ReminderRecord&) {});
    Say("passed " + std::to_string(passes));
    // Nothing was due: wait a little for the wizard rather than spin.
    if (pass.DueCount() == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  watch.join();
  Say("done");
  return 0;
}

long Number(const char* text) {
  return text ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const char* a = argc > 2 ? argv[2] : nullptr;
  const char* b = argc > 3 ? argv[3] : nullptr;
  if (command == "save-loop") return SaveLoop(Number(a));
  if (command == "save-once") return SaveOnce(Number(a));
  if (command == "save-check") return SaveCheck(Number(a));
  if (command == "add-loop") return AddLoop(Number(a));
  if (command == "add-once") return AddOnce(Number(a));
  if (command == "pass-loop") return PassLoop(0);
  if (command == "pass-once") return PassLoop(1);
  if (command == "race-add") return RaceAdd(Number(a), static_cast<unsigned>(Number(b)));
  if (command == "race-pass") return RacePass(static_cast<unsigned>(Number(a)));
  std::fprintf(stderr, "fault-driver: unknown command \"%s\" (see the top of FaultDriver.cpp)\n",
               command.c_str());
  return 2;
}
