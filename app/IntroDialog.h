// The intro dialog (template 242): the first window of the wizard, where the
// user picks a registration method from a list and presses "Register", or
// cancels.
//
// "Register" with "Internet" starts the web registration (the address opens
// in the browser and the web wait dialog asks how it went); any other method
// closes the dialog with 1 and the wizard opens with that method chosen.
// Enter does the same as "Register" wherever the focus is, so an entry
// chosen in the list with the arrow keys counts.
// Cancel (also Esc and the close box) offers the reminder choices for the
// product given by SetReminderProduct and closes with 2 when the user
// declined or postponed.
//
// DoModal results: 1 run the wizard (GetChosenMethod() is the method code),
// 2 the user declined, 2036 the web registration was reported successful,
// -1 the window could not be created.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/AppTemplates.h"
#include "pictures/BetterDialog.h"

namespace velko::app {

class IntroDialog : public velko::pictures::BetterDialog {
 public:
  // Result of a web registration reported successful; also the command that
  // starts the web registration.
  static constexpr int kWebDone = kIntroWebCommand;
  // The string that the setting RegistrationWebAddress stands in for.
  static constexpr int kWebAddressString = 104;

  // Opens an address with the desktop's default handler; true when started.
  using AddressOpener = std::function<bool(const std::string& address)>;
  // The cancel-registration choices for one product; 2 when the user chose
  // never to register or set up a reminder, any other value to stay.
  using CancelChoices = std::function<int(IntroDialog& intro, const std::string& code,
                                          const std::string& name, int32_t intervalMinutes)>;

  // Template 242, wait template 243. The web address is the setting
  // RegistrationWebAddress, which stands in for string `addressStringId`.
  IntroDialog(velko::ui::Dialog* parent = nullptr, int templateId = kIntroDialogId,
              int waitTemplateId = kWebWaitDialogId, int addressStringId = kWebAddressString);
  ~IntroDialog() override;

  // The reminder offered on cancel; an interval of 0 offers none (and Cancel
  // then leaves the dialog open).
  void SetReminderProduct(const std::string& code, const std::string& name,
                          int32_t intervalMinutes);
  // The method code of the last confirmed choice; 4 (web) until then.
  int GetChosenMethod() const { return chosenMethod_; }

  // Pictures and application-window style (base), then "Internet" selected.
  bool OnInitDialog() override;
  // "Register" (2038) and the web command (2036).
  bool OnCommand(int id, int code) override;
  // Enter (IDOK, the dialog having no default button): as "Register".
  void OnOK() override;
  // Cancel, Esc and the close box: the reminder choices.
  void OnCancel() override;

  // Opens the address, hides this dialog, runs the wait dialog and closes
  // this dialog with 1 (another method wanted) or 2036 (success), or with
  // the wait dialog's own result when it is neither 1 nor 2. Returns the
  // result this dialog was closed with.
  virtual int StartWebRegistration();

  // --- Seams --------------------------------------------------------------
  // Replaces the shell's opener (tests record the address instead).
  void SetAddressOpener(AddressOpener opener) { opener_ = std::move(opener); }
  // Milliseconds until the wait dialog asks its question (15000 by default).
  void SetWebWaitMs(int ms) { webWaitMs_ = ms; }
  // The cancel choices to run (by default the cancel-registration dialog).
  void SetCancelChoices(CancelChoices choices) { cancelChoices_ = std::move(choices); }
  // Runs once after the dialog window is shown and painted (benchmarks).
  void SetShownHook(std::function<void(IntroDialog&)> hook) { shownHook_ = std::move(hook); }

  // Whether the dialog's window was ever created (DoModal's -1 can also be
  // a result passed on from the wait dialog).
  bool WasCreated() const { return created_; }

  // The address last opened by StartWebRegistration.
  const std::string& WebAddress() const { return webAddress_; }

  // The method code of each list entry, in list order.
  static constexpr int kMethodOfEntry[5] = {4, 1, 0, 3, 2};

 private:
  // The selected entry's method is the choice; the web starts its
  // registration, any other method closes the dialog with 1.
  void Register();

  std::string webAddress_;
  int waitTemplateId_;
  int addressStringId_;
  int32_t chosenMethod_ = 4;
  std::string reminderCode_;
  std::string reminderName_;
  int32_t reminderInterval_ = 0;

  AddressOpener opener_;
  int webWaitMs_;
  CancelChoices cancelChoices_;
  std::function<void(IntroDialog&)> shownHook_;
  bool created_ = false;
};

}  // namespace velko::app
