// The registration wizard program. Its whole life is InitInstance: prepare
// the shared services, show the intro dialog, run the wizard sheet with the
// chosen method unless the user declined or registered on the web, thank the
// user when the registration went out (or, for one saved to a file, say
// that it is saved and where it is to be mailed), and end.
//
// main() makes the Qt application, constructs one WizardApp and calls
// InitInstance, which always returns false (the program then ends).
//
// Options are seams for tests and benchmarks: the web wait, the address
// opener, the cancel choices and a hook that runs once the intro is shown.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/IntroDialog.h"
#include "platform/profile/Profile.h"

namespace velko::wizard {
class CMyPropertySheet;
class EditLogSink;
class RegistrationChannel;
}  // namespace velko::wizard
namespace velko::channels {
class EmailChannel;
}  // namespace velko::channels
namespace velko::formats {
class OutputSink;
}  // namespace velko::formats
namespace velko::print {
class SingleDocTemplate;
}

namespace velko::app {

class WizardApp {
 public:
  struct Options {
    int webWaitMs = 15000;
    IntroDialog::AddressOpener addressOpener;      // null: the desktop's handler
    IntroDialog::CancelChoices cancelChoices;      // null: the program's own
    std::function<void(IntroDialog&)> introShown;  // null: none
  };

  WizardApp();
  explicit WizardApp(Options options);
  virtual ~WizardApp();
  WizardApp(const WizardApp&) = delete;
  WizardApp& operator=(const WizardApp&) = delete;

  // The start-up: company key, the print document (its hidden frame and
  // the print view), trace output, intro dialog, wizard. Always returns
  // false.
  virtual bool InitInstance();
  // Runs the product's wizard sheet with the chosen method, then the closing
  // dialog when the registration went out: "Registration Complete", or
  // "Registration Saved" when it was saved to a file for the user to mail.
  virtual void RunWizard();

  // The product's sheet; tests may supply another.
  virtual std::unique_ptr<velko::wizard::CMyPropertySheet> CreateSheet();
  // Hands the program's delivery channels to `sheet`.
  virtual void RegisterChannels(velko::wizard::CMyPropertySheet& sheet);

  // The per-user store of the company key set at start-up ("Ravencroft").
  velko::profile::Profile GetProfile() const;
  const std::string& RegistryKey() const { return registryKey_; }
  // The global trace output; null before InitInstance.
  velko::formats::OutputSink* TraceOutput() const;
  // The intro dialog's result of the last start-up (-1 when it did not run).
  int IntroResult() const { return introResult_; }
  // Whether the last RunWizard showed "Registration Complete".
  bool ShowedComplete() const { return showedComplete_; }
  // Whether the last RunWizard showed "Registration Saved".
  bool ShowedSaved() const { return showedSaved_; }

  int32_t chosenMethod_ = 0;

 protected:
  // The framework's SetRegistryKey.
  void SetRegistryKey(const std::string& company) { registryKey_ = company; }

 private:
  Options options_;
  std::string registryKey_;
  std::unique_ptr<velko::wizard::EditLogSink> trace_;
  std::unique_ptr<velko::channels::EmailChannel> email_;
  std::unique_ptr<velko::wizard::RegistrationChannel> modem_;
  std::unique_ptr<velko::wizard::RegistrationChannel> print_;
  // Lives until the program ends, with its frame and view.
  std::unique_ptr<velko::print::SingleDocTemplate> printTemplate_;
  int introResult_ = -1;
  bool showedComplete_ = false;
  bool showedSaved_ = false;
};

}  // namespace velko::app
