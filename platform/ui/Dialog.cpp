#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/ui/Internal.h"
#include "platform/ui/Ui.h"

namespace velko::ui {

// --- Dialog units ---------------------------------------------------------

BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int extent = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  BaseUnits units;
  // Half of the rounded-down two-letter average, rounded up: an extent of 338 gives 338 / 26 = 13,
  // then (13 + 1) / 2 = 7. The floor of 1 keeps later conversions from collapsing to zero.
  units.x = std::max(1, (extent / 26 + 1) / 2);
  units.y = std::max(1, metrics.height());
  return units;
}

// Multiplies in 64 bits, then rounds to nearest with halves away from zero: 7 * 6 / 4 is (42 + 2)
// / 4 = 11, and -7 gives -11. Working on absolute values is what makes both signs round alike. A
// zero denominator yields -1.
int MulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(value) * numerator;
  long long divisor = denominator;
  const bool negative = (product < 0) != (divisor < 0);
  product = std::llabs(product);
  divisor = std::llabs(divisor);
  const long long quotient = (product + divisor / 2) / divisor;
  return static_cast<int>(negative ? -quotient : quotient);
}

// Width and height are rounded on their own and added to the rounded corner, so controls of equal
// template size stay equal in pixels wherever they sit. With units.x of 6, x = 7 and cx = 7 give
// left 11 and right 22, although 14 units converted at once would be 21.
Rect DluToPixels(const BaseUnits& units, int x, int y, int cx, int cy) {
  const int left = MulDiv(x, units.x, 4);
  const int top = MulDiv(y, units.y, 8);
  return Rect{left, top, left + MulDiv(cx, units.x, 4), top + MulDiv(cy, units.y, 8)};
}

// --- Data exchange --------------------------------------------------------

Window DataExchange::PrepareCtrl(int id) {
  // Remembered even when null, because Fail() without an argument reports against the last control
  // prepared.
  last_ = dialog_.GetDlgItem(id);
  return last_;
}

Window DataExchange::PrepareEditCtrl(int id) {
  return PrepareCtrl(id);
}

void DataExchange::Fail() {
  Fail(last_);
}

// Never returns: the exception unwinds DoDataExchange and makes UpdateData return false. A null
// control only skips the focus change.
void DataExchange::Fail(const Window& control) {
  Window c = control;
  if (c) {
    c.SetFocus();
    if (c.ClassName() == "Edit" || c.ClassName() == "ComboBox") c.SetSel(0, -1);
  }
  throw DataExchangeFailure{};
}

// Copies control to value when saving, value to control otherwise. If the control does not exist,
// value is left untouched.
void DataExchange::Text(int id, std::string& value) {
  Window c = PrepareCtrl(id);
  if (!c) return;
  if (saveAndValidate_) {
    value = c.Text();
  } else {
    c.SetText(value);
  }
}

void DataExchange::Check(int id, int& value) {
  Window c = PrepareCtrl(id);
  if (!c) return;
  if (saveAndValidate_) {
    value = c.Check();
  } else {
    c.SetCheck(value);
  }
}

// --- The window -----------------------------------------------------------

namespace detail {

DialogWidget::DialogWidget(Dialog* dialogOwner, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner(dialogOwner) {}

DialogWidget::~DialogWidget() = default;

bool DialogWidget::HasCloseBox() const {
  const WindowData* d = DataOf(this);
  return d != nullptr && (d->style & WS_SYSMENU) != 0;
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
  // A handler called below may destroy this very widget. DeleteWindow checks for a running
  // notification and then defers the deletion, so the scope must be open before any handler runs.
  const NotificationScope scope;
  const int key = event->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  const bool altF4 = key == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier);
  // A page inside a sheet leaves Enter and Esc to the sheet.
  if (owner == nullptr || (!isWindow() && !altF4)) {
    event->ignore();
    return;
  }
  if (altF4) {
    // Alt+F4 in a child page is meant for the top-level dialog, so the lookup starts from
    // window(). The key is consumed even if that window has no close box.
    QWidget* top = window();
    if (auto* dw = dynamic_cast<DialogWidget*>(top); dw && dw->owner && dw->HasCloseBox()) {
      dw->owner->OnClose();
    }
    event->accept();
    return;
  }
  if (enter && owner->OnEnterKey()) {
    event->accept();
    return;
  }
  if (key == Qt::Key_Escape && owner->OnEscapeKey()) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
  // The window never closes itself; the dialog decides.
  event->ignore();
  const NotificationScope scope;
  if (owner != nullptr && HasCloseBox()) owner->OnClose();
}

}  // namespace detail

