#include "pricenote/Torderdlg.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <algorithm>

#include "platform/settings/Settings.h"
#include "platform/shell/Shell.h"
#include "platform/ui/Ui.h"
#include "product/Product.h"
#include "resources/Texts.h"

namespace velko::pricenote {

namespace {

// The form's pixel font heights: -11 (8 points) for the form, -13
// (10 points) for the labels. Where "MS Sans Serif" is missing, a sans font
// of about its widths keeps the texts inside their labels.
QFont SansFont(int pixelHeight) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("Helvetica")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  return font;
}

// Shows the picture with its bottom-left pixel's colour see-through, as
// a transparent picture of the form does.
// The picture for `window`'s screen (the one at twice the size,
// "<name>@2x.bmp", on a 2x screen), its bottom-left colour transparent.
QPixmap TransparentPicture(const QWidget* window, const QString& resource) {
  const QImage once(resource + QStringLiteral(".bmp"));
  if (once.isNull()) return {};
  const QImage image =
      velko::ui::PictureFor(window, once, QImage(resource + QStringLiteral("@2x.bmp")));
  QPixmap pixmap = QPixmap::fromImage(image);
  const QColor key = image.pixelColor(0, image.height() - 1);
  pixmap.setMask(pixmap.createMaskFromColor(key, Qt::MaskInColor));
  pixmap.setDevicePixelRatio(image.devicePixelRatio());
  return pixmap;
}

// Labels size themselves to their text, as the form's labels do: a single
// line grows to the right, a wrapped one downwards; none gets smaller than
// its place on the form.
void FitToText(QLabel* label) {
  QSize size = label->size();
  if (label->wordWrap()) {
    size.setHeight(std::max(size.height(), label->heightForWidth(size.width())));
  } else {
    size = size.expandedTo(label->sizeHint());
  }
  label->resize(size);
}

}  // namespace

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QLabel::mousePressEvent(event);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  if (click && onClick) onClick();
}

const char* Torderdlg::ApplicationTitle() {
  return velko::product::kOrderAppTitle;
}

void Torderdlg::NameApplication() {
  QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationTitle()));
}

void Torderdlg::OpenWithDesktop(const std::string& address) {
  velko::shell::OpenAddress(address);
}

Torderdlg::Torderdlg(Opener opener, QWidget* parent)
    : QWidget(parent), opener_(opener ? std::move(opener) : Opener(&Torderdlg::OpenWithDesktop)) {
  setObjectName(QStringLiteral("orderdlg"));
  using velko::res::Tr;
  using velko::res::TrFilled;
  setWindowTitle(QString::fromStdString(Tr(velko::product::kOrderCaption)));
  setFont(SansFont(11));
  // The form is 518 x 248 pixels outside; with the standard sizeable frame
  // (4 pixels each side) and caption (19 pixels) its client area is 510 x
  // 221, which is where the control positions are measured from.
  move(192, 108);
  resize(510, 221);

  const auto& settings = velko::settings::Current();
  address_ = settings.Get(velko::settings::kOrderWebAddress);
  const std::string phone = settings.Get(velko::settings::kOrderTelephoneNumber);

  Image = new QLabel(this);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setGeometry(8, 8, 147, 197);
  Image->setAlignment(Qt::AlignCenter);
  Image->setPixmap(TransparentPicture(this, QStringLiteral(":/pricenote/box")));

  GroupBox = new QGroupBox(this);
  GroupBox->setObjectName(QStringLiteral("GroupBox"));
  GroupBox->setGeometry(168, 25, 329, 154);

  const QFont labelFont = SansFont(13);
  auto label = [&](QLabel* l, const char* name, QRect geometry, const QString& text) {
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setFont(labelFont);
    l->setText(text);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
  };

  paragraph1 = label(new QLabel(GroupBox), "paragraph1", QRect(12, 18, 306, 48),
                     QString::fromStdString(Tr(velko::product::kOrderPricingText)));
  paragraph1->setWordWrap(true);
  QPalette black = paragraph1->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  paragraph1->setPalette(black);

  paragraph2 =
      label(new QLabel(GroupBox), "paragraph2", QRect(12, 83, 274, 16),
            QString::fromStdString(Tr("For product and pricing information, visit us at:  ")));

  URL = new ClickLabel(GroupBox);
  label(URL, "URL", QRect(12, 100, 209, 16), QString::fromStdString(address_));
  QFont linkFont = labelFont;
  linkFont.setUnderline(true);
  URL->setFont(linkFont);
  QPalette blue = URL->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  URL->setPalette(blue);
  URL->setCursor(Qt::PointingHandCursor);
  URL->setTextFormat(Qt::PlainText);
  URL->onClick = [this] { URLClick(); };

  phonenumber = label(new QLabel(GroupBox), "phonenumber", QRect(12, 121, 182, 16),
                      QString::fromStdString(TrFilled("Or call %s to order.", phone)));
  for (QLabel* l : {paragraph1, paragraph2, phonenumber}) l->setTextFormat(Qt::PlainText);
  for (QLabel* l : {paragraph1, paragraph2, static_cast<QLabel*>(URL), phonenumber}) FitToText(l);

  closeBtn = new QPushButton(QString::fromStdString(Tr("Close")), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  closeBtn->setGeometry(422, 189, 75, 25);
  connect(closeBtn, &QPushButton::clicked, this, [this] { closeBtnClick(); });

  // Tab order: the group box first, then the button.
  GroupBox->setFocusPolicy(Qt::TabFocus);
  QWidget::setTabOrder(GroupBox, closeBtn);
}

void Torderdlg::URLClick() {
  OpenWebAddress(address_);
}

void Torderdlg::OpenWebAddress(const std::string& address) {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  opener_(address);
  QGuiApplication::restoreOverrideCursor();
}

void Torderdlg::closeBtnClick() {
  close();
}

}  // namespace velko::pricenote
