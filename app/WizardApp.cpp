#include "app/WizardApp.h"

#include "app/AppTemplates.h"
#include "channels/CVuzozIrView.h"
#include "channels/EmailChannel.h"
#include "channels/EmailRegistration.h"
#include "channels/ModemChannel.h"
#include "channels/PrintChannel.h"
#include "platform/files/Folders.h"
#include "platform/print/Print.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Ui.h"
#include "product/Product.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/WindowSinks.h"

namespace velko::app {

using namespace velko::channels;

using namespace velko::formats;

using namespace velko::wizard;

namespace {
// Company key of the per-user store, and the application key below it.
constexpr const char kCompanyKey[] = "Ravencroft";
constexpr const char kApplicationKey[] = "Tallyburn";

// The closing dialog, "Registration Complete" or "Registration Saved": a
// page shown on its own, closed by its OK button. The page's OK ends a
// stand-alone run with the dialog's OK when the page itself does not.
// `advice` fills the saved dialog's text of where the file goes.
class ClosingDialog : public CMyPropertyPageAny {
 public:
  explicit ClosingDialog(int templateId, std::string advice = {})
      : CMyPropertyPageAny(templateId), advice_(std::move(advice)) {}
  bool OnInitDialog() override {
    const bool result = CMyPropertyPageAny::OnInitDialog();
    if (!advice_.empty()) GetDlgItem(kSavedAdviceText).SetText(advice_);
    return result;
  }
  void OnOK() override {
    CMyPropertyPageAny::OnOK();
    if (Sheet() == nullptr && HasWindow() && Result() == -1) velko::ui::Dialog::OnOK();
  }

 private:
  std::string advice_;
};
}  // namespace

WizardApp::WizardApp() : WizardApp(Options{}) {}

WizardApp::WizardApp(Options options)
    : options_(std::move(options)),
      email_(std::make_unique<EmailChannel>()),
      modem_(std::make_unique<ModemChannel>()),
      print_(std::make_unique<PrintChannel>()) {}

WizardApp::~WizardApp() = default;

bool WizardApp::InitInstance() {
  velko::ui::EnsureApplication();
  velko::ui::SetApplicationName("Velko");
  // The data file, the reminders and the reminder program all live in the
  // user's folders; without them nothing could be kept.
  if (const std::string missing = velko::shell::PerUserFoldersMissing(); !missing.empty()) {
    velko::ui::MessageBox(missing, velko::ui::MB_OK | velko::ui::MB_ICONSTOP);
    return false;
  }
  // What of the settings file could not be used; the built-in values stand in.
  if (const auto& problems = velko::settings::Current().Problems(); !problems.empty()) {
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "\n") + problem;
    velko::ui::MessageBox(text, velko::ui::MB_OK | velko::ui::MB_ICONEXCLAMATION);
  }
  RegisterAppTemplates();
  // Qt's styles already draw every control with its three-dimensional look.
  SetRegistryKey(kCompanyKey);
  // The print document: its frame stays hidden, and its view becomes the
  // print target of the printed forms.
  if (!printTemplate_) {
    printTemplate_ = MakePrintTemplate();
    printTemplate_->OpenDocumentFile(nullptr);
  }
  trace_ = std::make_unique<EditLogSink>();
  chosenMethod_ = 0;

  IntroDialog intro;
  intro.SetAppWindow(1);
  intro.SetReminderProduct(velko::product::kIntroReminderCode, velko::product::kIntroReminderName,
                           velko::product::kIntroReminderMinutes);
  intro.SetWebWaitMs(options_.webWaitMs);
  if (options_.addressOpener) intro.SetAddressOpener(options_.addressOpener);
  if (options_.cancelChoices) intro.SetCancelChoices(options_.cancelChoices);
  if (options_.introShown) intro.SetShownHook(options_.introShown);
  introResult_ = intro.DoModal();
  if (!intro.WasCreated()) {
    // No intro dialog: the wizard runs with the modem method.
    RunWizard();
    return false;
  }
  if (introResult_ != 1) return false;
  chosenMethod_ = intro.GetChosenMethod();
  RunWizard();
  return false;
}

void WizardApp::RunWizard() {
  showedComplete_ = showedSaved_ = false;
  email_->ForgetSavedFile();
  std::unique_ptr<CMyPropertySheet> sheet = CreateSheet();
  if (!sheet) return;
  sheet->SetPreselectedMethod(chosenMethod_);
  sheet->SetTraceOutput(trace_.get());
  RegisterChannels(*sheet);
  const int result = sheet->DoModal();
  // Thank the user when the wizard finished, or when the registration
  // reached the service before the user cancelled. A sheet that never
  // opened registered nothing. A registration saved to a file has reached
  // no one yet (saving it is what closed the wizard): the closing words
  // say where it is and where it is to go.
  if (result != -1 && (sheet->cancelledFlag == 0 || sheet->registeredFlag != 0)) {
    const std::string& saved = email_->SavedFile();
    const bool onlySaved = !saved.empty();
    ClosingDialog closing(onlySaved ? kSavedDialogId : kCompleteDialogId,
                          onlySaved ? SavedFileMessage(saved) : std::string());
    closing.SetReservedFlag(1);
    closing.SetBringToFront(1);
    closing.DoModal();
    (onlySaved ? showedSaved_ : showedComplete_) = true;
  }
  sheet.reset();
}

std::unique_ptr<CMyPropertySheet> WizardApp::CreateSheet() {
  return std::make_unique<ProductPropertySheet>();
}

void WizardApp::RegisterChannels(CMyPropertySheet& sheet) {
  sheet.SetChannel(kMethodModem, modem_.get());
  sheet.SetChannel(kMethodEmail, email_.get());
  sheet.SetChannel(kMethodMailBackForm, print_.get());
  sheet.SetChannel(kMethodFaxBackForm, print_.get());
}

velko::profile::Profile WizardApp::GetProfile() const {
  return velko::profile::Profile(registryKey_.empty() ? kCompanyKey : registryKey_,
                                 kApplicationKey);
}

OutputSink* WizardApp::TraceOutput() const {
  return trace_.get();
}

}  // namespace velko::app
