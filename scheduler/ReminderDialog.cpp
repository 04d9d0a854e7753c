#include "scheduler/ReminderDialog.h"

#include <QPixmap>

#include "resources/Resources.h"

namespace {

using namespace velko::ui;

DialogTemplate MakeTemplate() {
  DialogTemplate t;
  t.id = ReminderDialog::kTemplateId;
  t.caption = "Reminder";
  t.cx = 301;
  t.cy = 149;
  // Pop-up, visible, caption and modal frame; no system menu, so no close box.
  t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME;
  t.exStyle = WS_EX_APPWINDOW;  // its own task-bar button
  t.controls = {
      ChildControl("Button", "Register Now", IDOK, 203, 128, 91, 14, WS_TABSTOP | BS_DEFPUSHBUTTON),
      ChildControl("Button", "Remind Me Later", IDCANCEL, 7, 128, 91, 14,
                   WS_TABSTOP | BS_PUSHBUTTON),
      ChildControl("Static", "PRNM", ReminderDialog::kProductNameId, 39, 16, 224, 24,
                   SS_CENTER | SS_CENTERIMAGE | SS_SUNKEN),
      ChildControl("Static", "", IDC_STATIC, 10, 48, 281, 71, SS_BITMAP),
  };
  return t;
}

const TemplateRegistrar kRegistrar(ReminderDialog::Template());

}  // namespace

const DialogTemplate& ReminderDialog::Template() {
  static const DialogTemplate t = MakeTemplate();
  return t;
}

QIcon ReminderDialog::ProgramIcon() {
  const auto bytes = velko::res::Load(QStringLiteral("icon/scheduler-128.png"));
  if (!bytes) return {};
  QPixmap pixmap;
  if (!pixmap.loadFromData(*bytes, "PNG")) return {};
  return QIcon(pixmap);
}

ReminderDialog::ReminderDialog(Dialog* parent)
    : Dialog(kTemplateId, parent), icon_(ProgramIcon()) {}

bool ReminderDialog::OnInitDialog() {
  Dialog::OnInitDialog();  // puts the product name into control 1000
  // The picture static shows bitmap 129 at its own size.
  for (Window w = GetWindow().FirstChild(); w; w = w.NextSibling()) {
    if (w.ClassName() == "Static" && (w.Style() & SS_TYPEMASK) == SS_BITMAP) {
      const auto bytes = velko::res::Load(QStringLiteral("bitmap/129.bmp"));
      QPixmap picture;
      if (bytes && picture.loadFromData(*bytes, "BMP")) w.SetPixmap(picture);
    }
  }
  if (!icon_.isNull()) SetIcon(icon_);
  SetTopmost(true);
  return true;
}

void ReminderDialog::DoDataExchange(DataExchange& dx) {
  dx.Text(kProductNameId, productName);
}
