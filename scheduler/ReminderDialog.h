// The reminder program's dialog 102 "Reminder": names the product whose
// reminder fell due and offers "Register Now" (1, the default button) and
// "Remind Me Later" (2, also the Escape key). It stays on top of other
// windows, has no close box and carries the program icon. With the text
// "Reminder Scheduler is quitting" it also announces the end of a test run.
#pragma once

#include <QIcon>
#include <string>

#include "platform/ui/Dialog.h"

namespace velko::scheduler {

class ReminderDialog : public velko::ui::Dialog {
 public:
  static constexpr int kTemplateId = 102;
  static constexpr int kProductNameId = 1000;
  static constexpr int kRegisterNow = velko::ui::IDOK;
  static constexpr int kRemindLater = velko::ui::IDCANCEL;

  explicit ReminderDialog(velko::ui::Dialog* parent = nullptr);

  // The dialog resource 102.
  static const velko::ui::DialogTemplate& Template();
  // The program icon (icon 128); a null icon when the resource is missing.
  static QIcon ProgramIcon();

  // Shown in control 1000 when the dialog starts.
  std::string productName;

  bool OnInitDialog() override;
  void DoDataExchange(velko::ui::DataExchange& dx) override;

 private:
  QIcon icon_;
};

}  // namespace velko::scheduler
