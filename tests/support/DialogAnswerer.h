// Answers the modal dialogs of a test as a user would: while it lives it
// watches for visible dialogs of the window layer and, for each one in the
// order expected, records what the user sees and presses a button (or
// Escape). Dialogs that appear beyond the script are answered with Escape
// and counted as unexpected, so a fault never hangs a test.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/Window.h"

namespace velko::test {

struct Answer {
  int templateId;
  int button;  // control id to click; 0 presses Escape
  // Looks at the dialog before it is answered (optional).
  std::function<void(ui::Dialog&)> inspect = {};
};

class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::vector<Answer> script) : script_(script.begin(), script.end()) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  // Template ids of the dialogs answered, in order.
  std::vector<int> seen;
  // Dialogs beyond the script or of another template than expected.
  int unexpected = 0;
  bool Done() const { return script_.empty(); }

 private:
  void Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      ui::Dialog* dialog = ui::Dialog::FromWindow(ui::Window::FromWidget(w));
      if (dialog == nullptr || dialog->Result() != -1) continue;
      seen.push_back(dialog->TemplateId());
      if (script_.empty() || script_.front().templateId != dialog->TemplateId()) {
        ++unexpected;
        QTest::keyClick(w, Qt::Key_Escape);
        return;
      }
      Answer a = script_.front();
      script_.pop_front();
      if (a.inspect) a.inspect(*dialog);
      if (a.button == 0) {
        QTest::keyClick(w, Qt::Key_Escape);
      } else {
        dialog->GetDlgItem(a.button).Click();
      }
      return;  // one dialog per tick
    }
  }

  std::deque<Answer> script_;
  QTimer timer_;
};

}  // namespace velko::test
