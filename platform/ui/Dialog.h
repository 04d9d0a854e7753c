// Dialogs of the layer, in the shape the kit's MFC-style code expects: a
// Dialog object built on a dialog template, whose window is created on
// demand (DoModal for a modal run, Create for a modeless window), which
// receives its controls' command notifications in OnCommand, its timers in
// OnTimer, and moves data between controls and members in DoDataExchange.
//
// Window creation: the template's controls are created in template order
// (the first is the top of the z-order), sized from dialog units with the
// base units of the template's font, combo and list boxes get their
// template entries, then OnInitDialog runs (the base version runs the
// loading data exchange). Keys: Enter sends the default push button's id
// (IDOK when there is none) as BN_CLICKED, Esc sends IDCANCEL; the base
// OnCommand turns IDOK into OnOK and IDCANCEL into OnCancel. The close box
// and Alt+F4 (only with WS_SYSMENU) call OnClose, which sends IDCANCEL
// unless SetCloseIgnored.
//
// Templates are looked up by id in the process-wide registry of
// platform/ui/Templates.h.
#pragma once

#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Templates.h"
#include "platform/ui/Window.h"

class QEventLoop;
class QTimer;
class QWidget;

namespace velko::ui {

class Dialog;
namespace detail {
class DialogWidget;
}

// --- Dialog units ---------------------------------------------------------

// Base units of a dialog font: the average width of the letters A-Z a-z
// ((extent / 26 + 1) / 2) and the font height, as Windows computes them.
struct BaseUnits {
  int x = 6;
  int y = 13;
};
BaseUnits BaseUnitsOf(const QFont& font);
// MulDiv with rounding, as Windows converts dialog units.
int MulDiv(int value, int numerator, int denominator);
// One template rectangle (x, y, cx, cy in dialog units) in pixels.
Rect DluToPixels(const BaseUnits& units, int x, int y, int cx, int cy);

// --- Data exchange --------------------------------------------------------

// Thrown by DataExchange::Fail; UpdateData catches it.
struct DataExchangeFailure {};

// One run of DoDataExchange: loading (controls from members) or saving
// (members from controls, with validation).
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saveAndValidate)
      : dialog_(dialog), saveAndValidate_(saveAndValidate) {}
  bool IsSaving() const { return saveAndValidate_; }
  Dialog& GetDialog() const { return dialog_; }
  // The control with `id` of the dialog, remembered as the one a Fail()
  // points at. Null when the dialog has no such control.
  Window PrepareCtrl(int id);
  Window PrepareEditCtrl(int id);
  // Refuses the exchange: the last prepared control (or `control`) gets
  // the focus, an edit's text is selected, and UpdateData returns false.
  // Never returns.
  [[noreturn]] void Fail();
  [[noreturn]] void Fail(const Window& control);

  // Simple value exchange of a control's text or check state.
  void Text(int id, std::string& value);
  void Check(int id, int& value);

 private:
  Dialog& dialog_;
  bool saveAndValidate_;
  Window last_;
};

// --- Dialogs --------------------------------------------------------------

class Dialog {
 public:
  // Ids of a wizard's end codes, returned by DoModal of a wizard sheet.
  static constexpr int ID_WIZFINISH = 12325;

  // On a registered template (looked up when the window is created).
  explicit Dialog(int templateId, Dialog* parent = nullptr);
  // On a template given here.
  explicit Dialog(const DialogTemplate& dialogTemplate, Dialog* parent = nullptr);
  // Without a template: Create/DoModal make an empty window.
  Dialog();
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // The Dialog object of a window created by the layer, or nullptr.
  static Dialog* FromWindow(const Window& window);

  // Runs modally: creates the window, shows it, pumps events until
  // EndDialog, destroys the window. Returns the end code, or -1 when the
  // window cannot be created (no template with the id).
  virtual int DoModal();
  // Creates the window modelessly (shown when the template has WS_VISIBLE).
  // Returns false when it cannot be created or already exists.
  virtual bool Create(Dialog* parent = nullptr);
  // Creates the window as a child of `parent` (property pages). Returns
  // false when it cannot be created.
  bool CreateChild(const Window& parent, const Rect& rect);
  // Destroys the window (modeless ones). Returns false when there is none.
  virtual bool DestroyWindow();
  // Ends a modal run with `code` (hides the window at once); for a modeless
  // dialog it hides the window and records the code.
  void EndDialog(int code);
  // The code given to EndDialog, -1 before.
  int Result() const { return result_; }

  Window GetWindow() const;
  bool HasWindow() const;
  Window GetDlgItem(int id) const;
  int TemplateId() const { return templateId_; }
  // The template the window was (or will be) built from; nullptr when none.
  const DialogTemplate* Template() const;
  BaseUnits Units() const { return units_; }
  // A dialog-unit rectangle of this dialog in pixels.
  Rect MapDialogRect(int x, int y, int cx, int cy) const;

  // Runs DoDataExchange in the given direction; false when it failed.
  bool UpdateData(bool saveAndValidate = true);

  // Timers: OnTimer(id) every `ms` milliseconds until KillTimer.
  void SetTimer(int id, int ms);
  void KillTimer(int id);

  // Window state.
  void SetCloseIgnored(bool ignored) { closeIgnored_ = ignored; }
  // A modeless window that takes the input as a modal one does: while it
  // is up the program's other windows refuse the user's input. Takes
  // effect when the window is created.
  void SetInputModal(bool modal) { inputModal_ = modal; }
  void SetTopmost(bool topmost);
  void SetIcon(const QIcon& icon);
  // Caption of the window.
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;

  // --- Overridables, called by the layer --------------------------------
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange& dx);
  // Notification `code` from control `id` (see Window.h); returns true when
  // handled. The base handles IDOK (OnOK) and IDCANCEL (OnCancel) clicks.
  virtual bool OnCommand(int id, int code);
  virtual void OnOK();      // saving exchange, then EndDialog(IDOK)
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  virtual void OnClose();   // OnCommand(IDCANCEL) unless close is ignored
  virtual void OnTimer(int id);
  virtual void OnDestroy();
  // Enter and Esc: the base sends the commands described above. Return
  // true when the key was handled.
  virtual bool OnEnterKey();
  virtual bool OnEscapeKey();

  // Sends a command as a control would (WM_COMMAND to this dialog).
  bool SendCommand(int id, int code = BN_CLICKED) { return OnCommand(id, code); }

 protected:
  // Builds the template's controls into the window; overridden by the
  // wizard sheet, which lays out its own.
  virtual void CreateControls();
  // Pixel client size of the window to create.
  virtual QSize ClientSize() const;
  bool IsModal() const { return loop_ != nullptr; }
  Dialog* ParentDialog() const { return parent_; }

 private:
  friend class detail::DialogWidget;
  friend class WizardSheet;
  bool CreateWindowImpl(QWidget* parentWidget, bool child, const Rect* rect);
  void DeleteWindow();

  int templateId_ = 0;
  std::optional<DialogTemplate> ownTemplate_;
  Dialog* parent_ = nullptr;
  QPointer<QWidget> widget_;
  BaseUnits units_;
  QEventLoop* loop_ = nullptr;
  int result_ = -1;
  bool closeIgnored_ = false;
  bool inputModal_ = false;
  bool topmost_ = false;
  std::map<int, QTimer*> timers_;
};

}  // namespace velko::ui
