#include "app/WebWaitDialog.h"

#include "app/AppTemplates.h"
#include "platform/ui/Ui.h"

namespace velko::app {

WebWaitDialog::WebWaitDialog(velko::ui::Dialog* parent, int templateId, int waitMs)
    : velko::ui::Dialog((RegisterAppTemplates(), templateId), parent), waitMs_(waitMs) {}

WebWaitDialog::~WebWaitDialog() = default;

bool WebWaitDialog::OnInitDialog() {
  velko::ui::Dialog::OnInitDialog();
  SetTimer(kTimerId, waitMs_);
  // The question's font at 10 points, weight 600, for both texts.
  font_ = GetDlgItem(kWebQuestionText).Font();
  // Only the pixel size is taken from the 10-point dialog font; the face stays the question's own.
  font_.setPixelSize(velko::ui::DialogFont("MS Sans Serif", 10, false).pixelSize());
  font_.setWeight(QFont::DemiBold);
  GetDlgItem(kWebQuestionText).SetFont(font_);
  GetDlgItem(kWebWaitText).SetFont(font_);
  return true;
}

void WebWaitDialog::OnTimer(int id) {
  if (id != kTimerId) return;
  // Stopping the timer first makes the swap happen once, since it would otherwise keep ticking
  // while the question waits.
  KillTimer(kTimerId);
  GetDlgItem(kWebWaitText).Hide();
  GetDlgItem(velko::ui::IDOK).Show();
  GetDlgItem(velko::ui::IDCANCEL).Show();
  GetDlgItem(kWebQuestionText).Show();
  asking_ = true;
}

}  // namespace velko::app
