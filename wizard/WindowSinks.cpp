#include "wizard/WindowSinks.h"

#include <algorithm>
#include <string>

#include "platform/ui/Ui.h"

namespace velko::wizard {

StatusTextSink::StatusTextSink(const velko::ui::Window& dialog, int controlId)
    : dialog_(dialog), controlId_(controlId) {}

StatusTextSink::~StatusTextSink() = default;

velko::ui::Window StatusTextSink::Control() const {
  if (!dialog_ || controlId_ == 0) return velko::ui::Window();
  return dialog_.GetDlgItem(controlId_);
}

void StatusTextSink::Clear() {
  velko::ui::Window control = Control();
  if (control) control.SetText(std::string());
}

void StatusTextSink::Output(const void* bytes, int count) {
  velko::ui::Window control = Control();
  if (!control) return;
  if (bytes == nullptr || count <= 0) {
    control.SetText(std::string());
  } else {
    control.SetText(std::string(static_cast<const char*>(bytes), static_cast<size_t>(count)));
  }
  // The session may wait without pumping right after a status (the
  // spacing before the next one, the pause after a failure): the text is
  // painted now, not at the next pump.
  control.UpdateWindow();
}

void StatusTextSink::WaitUntil(velko::formats::Clock& clock, int64_t dueMs) {
  for (int64_t now = clock.NowMs(); now < dueMs; now = clock.NowMs()) {
    // A clock that never blocks (a test's) passes the wait in one step:
    // nobody can ask meanwhile.
    const bool blocks = clock.BlockingWaitMs(dueMs) > 0;
    clock.SleepUntilMs(blocks ? std::min(dueMs, now + 20) : dueMs);
    velko::ui::AnswerScreenReader();
  }
}

EditLogSink::EditLogSink() = default;

EditLogSink::~EditLogSink() = default;

void EditLogSink::SetTarget(const velko::ui::Window& parent, int controlId) {
  parent_ = parent;
  controlId_ = controlId;
  // GetControl prefers a direct handle, so an old one must be cleared for the new target to take
  // effect.
  control_ = velko::ui::Window();
}

void EditLogSink::SetControl(const velko::ui::Window& control) {
  control_ = control;
  parent_ = velko::ui::Window();
  controlId_ = 0;
}

velko::ui::Window EditLogSink::GetControl() const {
  if (control_) return control_;
  if (parent_ && controlId_ != 0) return parent_.GetDlgItem(controlId_);
  return velko::ui::Window();
}

void EditLogSink::Clear() {
  if (!Enabled()) return;
  velko::ui::Window control = GetControl();
  if (control) control.SetText(std::string());
}

void EditLogSink::Output(const void* bytes, int count) {
  if (!Enabled() || bytes == nullptr || count <= 0) return;
  velko::ui::Window control = GetControl();
  if (!control) return;
  // The caret goes to the end. (Selecting 32000 to 32000 meant the end in
  // edits of at most 32000 characters; ours hold more.)
  const int end = control.TextLength();
  // An empty selection at the end makes the replacement insert there, so earlier text is kept.
  control.SetSel(end, end);
  control.ReplaceSel(std::string(static_cast<const char*>(bytes), static_cast<size_t>(count)));
}

}  // namespace velko::wizard
