/*
 * A repeating timer calls Poll, which picks at most one waiting dialog per tick and hands it with
 * a step to Run. Run notes the step at once but queues its act for the event loop, and busy_ holds
 * further polls back until that act begins. Standing handlers are tried before the ordered steps.
 * The scripted constructor turns its answers into such steps, sets strict_ and starts the timer
 * itself.
 */
#include "tests/support/DialogAnswerer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "platform/ui/Window.h"

namespace velko::test {

namespace {

constexpr int kPollMs = 5;
constexpr int kStepLimit = 2000;  // polls: 10 seconds

// The shown dialogs of the layer that wait for an answer.
std::vector<ui::Dialog*> WaitingDialogs() {
  std::vector<ui::Dialog*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    ui::Dialog* d = ui::Dialog::FromWindow(ui::Window::FromWidget(w));
    // A Result of -1 marks a dialog not yet ended; without this test one that is answered but
    // still visible could be picked twice.
    if (d != nullptr && d->Result() == -1) out.push_back(d);
  }
  return out;
}

}  // namespace

DialogAnswerer::DialogAnswerer() {
  timer_.setInterval(kPollMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
}

DialogAnswerer::DialogAnswerer(std::vector<Answer> script) : DialogAnswerer() {
  strict_ = true;
  for (Answer& a : script) {
    // The answer is captured by value because the script vector is gone once the constructor
    // returns.
    When("dialog " + std::to_string(a.templateId), WithTemplate(a.templateId), [a](ui::Dialog& d) {
      if (a.inspect) a.inspect(d);
      Press(a.button)(d);
    });
  }
  Start();
}

DialogAnswerer::~DialogAnswerer() = default;

DialogAnswerer& DialogAnswerer::When(std::string name, Match match, Act act) {
  steps_.push_back({std::move(name), std::move(match), std::move(act)});
  return *this;
}

DialogAnswerer& DialogAnswerer::Whenever(std::string name, Match match, Act act) {
  standing_.push_back({std::move(name), std::move(match), std::move(act)});
  return *this;
}

void DialogAnswerer::Start() {
  timer_.start();
}

int DialogAnswerer::Ran(const std::string& name) const {
  return static_cast<int>(std::count(ran.begin(), ran.end(), name));
}

DialogAnswerer::Match DialogAnswerer::WithTemplate(int templateId) {
  return [templateId](ui::Dialog& d) { return d.TemplateId() == templateId; };
}

DialogAnswerer::Act DialogAnswerer::Press(int button) {
  return [button](ui::Dialog& d) {
    if (button == 0) {
      QTest::keyClick(d.GetWindow().widget(), Qt::Key_Escape);
    } else {
      d.GetDlgItem(button).Click();
    }
  };
}

ui::Dialog* DialogAnswerer::FindShown(const Match& match) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    ui::Dialog* d = ui::Dialog::FromWindow(ui::Window::FromWidget(w));
    if (d != nullptr && match(*d)) return d;
  }
  return nullptr;
}

ui::Dialog* DialogAnswerer::FindWaiting(const Match& match) {
  for (ui::Dialog* d : WaitingDialogs()) {
    if (match(*d)) return d;
  }
  return nullptr;
}

void DialogAnswerer::Run(const Step& step, ui::Dialog* dialog) {
  ran.push_back(step.name);
  seen.push_back(dialog->TemplateId());
  // Held until the queued act starts, so the next tick cannot pick the same dialog again.
  busy_ = true;
  QPointer<QWidget> alive = dialog->GetWindow().widget();
  Act act = step.act;
  // The answerer's timer is the context: a pending act dies with the answerer.
  QTimer::singleShot(0, &timer_, [this, act, dialog, alive] {
    // Cleared before the act, not after: an act that opens another modal dialog returns only when
    // that one closes, and polling must go on to answer it. The QPointer is null if the dialog's
    // widget was destroyed in the meantime, and the act is then dropped.
    busy_ = false;
    if (alive) act(*dialog);
  });
}

void DialogAnswerer::Poll() {
  if (busy_) return;
  for (const Step& step : standing_) {
    if (ui::Dialog* d = FindWaiting(step.match)) return Run(step, d);
  }
  if (strict_) {
    // The dialog waiting for an answer is the script's next, or one the
    // script does not expect. One dialog per tick.
    std::vector<ui::Dialog*> waiting = WaitingDialogs();
    if (!waiting.empty()) {
      ui::Dialog* d = waiting.front();
      if (!steps_.empty() && steps_.front().match(*d)) {
        TakeStep(d);
      } else {
        seen.push_back(d->TemplateId());
        ++unexpected;
        QTest::keyClick(d->GetWindow().widget(), Qt::Key_Escape);
      }
      return;
    }
  }
  if (steps_.empty()) return;
  // Only ticks that find nothing to run or escape get this far, so the 2001st such tick since the
  // last step fails the test. Steps stay queued, which keeps Done() false.
  if (++waited_ > kStepLimit) {
    ADD_FAILURE() << "step never came: " << steps_.front().name;
    timer_.stop();
    for (ui::Dialog* d : WaitingDialogs()) d->EndDialog(ui::IDCANCEL);
    return;
  }
  if (strict_) return;
  if (ui::Dialog* d = FindWaiting(steps_.front().match)) TakeStep(d);
}

void DialogAnswerer::TakeStep(ui::Dialog* dialog) {
  // Each step gets the full wait for itself.
  waited_ = 0;
  // Copied before the pop, which destroys the queued element that Run would otherwise refer to.
  const Step step = steps_.front();
  steps_.pop_front();
  Run(step, dialog);
}

}  // namespace velko::test
