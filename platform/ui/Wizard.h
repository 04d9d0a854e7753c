// The wizard sheet of the layer: a property sheet in wizard mode hosting
// property pages, with the Windows button ids Back (12323), Next (12324),
// Finish (12325), Cancel (2) and Help (9).
//
// Pages are added by pointer (not owned) in order; a page's window is
// created the first time it becomes active (child of the sheet window, in
// the page area) and OnInitDialog runs then, OnSetActive on every
// activation. Next and Back ask the active page (OnWizardNext/Back: 0 moves
// to the adjacent page, -1 stays, a template id moves to that page), then
// leave it through OnKillActive (the saving data exchange; a failure keeps
// the page, with the focus on the failing control). Finish asks
// OnWizardFinish (false stays) and ends the sheet with ID_WIZFINISH.
// Cancel asks the active page's OnQueryCancel, then calls OnCancel of every
// page that has a window (in page order) and ends with IDCANCEL.
// The close box and Alt+F4 do nothing. Enter presses Next or Finish,
// whichever is shown, Esc presses Cancel.
//
// The wizard-buttons message (SetWizardButtons) enables Back with PSWIZB_BACK
// and shows Finish in place of Next with PSWIZB_FINISH (PSWIZB_DISABLEDFINISH
// shows it disabled); SetFinishText shows and enables Finish with a caption
// and hides Back and Next. From then on, for the life of the window, Back
// stays hidden and Finish keeps that caption: the wizard-buttons message
// still enables the buttons and swaps Next and Finish.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

namespace velko::ui {

inline constexpr int ID_WIZBACK = 12323;
inline constexpr int ID_WIZNEXT = 12324;
inline constexpr int ID_WIZFINISH = 12325;

inline constexpr unsigned PSWIZB_BACK = 0x1;
inline constexpr unsigned PSWIZB_NEXT = 0x2;
inline constexpr unsigned PSWIZB_FINISH = 0x4;
inline constexpr unsigned PSWIZB_DISABLEDFINISH = 0x8;

// Property-sheet header flags (Win32 values).
inline constexpr unsigned PSH_WIZARD = 0x20;
inline constexpr unsigned PSH_HASHELP = 0x200;

// Buttons for PressButton.
inline constexpr int PSBTN_BACK = 0;
inline constexpr int PSBTN_NEXT = 1;
inline constexpr int PSBTN_FINISH = 2;
inline constexpr int PSBTN_CANCEL = 5;

class WizardSheet;

class PropertyPage : public Dialog {
 public:
  // On a registered template; the page title is the template's caption.
  explicit PropertyPage(int templateId);
  explicit PropertyPage(const DialogTemplate& dialogTemplate);
  ~PropertyPage() override;

  // The sheet the page was added to, or nullptr.
  WizardSheet* Sheet() const { return sheet_; }

  // Each time the page becomes active. The base: on the first activation
  // of a window only notes it; later runs the loading data exchange.
  // Returns true; the sheet shows the page whatever it returns.
  virtual bool OnSetActive();
  // Leaving the page; the base runs the saving data exchange and returns
  // its outcome (false keeps the page).
  virtual bool OnKillActive();
  // 0: go to the adjacent page; -1: stay; a template id: go to that page.
  virtual int OnWizardBack();
  virtual int OnWizardNext();
  // true lets the sheet close with ID_WIZFINISH.
  virtual bool OnWizardFinish();
  // true lets the cancel go ahead.
  virtual bool OnQueryCancel();
  // After a confirmed cancel, on every page with a window. Base: nothing.
  void OnCancel() override;
  // A page has no OK of its own in a sheet; standalone it is the dialog's.
  void OnOK() override;

 private:
  friend class WizardSheet;
  WizardSheet* sheet_ = nullptr;
  bool firstSetActive_ = true;
};

class WizardSheet : public Dialog {
 public:
  WizardSheet();
  ~WizardSheet() override;

  // Appends a page (not owned). Pages cannot be removed.
  void AddPage(PropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* GetPage(int index) const;
  int GetPageIndex(const PropertyPage* page) const;
  // -1 before the window exists.
  int GetActiveIndex() const { return active_; }
  PropertyPage* GetActivePage() const;
  // Leaves the active page (OnKillActive; refusal keeps it) and activates
  // the page at `index`. Returns false when refused or out of range.
  bool SetActivePage(int index);
  bool SetActivePage(PropertyPage* page);
  // The first page to show (before the window exists).
  void SetStartPage(int index) { start_ = index; }

  // The wizard-buttons message.
  void SetWizardButtons(unsigned flags);
  unsigned WizardButtons() const { return buttons_; }
  // The set-Finish-text message.
  void SetFinishText(const std::string& text);
  // Presses a button as the user would (PSM_PRESSBUTTON).
  void PressButton(int button);

  // Property-sheet header flags (PSH_*). PSH_HASHELP shows the Help button.
  unsigned& HeaderFlags() { return psh_; }

  // Handles the sheet's own buttons.
  bool OnCommand(int id, int code) override;
  // Does nothing: the close box and Alt+F4 never close the wizard.
  void OnClose() override;
  bool OnInitDialog() override;
  bool OnEnterKey() override;
  bool OnEscapeKey() override;

  // The page area in the sheet's client pixels.
  Rect PageArea() const;

 protected:
  void CreateControls() override;
  QSize ClientSize() const override;

 private:
  bool ActivatePage(int index);
  void DoBack();
  void DoNext();
  void DoFinish();
  void DoCancel();
  int IndexOfTemplate(int templateId) const;

  std::vector<PropertyPage*> pages_;
  int active_ = -1;
  int start_ = 0;
  unsigned buttons_ = PSWIZB_NEXT;
  unsigned psh_ = PSH_WIZARD;
  bool finishText_ = false;
};

}  // namespace velko::ui
