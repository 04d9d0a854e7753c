// VelkoScheduler, the reminder program that the start-up folder runs at
// each log-on. One pass walks the stored reminders; for each one that has
// fallen due it asks the user in dialog 102: "Register Now" starts the
// wizard by the path the reminder holds and retires every reminder of that
// product, "Remind Me Later" moves them one interval on. The pass writes
// the store when it ends (the store keeps what the wizard wrote meanwhile).
//
// Test mode: the per-user value TestVals ("pause passes [interval]")
// repeats the pass `passes` times (at most 100), `pause` minutes apart (at
// most a day), with a beep before each further pass, and ends with a beep
// and the dialog "Reminder Scheduler is quitting".
//
// The clock (which also sleeps the pause) and the question to the user can
// be replaced, so tests neither wait nor need to show every dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/Clock.h"
#include "formats/ReminderRecord.h"
#include "store/ReminderStore.h"

namespace velko::scheduler {

// Asks the user about a due record (the two ints are not used); returns
// non-zero when the user wants to register.
using AskCallback = std::function<int(int, const velko::formats::ReminderRecord&, int)>;

// Shows dialog 102 with the record's product name; 1 for "Register Now",
// 0 for "Remind Me Later".
int AskUser(int unused1, const velko::formats::ReminderRecord& record, int unused2);

// Starts the record's command, the whole text being the program path,
// without a shell and without waiting. The outcome is not examined: a
// wizard that is gone is simply not started. A command that is not a full
// path is not started; a message box tells the user why.
void LaunchWizard(const velko::formats::ReminderRecord& record);

// One pass over the stored reminders, performed by the constructor.
class ReminderPass {
 public:
  // A pass with `callback` (without one every due record counts as a wish
  // to register), the store's clock `clock` and the wizard starter `launch`.
  explicit ReminderPass(
      AskCallback callback, velko::formats::Clock& clock = velko::formats::Clock::Real(),
      std::function<void(const velko::formats::ReminderRecord&)> launch = LaunchWizard);

  // The TestVals text the pass read.
  const std::string& TestValues() const { return testValues_; }
  // How many records were found due.
  int DueCount() const { return due_; }

 private:
  AskCallback callback_;
  std::string testValues_;
  int due_ = 0;
};

class SchedulerApp {
 public:
  SchedulerApp();

  // Runs the passes and the closing announcement, then returns false: the
  // program ends.
  bool InitInstance();

  // Replaceable for tests.
  AskCallback ask = AskUser;
  // The time of the passes and the clock that sleeps the pause between them.
  velko::formats::Clock* clock = &velko::formats::Clock::Real();
  // The announcement at the end of a test run.
  std::function<void()> announceQuit;

  // Passes made by the last InitInstance.
  int PassesRun() const { return done_; }

  static constexpr const char* kQuittingText = "Reminder Scheduler is quitting";
  // Bounds of the test mode.
  static constexpr long kMostPasses = 100;
  static constexpr long kLongestPauseMinutes = 24 * 60;

 private:
  int done_ = 0;
};

}  // namespace velko::scheduler
