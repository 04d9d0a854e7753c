// The small waiting dialog of the web registration (template 243): while the
// browser opens the registration page it shows a waiting text; after the
// wait (15 seconds) it asks whether the web registration worked.
//
// Run it modally. DoModal returns 1 for "Alternative Registration Methods"
// (button 1, or Enter at any time) and 2 for "Web Registration Successful"
// (button 2, or Esc at any time), or -1 when the window cannot be created.
//
// UI thread only.
#pragma once

#include <QFont>

#include "app/AppTemplates.h"
#include "platform/ui/Dialog.h"

namespace velko::app {

class WebWaitDialog : public velko::ui::Dialog {
 public:
  static constexpr int kTimerId = 22;
  static constexpr int kDefaultWaitMs = 15000;

  // No owner; template 243. `waitMs` is the time until the question shows.
  explicit WebWaitDialog(velko::ui::Dialog* parent = nullptr, int templateId = kWebWaitDialogId,
                         int waitMs = kDefaultWaitMs);
  ~WebWaitDialog() override;

  // Starts the wait and gives both texts the larger, semi-bold font.
  bool OnInitDialog() override;
  // The first tick: the waiting text goes, the question and answers come.
  void OnTimer(int id) override;

  // Whether the question is showing yet.
  bool Asking() const { return asking_; }

 private:
  QFont font_;
  int waitMs_;
  bool asking_ = false;
};

}  // namespace velko::app
