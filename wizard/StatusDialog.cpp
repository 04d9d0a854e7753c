#include "wizard/StatusDialog.h"

#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <string>

#include "modem/SerialPort.h"
#include "platform/ui/Ui.h"
#include "resources/Resources.h"

namespace velko::wizard {

using namespace velko::modem;

namespace ui = velko::ui;

namespace {

ui::DialogTemplate MakeTemplate() {
  ui::DialogTemplate t;
  t.id = StatusDialog::kTemplateId;
  t.caption = "Status";
  t.fontName = "MS Sans Serif";
  t.fontPointSize = 10;
  t.cx = 186;
  t.cy = 55;
  t.style = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CAPTION | ui::DS_MODALFRAME;
  const uint32_t child = ui::WS_CHILD | ui::WS_VISIBLE;
  t.controls = {
      {"Button",
       "Cancel",
       ui::IDCANCEL,
       68,
       34,
       50,
       14,
       child | ui::WS_TABSTOP | ui::BS_PUSHBUTTON,
       0,
       {}},
      {"Static",
       "Status",
       StatusDialog::kStatusControl,
       33,
       10,
       140,
       17,
       child | ui::SS_LEFT,
       0,
       {}},
      {"Static", "", StatusDialog::kIconControl, 7, 7, 20, 20, child | ui::SS_ICON, 0, {}},
  };
  return t;
}

// Registers the template during static initialization. Template() builds its object on the first
// call, so this does not depend on initialization order.
const ui::TemplateRegistrar kRegistrar(StatusDialog::Template());

void ErrorBox(const std::string& title, const std::string& text) {
  ui::MessageBox(ui::Window(), text, ui::MB_OK | ui::MB_ICONINFORMATION, title);
}

void LineBox(const std::string& text) {
  ui::MessageBox(text, ui::MB_OK);
}

}  // namespace

void UseWindowMessageBoxes(LineSerialPort& port) {
  port.SetErrorBox(&ErrorBox);
  port.Manager().SetMessageBox(&LineBox);
}

const ui::DialogTemplate& StatusDialog::Template() {
  static const ui::DialogTemplate t = MakeTemplate();
  return t;
}

StatusDialog::StatusDialog(int templateId, ui::Dialog* owner)
    : ui::Dialog(templateId, owner), owner_(owner) {
  // The session waits without listening to the user for seconds at a
  // time; nothing done to the sheet meanwhile may act after the call.
  SetInputModal(true);
}

StatusDialog::~StatusDialog() {
  if (HasWindow()) DestroyWindow();
}

bool StatusDialog::CreateWindow() {
  if (!Create(owner_)) return false;
  // The session waits without pumping from its first status on, so the
  // dialog is on the screen and drawn before anything else happens.
  GetWindow().WaitUntilShown(kShowWaitMs);
  return true;
}

bool StatusDialog::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (QWidget* w = GetWindow().widget()) {
    // Light grey background, as the dialog erases it.
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(192, 192, 192));
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  SetIcon(kIconControl, kIdleIcon);
  return true;
}

StatusTextSink* StatusDialog::CreateStatusSink(int controlId) {
  // Assigning destroys the earlier sink, so pointers handed out for it become invalid.
  sink_ = std::make_unique<StatusTextSink>(GetWindow(), controlId);
  return sink_.get();
}

bool StatusDialog::SetIcon(int controlId, int iconId) {
  ui::Window control = GetDlgItem(controlId);
  if (!control) return false;
  auto bytes = velko::res::Load(QString("icon/%1.ico").arg(iconId));
  QPixmap pixmap;
  if (!bytes || !pixmap.loadFromData(*bytes, "ICO")) return false;
  control.SetPixmap(pixmap);
  control.UpdateWindow();
  shown_[controlId] = iconId;
  return true;
}

int StatusDialog::ShownIcon(int controlId) const {
  auto it = shown_.find(controlId);
  return it == shown_.end() ? 0 : it->second;
}

void StatusDialog::StartAnimation(int controlId, int16_t firstIcon, int16_t lastIcon) {
  animControl_ = static_cast<int16_t>(controlId);
  firstIcon_ = firstIcon;
  lastIcon_ = lastIcon;
  currentIcon_ = firstIcon;
  animating_ = true;
  SetIcon(animControl_, currentIcon_);
  lastStep_ = Seconds();
}

void StatusDialog::StopAnimation(int iconId) {
  animating_ = false;
  // With id 0 the control keeps the icon it last showed.
  if (iconId != 0) SetIcon(animControl_, iconId);
}

void StatusDialog::AnimationTick() {
  if (!animating_) return;
  const long now = Seconds();
  // Whole seconds are compared: after a step at 10.9 s, stored as 10, a tick at 11.9 s does
  // nothing and one at 12.0 s advances the icon.
  if (now <= lastStep_ + 1) return;
  currentIcon_ = static_cast<int16_t>(currentIcon_ + 1);
  // Wraps round: with icons 5 to 7, the step after 7 shows 5.
  if (currentIcon_ > lastIcon_) currentIcon_ = firstIcon_;
  SetIcon(animControl_, currentIcon_);
  lastStep_ = now;
}

void StatusDialog::AnimationTickCallback(void* context) {
  if (context) static_cast<StatusDialog*>(context)->AnimationTick();
}

bool StatusDialog::OnCommand(int id, int code) {
  if (code == ui::BN_CLICKED && id == ui::IDOK) return true;  // no OK: stays open
  return ui::Dialog::OnCommand(id, code);
}

void StatusDialog::SpendQueuedInput() {
  if (!HasWindow()) return;
  ending_ = true;
  ui::ProcessQueuedInput();
}

void StatusDialog::OnCancel() {
  if (ending_) return;
  if (sink_) sink_->WriteText("Cancelled", true);
  if (cancelFlag_) *cancelFlag_ = 1;
}

void StatusDialog::OnOK() {}

bool StatusDialog::OnEnterKey() {
  return true;
}

}  // namespace velko::wizard
