// Base of the wizard's own modal dialogs (the intro dialog, the cancel
// choices): a dialog on a template that turns its "BMP_" statics into
// pictures, can bring itself to the front, show as a task-bar window and
// carry an icon. Static texts and buttons show the dialog background behind
// their text (the layer's statics and buttons are transparent).
#pragma once

#include <QIcon>
#include <memory>
#include <vector>

#include "pictures/CDibWnd.h"
#include "platform/ui/Dialog.h"

namespace velko::pictures {

class BetterDialog : public velko::ui::Dialog {
 public:
  // On dialog template `templateId`, owned by `parent` (may be null).
  BetterDialog(int templateId, velko::ui::Dialog* parent);
  // Without a template: a misuse, reported with the message box "Should not
  // be here...BetterDialog".
  BetterDialog();
  ~BetterDialog() override;

  virtual void SetReservedFlag(uint8_t flag) { m_reservedFlag = flag; }
  virtual void SetBringToFront(uint8_t flag) { m_bringToFront = flag; }
  // Icon for the window's large and small icon, set at initialisation.
  virtual void SetIcon(const QIcon& icon) { m_icon = icon; }
  virtual void SetAppWindow(uint8_t flag) { m_appWindow = flag; }
  // The "BMP_" replacement (see CDibWnd.h) on this dialog's window.
  virtual void ReplaceBitmapStatics();

  // Base initialisation, application-window style, pictures, bringing to
  // the front, icon. Returns true.
  bool OnInitDialog() override;
  // Saving exchange, then end with IDOK (a failed exchange keeps it open).
  void OnOK() override;
  // Saving exchange (outcome ignored), then end with IDCANCEL.
  void OnCancel() override;
  // Nothing; derived dialogs add their own.
  void DoDataExchange(velko::ui::DataExchange& dx) override;

  const std::vector<std::unique_ptr<CDibWnd>>& BitmapWindows() const { return m_bitmapWindows; }
  bool AppWindow() const { return m_appWindow != 0; }

 protected:
  uint8_t m_reservedFlag = 0;
  uint8_t m_bringToFront = 0;
  uint8_t m_appWindow = 0;
  std::vector<std::unique_ptr<CDibWnd>> m_bitmapWindows;
  QIcon m_icon;
};

}  // namespace velko::pictures
