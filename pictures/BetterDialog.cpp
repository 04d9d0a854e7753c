#include "pictures/BetterDialog.h"

#include <QWidget>

#include "platform/ui/Ui.h"

namespace velko::pictures {

BetterDialog::BetterDialog(int templateId, velko::ui::Dialog* parent)
    : velko::ui::Dialog(templateId, parent) {}

BetterDialog::BetterDialog() {
  velko::ui::MessageBox("Should not be here...BetterDialog", velko::ui::MB_OK);
}

BetterDialog::~BetterDialog() {
  // Last created first.
  while (!m_bitmapWindows.empty()) m_bitmapWindows.pop_back();
}

void BetterDialog::ReplaceBitmapStatics() {
  pictures::ReplaceBitmapStatics(GetWindow(), m_bitmapWindows);
}

bool BetterDialog::OnInitDialog() {
  velko::ui::Dialog::OnInitDialog();
  if (m_appWindow) {
    // A window of its own in the task bar: a top-level window without owner.
    // Every top-level window of this platform has its own task-bar entry;
    // the style bit records the wish for code that asks.
    GetWindow().SetExStyle(GetWindow().ExStyle() | velko::ui::WS_EX_APPWINDOW);
  }
  ReplaceBitmapStatics();
  if (m_bringToFront) {
    GetWindow().SetFocus();
    GetWindow().BringToFront();
  }
  if (!m_icon.isNull()) velko::ui::Dialog::SetIcon(m_icon);
  return true;
}

void BetterDialog::OnOK() {
  velko::ui::Dialog::OnOK();
}

void BetterDialog::OnCancel() {
  UpdateData(true);
  EndDialog(velko::ui::IDCANCEL);
}

void BetterDialog::DoDataExchange(velko::ui::DataExchange&) {}

}  // namespace velko::pictures
