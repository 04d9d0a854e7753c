// The status line and trace edit sinks writing into real controls.
#include <string>

#include "platform/ui/Dialog.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/UiFixture.h"
#include "wizard/WindowSinks.h"

using namespace velko::wizard;

using namespace velko::ui;

namespace {

// Both tests put a sink on child controls of a real dialog built from this template and read back
// the text that arrived. The status test runs on a fake clock, so the spacing between two messages
// is checked without waiting for it. The trace test aims the sink at the edit in two ways and
// repeats the same steps for each. A control can be looked up only between Create and
// DestroyWindow.
DialogTemplate StatusTemplate() {
  DialogTemplate t;
  t.id = 960;
  t.cx = 186;
  t.cy = 80;
  t.controls = {
      ChildControl("Static", "Status", 2012, 33, 10, 140, 17),
      ChildControl("Edit", "", 2100, 5, 30, 170, 40,
                   WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_READONLY),
  };
  return t;
}

}  // namespace

class WindowSinksTest : public UiTest {};

TEST_F(WindowSinksTest, StatusLineShowsTheLatestMessage) {
  Dialog dialog(StatusTemplate());
  ASSERT_TRUE(dialog.Create());
  velko::test::FakeClock clock;
  clock.Advance(1000);
  StatusTextSink status(dialog.GetWindow(), 2012);
  status.SetClock(&clock);
  status.SetOverwrite(true);
  status.SetSpacing(17);
  status.WriteText("Dialing", true);
  EXPECT_EQ(dialog.GetDlgItem(2012).Text(), "Dialing");
  clock.Advance(500);
  status.WriteText("Connected", true);
  EXPECT_EQ(dialog.GetDlgItem(2012).Text(), "Connected") << "no line end with overwrite";
  // The second text comes 500 ms after the first, so the sink has to spend the other 1200 ms on
  // the clock: a spacing of 17 means 1.7 s.
  EXPECT_EQ(clock.NowMs(), 1000 + 1700) << "shown 1.7 s after the previous one";
  status.Clear();
  EXPECT_EQ(dialog.GetDlgItem(2012).Text(), "");

  // The dialog has no control 4711 and noDialog has no window; both writes must pass without
  // effect.
  StatusTextSink wrongId(dialog.GetWindow(), 4711), noDialog;
  wrongId.WriteText("lost", false);
  noDialog.WriteText("lost", false);
  EXPECT_FALSE(wrongId.Control());
  dialog.DestroyWindow();
  status.WriteText("after the dialog", true);  // the window is gone: nothing happens
  status.SetClock(nullptr);
}

TEST_F(WindowSinksTest, TraceEditAppendsLines) {
  Dialog dialog(StatusTemplate());
  ASSERT_TRUE(dialog.Create());
  Window log = dialog.GetDlgItem(2100);
  struct Target {
    const char* name;
    std::function<void(EditLogSink&)> aim;
  } targets[] = {
      {"control", [&](EditLogSink& s) { s.SetControl(log); }},
      {"parent and id", [&](EditLogSink& s) { s.SetTarget(dialog.GetWindow(), 2100); }},
  };
  for (const Target& t : targets) {
    // Both targets write into the same edit, so each round starts with it empty.
    log.SetText("");
    EditLogSink trace;
    t.aim(trace);
    EXPECT_EQ(trace.GetControl(), log) << t.name;
    trace.WriteText("Sent 3", true);
    trace.WriteNumber(42);
    trace.WriteChar('!');
    log.SetSel(0, 0);  // the caret moves to the end before each write
    trace.WriteText("end", false);
    // WriteNumber ends its line by itself, while WriteChar and WriteText with false do not, so
    // "end" directly follows the '!'.
    EXPECT_EQ(log.Text(), "Sent 3\r\n42\r\n!end") << t.name;
    trace.SetEnabled(false);
    trace.WriteText("hidden", true);
    trace.Clear();
    EXPECT_EQ(log.Text(), "Sent 3\r\n42\r\n!end") << t.name << ": disabled does nothing";
    trace.SetEnabled(true);
    trace.Clear();
    EXPECT_EQ(log.Text(), "") << t.name;
  }
  // A long trace keeps growing at its end.
  EditLogSink trace;
  trace.SetControl(log);
  log.SetText(std::string(40000, 'x'));
  trace.WriteText("last", false);
  // 40000 characters plus the four of "last": nothing was cut off.
  EXPECT_EQ(log.TextLength(), 40004);
  EXPECT_EQ(log.Text().substr(40000), "last");

  EditLogSink unattached;
  unattached.WriteText("nowhere", true);
  EXPECT_FALSE(unattached.GetControl());
  dialog.DestroyWindow();
}
