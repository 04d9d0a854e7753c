#include "app/IntroDialog.h"

#include <QTimer>
#include <QWidget>

#include "app/AppTemplates.h"
#include "app/WebWaitDialog.h"
#include "platform/settings/Settings.h"
#include "platform/shell/Shell.h"
#include "platform/ui/Ui.h"
#include "resources/Resources.h"
#include "wizard/CancelRegistration.h"

namespace velko::app {

using namespace velko::wizard;

namespace {

int RunCancelChoices(IntroDialog& intro, const std::string& code, const std::string& name,
                     int32_t intervalMinutes) {
  return RunCancelRegistration(&intro, code, name, intervalMinutes);
}

}  // namespace

IntroDialog::IntroDialog(velko::ui::Dialog* parent, int templateId, int waitTemplateId,
                         int addressStringId)
    : BetterDialog((RegisterAppTemplates(), templateId), parent),
      waitTemplateId_(waitTemplateId),
      addressStringId_(addressStringId),
      opener_(velko::shell::OpenAddress),
      webWaitMs_(WebWaitDialog::kDefaultWaitMs),
      cancelChoices_(RunCancelChoices) {}

IntroDialog::~IntroDialog() = default;

void IntroDialog::SetReminderProduct(const std::string& code, const std::string& name,
                                     int32_t intervalMinutes) {
  reminderCode_ = code;
  reminderName_ = name;
  reminderInterval_ = intervalMinutes;
}

bool IntroDialog::OnInitDialog() {
  created_ = true;
  BetterDialog::OnInitDialog();
  GetDlgItem(kIntroMethodList).SetCurSel(0);
  if (shownHook_) {
    // The zero delay defers the hook until the event loop runs, and the widget as context drops
    // the call if it is destroyed first.
    QTimer::singleShot(0, GetWindow().widget(), [this] {
      if (QWidget* w = GetWindow().widget()) w->repaint();
      if (shownHook_) shownHook_(*this);
    });
  }
  return true;
}

bool IntroDialog::OnCommand(int id, int code) {
  if (code == velko::ui::BN_CLICKED && id == kIntroRegister) {
    Register();
    return true;
  }
  if (code == velko::ui::BN_CLICKED && id == kWebDone) {
    StartWebRegistration();
    return true;
  }
  return BetterDialog::OnCommand(id, code);
}

void IntroDialog::OnOK() {
  // Enter away from the buttons (in the list, where the arrow keys chose
  // the entry) confirms the choice as "Register" does.
  Register();
}

void IntroDialog::Register() {
  const int sel = GetDlgItem(kIntroMethodList).GetCurSel();
  if (sel >= 0 && sel < 5) chosenMethod_ = kMethodOfEntry[sel];
  if (chosenMethod_ == 4) {
    StartWebRegistration();
  } else {
    EndDialog(1);
  }
}

void IntroDialog::OnCancel() {
  if (reminderInterval_ == 0 || !cancelChoices_) return;
  if (cancelChoices_(*this, reminderCode_, reminderName_, reminderInterval_) == 2) {
    EndDialog(2);
  }
}

int IntroDialog::StartWebRegistration() {
  // The address is a deployment setting in place of the string resource.
  webAddress_ = velko::settings::Current().Get(velko::settings::kRegistrationWebAddress);
  if (webAddress_.empty()) webAddress_ = velko::res::StringOr(addressStringId_);
  if (opener_) opener_(webAddress_);
  GetWindow().Hide();
  WebWaitDialog wait(nullptr, waitTemplateId_, webWaitMs_);
  int result = wait.DoModal();
  if (result == 2) result = kWebDone;
  EndDialog(result);
  return result;
}

}  // namespace velko::app