using detail::DialogWidget;

Dialog::Dialog(int templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

Dialog::Dialog(const DialogTemplate& dialogTemplate, Dialog* parent)
    : templateId_(dialogTemplate.id), ownTemplate_(dialogTemplate), parent_(parent) {}

Dialog::Dialog() = default;

Dialog::~Dialog() {
  // Timers go first, and the map must be emptied before DeleteWindow, which walks it to stop them.
  // OnDestroy called from here resolves to the base version, so a derived class that needs its
  // override to run must destroy the window earlier.
  for (auto& [id, timer] : timers_) delete timer;
  timers_.clear();
  DeleteWindow();
}

Dialog* Dialog::FromWindow(const Window& window) {
  auto* dw = dynamic_cast<DialogWidget*>(window.widget());
  return dw ? dw->owner : nullptr;
}

// A template given to the constructor wins over the registry. Null means either no template at all
// (id 0) or an unregistered id, which CreateWindowImpl refuses.
const DialogTemplate* Dialog::Template() const {
  if (ownTemplate_) return &*ownTemplate_;
  if (templateId_ == 0) return nullptr;
  return FindTemplate(templateId_);
}

Window Dialog::GetWindow() const {
  return Window(widget_.data());
}

bool Dialog::HasWindow() const {
  return !widget_.isNull();
}

Window Dialog::GetDlgItem(int id) const {
  return GetWindow().GetDlgItem(id);
}

Rect Dialog::MapDialogRect(int x, int y, int cx, int cy) const {
  return DluToPixels(units_, x, y, cx, cy);
}

QSize Dialog::ClientSize() const {
  const DialogTemplate* t = Template();
  // Without a template the size is 200 by 100 units; base units of 6 and 13 make that 300 by 163
  // pixels.
  if (t == nullptr) return QSize(MulDiv(200, units_.x, 4), MulDiv(100, units_.y, 8));
  return QSize(MulDiv(t->cx, units_.x, 4), MulDiv(t->cy, units_.y, 8));
}

namespace {

// A static that shows a text (no picture, no "BMP_" placeholder).
bool IsTextStatic(const ControlTemplate& c) {
  const uint32_t type = c.style & SS_TYPEMASK;
  return c.className == "Static" && !c.text.empty() && c.text.rfind("BMP_", 0) != 0 &&
         type != SS_ICON && type != SS_BITMAP;
}

bool IsChoiceButton(const ControlTemplate& c) {
  const uint32_t type = c.style & BS_TYPEMASK;
  return c.className == "Button" && type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON &&
         type != BS_GROUPBOX && type != BS_OWNERDRAW && type != BS_USERBUTTON;
}

}  // namespace

void Dialog::CreateControls() {
  const DialogTemplate* t = Template();
  if (t == nullptr) return;
  std::vector<Window> made;
  for (const ControlTemplate& c : t->controls) {
    const Rect r = DluToPixels(units_, c.x, c.y, c.cx, c.cy);
    Window w = CreateControl(GetWindow(), c.className, c.text, c.style, r, c.id);
    if (w) detail::DataFor(w.widget()).exStyle = c.exStyle;
    made.push_back(w);
  }
  // As on Windows, a static text just before a control in the template
  // (tab order) is its label: an edit, combo or list box is named after
  // it; the check boxes or radio buttons that follow it answer it.
  const std::vector<ControlTemplate>& cs = t->controls;
  for (size_t i = 1; i < cs.size(); ++i) {
    if (!IsTextStatic(cs[i - 1]) || !made[i - 1]) continue;
    const std::string& cls = cs[i].className;
    if (cls == "Edit" || cls == "ComboBox" || cls == "ListBox") {
      if (made[i]) detail::PairLabel(made[i - 1].widget(), made[i].widget());
      continue;
    }
    for (size_t j = i; j < cs.size() && IsChoiceButton(cs[j]); ++j) {
      if (made[j]) detail::PairLabel(made[i - 1].widget(), made[j].widget());
    }
  }
}

bool Dialog::CreateWindowImpl(QWidget* parentWidget, bool child, const Rect* rect) {
  EnsureApplication();
  if (HasWindow()) return false;
  const DialogTemplate* t = Template();
  if (templateId_ != 0 && t == nullptr) return false;
  const QFont font = t ? DialogFont(t->fontName, t->fontPointSize, t->fontBold)
                       : DialogFont("MS Sans Serif", 8, false);
  units_ = BaseUnitsOf(font);
  result_ = -1;

  Qt::WindowFlags flags = child ? Qt::Widget : Qt::Dialog;
  uint32_t style = t ? t->style : (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
  uint32_t exStyle = t ? t->exStyle : 0;
  if (!child) {
    // A template without WS_CAPTION gets a frame and no title bar.
    flags |= Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (topmost_ || (exStyle & WS_EX_TOPMOST)) flags |= Qt::WindowStaysOnTopHint;
  } else {
    style = (style & ~(WS_POPUP | WS_CAPTION | DS_MODALFRAME)) | WS_CHILD;
  }
  auto* widget = new DialogWidget(this, parentWidget, flags);
  widget_ = widget;
  widget->setFont(font);
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  if (inputModal_ && !child) widget->setWindowModality(Qt::ApplicationModal);
  detail::Register(widget, "#32770", 0, style & ~WS_VISIBLE, exStyle);
  if (t) detail::SetRawText(widget, ToQt(t->caption));
  if (t && !child) widget->setWindowTitle(ToQt(ShownText(t->id, t->caption)));
  if (child && rect) {
    widget->setGeometry(rect->left, rect->top, rect->Width(), rect->Height());
  } else {
    const QSize size = ClientSize();
    widget->setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      widget->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
  }
  CreateControls();
  if (style & WS_DISABLED) widget->setEnabled(false);
  const bool ok = OnInitDialog();
  (void)ok;
  return HasWindow();
}

bool Dialog::CreateChild(const Window& parent, const Rect& rect) {
  if (parent.IsNull()) return false;
  return CreateWindowImpl(parent.widget(), true, &rect);
}

int Dialog::DoModal() {
  QWidget* parentWidget = (parent_ && parent_->HasWindow()) ? parent_->widget_.data() : nullptr;
  if (!CreateWindowImpl(parentWidget, false, nullptr)) return -1;
  // If OnInitDialog already ended the dialog, no loop existed to quit, and starting one now would
  // wait for an end that has passed.
  if (result_ == -1) {
    QEventLoop loop;
    loop_ = &loop;
    widget_->setWindowModality(Qt::ApplicationModal);
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
    loop.exec(QEventLoop::DialogExec);
    loop_ = nullptr;
  }
  // Read before DeleteWindow, whose OnDestroy call could otherwise alter the returned code.
  const int code = result_;
  DeleteWindow();
  return code;
}

bool Dialog::Create(Dialog* parent) {
  if (parent != nullptr) parent_ = parent;
  QWidget* parentWidget = (parent_ && parent_->HasWindow()) ? parent_->widget_.data() : nullptr;
  if (!CreateWindowImpl(parentWidget, false, nullptr)) return false;
  const DialogTemplate* t = Template();
  // A template without WS_VISIBLE stays hidden until the caller shows it; DoModal shows its window
  // regardless.
  if (result_ == -1 && (t == nullptr || (t->style & WS_VISIBLE))) {
    widget_->show();
  }
  return true;
}

bool Dialog::DestroyWindow() {
  if (!HasWindow()) return false;
  DeleteWindow();
  return true;
}

void Dialog::DeleteWindow() {
  if (widget_.isNull()) return;
  for (auto& [id, timer] : timers_) timer->stop();
  DialogWidget* widget = static_cast<DialogWidget*>(widget_.data());
  // OnDestroy runs while the window and controls are still reachable. Only then are both pointers
  // cut, so events arriving during teardown find no owner.
  if (widget->owner == this) OnDestroy();
  widget->owner = nullptr;
  widget_.clear();
  widget->hide();
  detail::Unregister(widget);
  if (detail::InNotification()) {
    widget->deleteLater();
  } else {
    delete widget;
  }
}

// Hides the window but does not delete it. DoModal deletes it once the loop returns; a modeless
// dialog keeps it until DestroyWindow or the destructor.
void Dialog::EndDialog(int code) {
  result_ = code;
  if (widget_) widget_->hide();
  if (loop_ != nullptr) loop_->quit();
}

// Values saved before a failing control keep their new contents, as nothing is rolled back.
bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  try {
    DoDataExchange(dx);
  } catch (const DataExchangeFailure&) {
    return false;
  }
  return true;
}

// One repeating timer per id: a second call restarts it with the new interval, and KillTimer stops
// it but keeps the object for reuse. Negative intervals become 0.
void Dialog::SetTimer(int id, int ms) {
  QTimer*& timer = timers_[id];
  if (timer == nullptr) {
    timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [this, id] {
      if (HasWindow()) OnTimer(id);
    });
  }
  timer->start(std::max(0, ms));
}

