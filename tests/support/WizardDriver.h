// Drives the registration wizard as a user does: typing into the active
// page, choosing list entries, pressing Next, Back, Finish and Cancel. It
// opens the sheet's window itself (and closes it again), or drives one that
// is already open, such as the sheet the program runs modally.
#pragma once

#include <string>

#include "platform/ui/Window.h"
#include "wizard/CMyPropertySheet.h"

namespace velko::test {

class WizardDriver {
 public:
  enum Opening { kOpen, kAlreadyOpen };

  explicit WizardDriver(wizard::CMyPropertySheet& sheet, Opening opening = kOpen);
  ~WizardDriver();
  WizardDriver(const WizardDriver&) = delete;
  WizardDriver& operator=(const WizardDriver&) = delete;

  wizard::CMyPropertySheet& Sheet() const { return sheet_; }
  // A control of the active page.
  ui::Window Control(int id) const;
  // The index of the active page.
  int Page() const;

  // Types `text` key by key into the control, which takes the focus.
  void Type(int id, const std::string& text);
  // Selects the list entry `entry` (which must exist).
  void Select(int id, const std::string& entry);
  // Clicks a button of the sheet (ID_WIZNEXT and the others).
  void Press(int buttonId);
  void Next();
  void Back();
  void Finish();
  void Cancel();

  // Fills every required field of the contact page: Ann Smith, 1 Main
  // Street, Springfield IL 62701, CANADA, 555-0100.
  void FillContactPage();

 private:
  wizard::CMyPropertySheet& sheet_;
  bool opened_;
};

// Puts the pages' process-wide flags back as at program start: no cancel
// in progress, the method page's preselection pending.
void ResetPageFlags();

}  // namespace velko::test
