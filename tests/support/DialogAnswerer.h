// Answers the modal dialogs of a test as a user would. While it watches it
// polls the visible dialogs of the window layer every 5 ms; each step waits
// until its dialog shows, then acts on it (after the poll returns, so an
// act may run a modal loop of its own). Standing handlers act on every
// dialog they match, in any order. A step that has not come after 10
// seconds fails the test and closes whatever is open, so no test hangs.
//
// Two ways to use it:
//  - a script of Answers (template, button, an optional look first),
//    watched at once; a dialog beyond the script or of another template
//    than the next is answered with Escape and counted as unexpected;
//  - When/Whenever with a match and an act, then Start; dialogs that no
//    step or handler matches are left alone (the sheet under its cancel
//    choices, the intro dialog under the sheet).
// Message boxes are answered by the window layer's ScopedMessageBoxHook.
#pragma once

#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

namespace velko::test {

struct Answer {
  int templateId;
  int button;  // control id to click; 0 presses Escape
  // Looks at the dialog before it is answered (optional).
  std::function<void(ui::Dialog&)> inspect = {};
};

class DialogAnswerer {
 public:
  using Match = std::function<bool(ui::Dialog&)>;
  using Act = std::function<void(ui::Dialog&)>;

  explicit DialogAnswerer(std::vector<Answer> script);
  DialogAnswerer();
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  DialogAnswerer& When(std::string name, Match match, Act act);
  DialogAnswerer& Whenever(std::string name, Match match, Act act);
  void Start();

  // Every step has run.
  bool Done() const { return steps_.empty(); }
  // How often the step or handler `name` ran.
  int Ran(const std::string& name) const;

  static Match WithTemplate(int templateId);
  // Clicks control `button`; 0 presses Escape.
  static Act Press(int button);
  // The shown dialog of the layer that `match` accepts, or nullptr.
  static ui::Dialog* FindShown(const Match& match);
  // The same among the shown dialogs still waiting for their answer (the
  // ones steps and handlers act on).
  static ui::Dialog* FindWaiting(const Match& match);

  // Template ids of the dialogs acted on (or escaped), in order.
  std::vector<int> seen;
  // Names of the steps and handlers that ran, in order.
  std::vector<std::string> ran;
  // Dialogs of a script beyond it or out of its order.
  int unexpected = 0;

 private:
  struct Step {
    std::string name;
    Match match;
    Act act;
  };
  void Poll();
  void TakeStep(ui::Dialog* dialog);
  void Run(const Step& step, ui::Dialog* dialog);

  std::deque<Step> steps_;
  std::vector<Step> standing_;
  bool strict_ = false;
  bool busy_ = false;
  int waited_ = 0;
  QTimer timer_;
};

}  // namespace velko::test
