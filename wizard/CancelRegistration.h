// The cancel choices of the wizard: dialog 2100 "Cancel Registration?",
// raised whenever the user tries to leave the registration unfinished.
//
//   "Register Now" (1, default)      back to the registration; nothing written
//   "Never Register" (2, Escape)     leave; nothing written
//   "Remind Me in Two Weeks" (4)     leave, after storing a reminder of the
//                                    product (AddReminder) and installing the
//                                    reminder program in the start-up folder
//
// Callers:
//   the intro dialog's Cancel:  RunCancelRegistration(parent, code, name, minutes) with
//       the reminder the product offers there (product/Product.h)
//       and closes as cancelled when it returns 2;
//   the sheet's cancel:         ConfirmCancelRegistration(PROD value, PRNM value, parent)
//       and closes the wizard when it returns 1.
// The reminder program's file and its autostart entry are written silently:
// a missing start-up folder, a missing embedded program or a failing write
// change nothing the user sees. A reminder that could not be stored, or
// could not start the wizard again (its path does not fit the record), is
// not set at all: a message box says why and nothing is installed.
#pragma once

#include <QFont>
#include <cstdint>
#include <string>
#include <string_view>

#include "pictures/BetterDialog.h"
#include "platform/ui/Dialog.h"

namespace velko::wizard {

class CancelRegistrationDialog : public velko::pictures::BetterDialog {
 public:
  static constexpr int kTemplateId = 2100;
  static constexpr int kRegisterNow = velko::ui::IDOK;
  static constexpr int kNeverRegister = velko::ui::IDCANCEL;
  static constexpr int kRemindInTwoWeeks = 4;
  static constexpr int kMessageText = 6002;
  // The reminder program's resource and its file in the start-up folder.
  static constexpr const char* kProgramType = "PROGRAM";
  static constexpr const char* kProgramName = "SCHEDULER";
  static constexpr const char* kInstalledName = "Wrenhollow Scheduler.exe";
  static constexpr const char* kAutostartTitle = "Wrenhollow Scheduler";

  // `code`: its first four characters key the reminder; `name` keeps at
  // most 255 characters; `minutes`: the reminder's interval.
  CancelRegistrationDialog(velko::ui::Dialog* parent, int templateId, std::string_view code,
                           std::string_view name, std::int32_t minutes);

  // The dialog resource 2100.
  static const velko::ui::DialogTemplate& Template();

  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  // Stores the reminder, installs the reminder program, ends with 2.
  void OnRemindInTwoWeeks();
  // The program the reminder starts again: the running program unless set.
  void SetWizardPath(std::string path) { wizardPath_ = std::move(path); }

  std::string ProductCode() const { return productCode_; }
  std::string ProductName() const { return productName_; }
  std::int32_t Interval() const { return interval_; }

 private:
  char productCode_[5] = {};
  char productName_[256] = {};
  std::int32_t interval_ = 0;
  QFont textFont_;
  std::string wizardPath_;
};

// The command a reminder stores to start the wizard again: `programPath`
// when it fits the record's 128 bytes (a full field needs no terminator),
// else empty. A cut path could name another program, so the reminder then
// starts none.
std::string ReminderCommand(const std::string& programPath);

// The normal interval of a reminder: two weeks, in minutes.
inline constexpr std::int32_t kTwoWeeksMinutes = 20160;

// The interval the sheet offers: the third test number when it lies within
// 1 to 999, else `minutes`.
std::int32_t SheetReminderInterval(std::string_view testValues, std::int32_t minutes);

// Runs dialog 2100 modally for the product; returns 1 ("Register Now") or 2
// (the two ways of leaving), -1 when the dialog could not be shown.
int RunCancelRegistration(velko::ui::Dialog* parent, std::string_view code, std::string_view name,
                          std::int32_t minutes);

// The sheet's confirmation: reads the test values, runs the dialog with the
// interval above and returns 0 when the user chose "Register Now" (the
// wizard goes on), 1 otherwise (the wizard closes).
int ConfirmCancelRegistration(std::string_view productCode, std::string_view productName,
                              velko::ui::Dialog* parent, std::int32_t minutes = kTwoWeeksMinutes);

}  // namespace velko::wizard
