// The progress dialog of a modem session (template 2011 "Status"): a status
// line (control 2012) written through a StatusTextSink, an animated icon
// (control 2013) and a Cancel button.
//
// Cancel (the button, Esc or the close box) writes "Cancelled" to the
// status line and sets the cancel flag; the dialog stays open until the
// session destroys it. Enter does nothing. AnimationTick, installed as the
// idle callback of Yield, steps the icon at most every two seconds of its
// clock.
//
// What the user sees: CreateWindow returns once the dialog is on the
// screen and drawn, and every status text and icon is painted the moment
// it is set, since the session may then wait for seconds without pumping
// (the status line's spacing, the pause after a failure). While the dialog
// is up the program's other windows take no input, as under a modal
// dialog; SpendQueuedInput, just before the dialog goes, lets the input
// that arrived while the session did not listen reach its windows while
// they still refuse it, so nothing pressed during the call acts after it.
//
// The session that shows the dialog routes its stream's message boxes ("An
// Error Occurred", "A phone line could not be opened") to the window
// layer's message boxes with UseWindowMessageBoxes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "formats/Clock.h"
#include "platform/ui/Dialog.h"
#include "wizard/WindowSinks.h"

namespace velko::modem {
class LineSerialPort;
}  // namespace velko::modem

namespace velko::wizard {

// Routes the boxes of `port` and of its line manager to velko::ui::MessageBox.
void UseWindowMessageBoxes(velko::modem::LineSerialPort& port);

class StatusDialog : public velko::ui::Dialog {
 public:
  static constexpr int kTemplateId = 2011;
  static constexpr int kStatusControl = 2012;
  static constexpr int kIconControl = 2013;
  static constexpr int kIdleIcon = 2021;
  // How long CreateWindow waits for the display to show the dialog.
  static constexpr int kShowWaitMs = 2000;

  explicit StatusDialog(int templateId = kTemplateId, velko::ui::Dialog* owner = nullptr);
  ~StatusDialog() override;

  // The dialog template 2011.
  static const velko::ui::DialogTemplate& Template();

  // Makes the modeless window and waits (kShowWaitMs at most) until the
  // display shows it, drawn. False when it cannot be created.
  bool CreateWindow();
  // The session is over: the input queued meanwhile is spent, a Cancel
  // among it doing nothing, while the other windows still refuse input.
  void SpendQueuedInput();
  void SetCancelFlag(std::atomic<int>* flag) { cancelFlag_ = flag; }
  // A sink on control `controlId` of this dialog, owned by the dialog;
  // replaces an earlier one.
  StatusTextSink* CreateStatusSink(int controlId);
  StatusTextSink* StatusSink() const { return sink_.get(); }

  // Shows icon resource `iconId` ("icon/<id>.ico") in the control. False
  // when the control or the icon is missing.
  using velko::ui::Dialog::SetIcon;
  bool SetIcon(int controlId, int iconId);
  void StartAnimation(int controlId, int16_t firstIcon, int16_t lastIcon);
  // Stops animating; a non-zero icon id is shown in the animation control.
  void StopAnimation(int iconId);
  void AnimationTick();
  // The idle callback form of AnimationTick (context: the dialog).
  static void AnimationTickCallback(void* context);

  // The icon id last shown in a control (0 when none).
  int ShownIcon(int controlId) const;
  bool Animating() const { return animating_; }
  // The clock of the animation; nullptr gives the real clock.
  void SetClock(velko::formats::Clock* clock) {
    clock_ = clock ? clock : &velko::formats::Clock::Real();
  }

  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  void OnCancel() override;
  void OnOK() override;
  bool OnEnterKey() override;

 private:
  velko::ui::Dialog* owner_;
  std::unique_ptr<StatusTextSink> sink_;
  long Seconds() const { return static_cast<long>(clock_->NowMs() / 1000); }

  std::atomic<int>* cancelFlag_ = nullptr;
  bool ending_ = false;
  bool animating_ = false;
  int16_t animControl_ = 0, firstIcon_ = 0, lastIcon_ = 0, currentIcon_ = 0;
  long lastStep_ = 0;
  velko::formats::Clock* clock_ = &velko::formats::Clock::Real();
  std::map<int, int> shown_;
};

}  // namespace velko::wizard
