#include "scheduler/ReminderDialog.h"

#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include "resources/Resources.h"

namespace velko::scheduler {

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

// Bitmap 129 is blue text drawn on the grey 3-D face (192, 192, 192), with
// a ramp of blends between the two for the letters' edges. The face and
// the ramp are mapped onto this desktop's dialog colour, so the picture
// sits on the dialog instead of showing as a grey box.
QPixmap OnDialogFace(const QByteArray& bytes, const QColor& face) {
  QImage image = QImage::fromData(bytes, "BMP");
  if (image.isNull()) return {};
  if (image.format() != QImage::Format_Indexed8)
    image = image.convertToFormat(QImage::Format_Indexed8);
  QList<QRgb> colors = image.colorTable();
  // The ink is the darkest colour of the grey-to-ink ramp (red == green).
  int ink = -1;
  for (int i = 0; i < colors.size(); ++i) {
    if (qRed(colors[i]) == qGreen(colors[i]) &&
        (ink < 0 || qGreen(colors[i]) < qGreen(colors[ink]))) {
      ink = i;
    }
  }
  if (ink < 0 || qGreen(colors[ink]) >= 192) return QPixmap::fromImage(image);
  const QColor inkColor(colors[ink]);
  const double span = 192.0 - qGreen(colors[ink]);
  for (QRgb& c : colors) {
    if (qRed(c) != qGreen(c) || qGreen(c) > 192) continue;
    const double a = (192.0 - qGreen(c)) / span;  // 0 on the face, 1 in the ink
    auto mix = [a](int from, int to) { return qRound(from + (to - from) * a); };
    c = qRgb(mix(face.red(), inkColor.red()), mix(face.green(), inkColor.green()),
             mix(face.blue(), inkColor.blue()));
  }
  image.setColorTable(colors);
  return QPixmap::fromImage(image);
}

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
  const QColor face = GetWindow().widget()->palette().color(QPalette::Window);
  for (Window w = GetWindow().FirstChild(); w; w = w.NextSibling()) {
    if (w.ClassName() == "Static" && (w.Style() & SS_TYPEMASK) == SS_BITMAP) {
      const auto bytes = velko::res::Load(QStringLiteral("bitmap/129.bmp"));
      QPixmap picture = bytes ? OnDialogFace(*bytes, face) : QPixmap();
      if (!picture.isNull()) w.SetPixmap(picture);
    }
  }
  if (!icon_.isNull()) SetIcon(icon_);
  SetTopmost(true);
  return true;
}

void ReminderDialog::DoDataExchange(DataExchange& dx) {
  dx.Text(kProductNameId, productName);
}

}  // namespace velko::scheduler