void Dialog::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->stop();
}

void Dialog::SetTopmost(bool topmost) {
  topmost_ = topmost;
  if (!widget_ || !widget_->isWindow()) return;
  const bool visible = widget_->isVisible();
  widget_->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  // Changing a window flag makes Qt hide the window, so one that was visible has to be shown
  // again.
  if (visible) widget_->show();
}

void Dialog::SetIcon(const QIcon& icon) {
  if (widget_) widget_->setWindowIcon(icon);
}

void Dialog::SetWindowText(const std::string& text) {
  if (!widget_) return;
  detail::SetRawText(widget_, ToQt(text));
  widget_->setWindowTitle(detail::ShownText(widget_.data(), ToQt(text)));
}

std::string Dialog::GetWindowText() const {
  return GetWindow().Text();
}

bool Dialog::OnInitDialog() {
  // The template's entry lists go into their combo and list boxes.
  if (const DialogTemplate* t = Template()) {
    for (const ControlTemplate& c : t->controls) {
      if (c.items.empty()) continue;
      Window w = GetDlgItem(c.id);
      for (const std::string& item : c.items) w.AddString(item);
    }
  }
  // Comes after the lists are filled, so that a value loaded into a combo box can match an entry.
  UpdateData(false);
  return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

bool Dialog::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

void Dialog::OnOK() {
  // A failed validation leaves the dialog open.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void Dialog::OnCancel() {
  EndDialog(IDCANCEL);
}

void Dialog::OnClose() {
  if (closeIgnored_) return;
  // Goes through OnCommand, so an override sees the close box, Escape and the Cancel button alike.
  // closeIgnored_ blocks only the close path, not Escape.
  OnCommand(IDCANCEL, BN_CLICKED);
}

void Dialog::OnTimer(int) {}

void Dialog::OnDestroy() {}

bool Dialog::OnEnterKey() {
  if (!widget_) return false;
  // A focused push button is pressed; else the default button; else IDOK.
  QWidget* focus = widget_->focusWidget();
  if (auto* button = qobject_cast<QPushButton*>(focus);
      button && detail::IsLayerWindow(button) && button->isVisible() && button->isEnabled()) {
    Window(button).Click();
    return true;
  }
  for (Window w = GetWindow().FirstChild(); w; w = w.NextSibling()) {
    if (w.ButtonType() == static_cast<int>(BS_DEFPUSHBUTTON) && w.IsVisible()) {
      // A visible but disabled default button still swallows Enter, so IDOK is not sent behind its
      // back.
      if (w.IsEnabled()) OnCommand(w.Id(), BN_CLICKED);
      return true;
    }
  }
  OnCommand(IDOK, BN_CLICKED);
  return true;
}

bool Dialog::OnEscapeKey() {
  OnCommand(IDCANCEL, BN_CLICKED);
  return true;
}

}  // namespace velko::ui
