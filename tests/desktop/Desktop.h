// What a person sees and does, under a real X server: a private Xvfb on a
// free display, the programs on Qt's xcb platform, key presses and clicks
// made by xdotool through the XTEST extension (input events as a keyboard
// and a mouse make them), windows found by their title, each window's own
// pixels grabbed by its id, and the words of a picture read by tesseract.
//
// Every program runs as a child of the test with a time limit, and is
// stopped and reaped when its object goes. Pictures a case keeps go to
// test-output/xvfb/<suite>.<case>/ in the build tree.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace velko::test::desktop {

using WindowId = uint32_t;

// A program run in the background, its standard output and error going to
// the file `log`. SIGTERM, then SIGKILL 3 s later, when the object goes.
class Child {
 public:
  // `env` replaces the environment; `keepFd`, when not -1, is handed to
  // the program under the same number.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& log, int keepFd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  // True while it runs (reaps it once it ended).
  bool Running();
  // Stops it: SIGTERM, SIGKILL after `graceMs`; then it is reaped.
  void Stop(int graceMs = 3000);

 private:
  pid_t pid_ = -1;
};

// What a program run to its end gave: its exit status (-1 when it could
// not start or was killed at its time limit) and its standard output.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              int timeLimitMs);

// This process's environment with `changes` ("NAME=value" replaces NAME,
// "NAME" alone removes it).
std::vector<std::string> Environment(const std::vector<std::string>& changes);

// A private X server: Xvfb on the first free display, 1024x768, 24 bits.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Empty when the server runs; else what went wrong.
  const std::string& Fault() const { return fault_; }
  // ":N".
  const std::string& Display() const { return display_; }
  // The environment for a program on this display: DISPLAY, Qt's xcb
  // platform, and `changes` as for Environment.
  std::vector<std::string> ProgramEnvironment(std::vector<std::string> changes = {}) const;

  // A mapped top-level window whose title is `title`; 0 when none.
  WindowId Find(const std::string& title) const;
  // The same, waiting up to `ms` for one.
  WindowId WaitFor(const std::string& title, int ms) const;
  // True once no mapped window has the title (waits up to `ms`).
  bool WaitUntilGone(const std::string& title, int ms) const;
  // The window's own pixels as the screen shows them; a null image when
  // the window is gone or not mapped.
  QImage Grab(WindowId window) const;

  // Keys pressed one after the other (xdotool's names: "Tab", "Down",
  // "Return", "alt+n"), to the window that has the keyboard, which
  // `window` is given first when not 0. False when xdotool failed.
  bool Keys(WindowId window, const std::vector<std::string>& keys) const;
  // Left clicks at (x, y) of the window's own pixels, `times` of them a
  // fifth of a second apart.
  bool Click(WindowId window, int x, int y, int times = 1) const;

 private:
  bool Xdotool(std::vector<std::string> args) const;

  std::string fault_;
  std::string display_;
  std::optional<Child> server_;
  xcb_connection_t* connection_ = nullptr;
  WindowId root_ = 0;
  uint32_t netName_ = 0, utf8_ = 0;  // atoms of the title
};

// The words tesseract reads in the picture file `png`, each run of blanks
// and line ends as one blank. tesseract reads small screen text unevenly
// (a line missed, a capital read small), so the picture is read four ways
// (as it is and three times as large in grey, each as a page and as sparse
// text), one reading a line: a text is on the picture when a line has it.
std::string ReadText(const std::string& png);

// One word tesseract found, with its box in the picture's pixels.
struct Word {
  std::string text;
  int left = 0, top = 0, right = 0, bottom = 0;
};
// One line of the picture's words, in reading order.
struct Line {
  std::string text;  // its words, one blank between
  std::vector<Word> words;
};
// The lines of `picture`, read three and two times as large (the first
// kept as `png`), the lines of each reading after those of the one before.
std::vector<Line> ReadLines(const QImage& picture, const std::string& png);

// test-output/xvfb/<suite>.<case>/ of the running case, made empty.
std::string OutputFolder();

// A window filmed from its first appearance until it is gone: each
// different picture once (saved as NN.png in `folder` with its words in
// NN.txt), and when each was on the screen.
class Film {
 public:
  // Waits up to `appearMs` for a window titled `title`, then grabs it
  // every `everyMs` until it has been gone for a second, at most
  // `lengthMs` in all. `during` runs once, 1 s after the window appeared.
  Film(const XServer& x, const std::string& title, const std::string& folder, int appearMs,
       int lengthMs, int everyMs = 10, const std::function<void()>& during = nullptr);

  bool Appeared() const { return !shots_.empty(); }
  // Milliseconds from the first to the last grab that showed `text` (part
  // of a picture's words); -1 when none did.
  long Showing(const std::string& text) const;
  // True when the texts read contain each of `texts`, in this order.
  bool ShowedInOrder(const std::vector<std::string>& texts) const;
  // Everything read, picture by picture, for a failure's message.
  std::string Story() const;

 private:
  struct Shot {
    int picture;
    long firstMs, lastMs;
  };
  std::vector<std::string> words_;  // of each picture
  std::vector<Shot> shots_;
};

}  // namespace velko::test::desktop
