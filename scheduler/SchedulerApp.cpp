#include "scheduler/SchedulerApp.h"

#include <algorithm>
#include <cstdint>

#include "platform/shell/Shell.h"
#include "platform/ui/Ui.h"
#include "resources/Texts.h"
#include "scheduler/ReminderDialog.h"

namespace velko::scheduler {

using namespace velko::formats;
using namespace velko::store;

int AskUser(int, const ReminderRecord& record, int) {
  ReminderDialog dialog;
  dialog.productName = record.Name();
  return dialog.DoModal() == ReminderDialog::kRegisterNow ? 1 : 0;
}

void LaunchWizard(const ReminderRecord& record) {
  const std::string command = record.Command();
  // Only a full path is started: a bare name would run whatever program of
  // that name lies in the folder the scheduler happens to run in.
  if (command.empty() || command.front() != '/') {
    velko::ui::MessageBox(
        velko::res::TrFilled("The registration program could not be started: the reminder names "
                             "it as \"%s\", which is not a full path. Please start the "
                             "registration yourself.",
                             command),
        velko::ui::MB_OK | velko::ui::MB_ICONEXCLAMATION);
    return;
  }
  velko::shell::StartProgram(command);
}

ReminderPass::ReminderPass(AskCallback callback, velko::formats::Clock& clock,
                           std::function<void(const ReminderRecord&)> launch)
    : callback_(std::move(callback)) {
  ReminderStore store(ReminderStore::DefaultProfile(), clock);
  testValues_ = store.TestValues();
  while (const ReminderRecord* found = store.NextActive()) {
    if (!found->IsDue(ReminderRecord::Now(clock))) continue;
    ++due_;
    // The store changes the records it holds below; work on a copy.
    const ReminderRecord record = *found;
    const bool wantsToRegister = callback_ ? callback_(0, record, 0) != 0 : true;
    if (wantsToRegister) {
      launch(record);
      store.VoidByCode(record.Code());
    } else {
      store.RescheduleByCode(record.Code(), 0);
    }
  }
  // The store saves itself when a record was voided or moved.
}

SchedulerApp::SchedulerApp()
    : announceQuit([] {
        ReminderDialog dialog;
        dialog.productName = kQuittingText;
        dialog.DoModal();
      }) {}

bool SchedulerApp::InitInstance() {
  velko::ui::EnsureApplication();
  done_ = 0;
  if (const std::string missing = velko::shell::PerUserFoldersMissing(); !missing.empty()) {
    velko::ui::MessageBox(missing, velko::ui::MB_OK | velko::ui::MB_ICONSTOP);
    return false;
  }
  long pause = 0;
  long passes = 0;
  done_ = 0;
  do {
    if (done_ > 0) velko::ui::Beep(0);
    velko::formats::Clock& time = clock ? *clock : velko::formats::Clock::Real();
    ReminderPass pass(ask, time);
    const std::vector<long> numbers = ReadTestNumbers(pass.TestValues(), 2);
    // A number that is missing leaves the earlier value. Test mode is for
    // trying the cycle: a stored value cannot keep the program running for
    // ever.
    if (numbers.size() > 0) pause = std::min(numbers[0], kLongestPauseMinutes);
    if (numbers.size() > 1) passes = std::min(numbers[1], kMostPasses);
    if (pause > 0) {
      const std::int64_t ms = static_cast<std::int64_t>(pause) * 60000;
      const std::int64_t now = time.NowMs();
      time.SleepUntilMs(ms > INT64_MAX - now ? INT64_MAX : now + ms);
    }
    ++done_;
  } while (done_ < passes);
  if (done_ > 1) {
    velko::ui::Beep(0);
    if (announceQuit) announceQuit();
  }
  return false;
}

}  // namespace velko::scheduler
