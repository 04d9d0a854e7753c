// Output sinks that write into controls of the window layer: the status
// line of the progress dialog and the multi-line trace edit.
//
// Both hold window handles, not windows: a sink whose window is gone (or
// was never given) writes nothing, which is not an error.
#pragma once

#include "formats/OutputSink.h"
#include "platform/ui/Window.h"

namespace velko::wizard {

// Replaces the text of one control of a dialog with each output.
class StatusTextSink : public velko::formats::OutputSink {
 public:
  // The control `controlId` of `dialog`; either may be missing.
  explicit StatusTextSink(const velko::ui::Window& dialog = {}, int controlId = 0);
  ~StatusTextSink() override;

  // Sets the control's text to empty.
  void Clear() override;
  // Replaces the control's text with the bytes, when the dialog and the
  // control exist, and paints the control at once.
  void Output(const void* bytes, int count) override;

  velko::ui::Window Control() const;

 protected:
  // The spacing after a status: a screen reader asks the dialog what it
  // shows meanwhile, and is answered as it asks; nothing else is pumped.
  void WaitUntil(velko::formats::Clock& clock, int64_t dueMs) override;

 private:
  velko::ui::Window dialog_;
  int controlId_;
};

// Appends each output to a multi-line edit: the caret goes to the end of
// the text (however long), is scrolled into view, and the selection is
// replaced by the bytes. The control is given directly or as a parent
// window and control id; without one (the program's default trace) the
// trace goes nowhere.
class EditLogSink : public velko::formats::OutputSink {
 public:
  EditLogSink();
  ~EditLogSink() override;

  // Sets the control's text to empty when enabled and a control is known.
  void Clear() override;
  void Output(const void* bytes, int count) override;

  // The control `controlId` of `parent` (looked up at each write).
  virtual void SetTarget(const velko::ui::Window& parent, int controlId);
  // The control itself.
  virtual void SetControl(const velko::ui::Window& control);
  // The control written to now; null when none is known.
  virtual velko::ui::Window GetControl() const;

 private:
  velko::ui::Window control_;
  velko::ui::Window parent_;
  int controlId_ = 0;
};

}  // namespace velko::wizard
