// The window layer driven as a user would: real widgets on the offscreen
// platform, keys and mouse clicks through QTest.
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/Window.h"
#include "tests/support/HomeTest.h"
#include "tests/support/UiFixture.h"

using namespace velko::ui;

namespace {

// Drives dialogs, controls, message boxes and file dialogs through real Qt widgets and checks the
// Windows-style state and notifications that come back. Most tests build a Recorder from
// SampleTemplate, create it without a modal loop, send input to a control's widget and then read
// the control's state or the recorded commands. Modal calls block, so WhenModal queues the step
// that acts on the dialog before the call is made. Tests with a modeless dialog destroy its window
// before they end, some from the dialog's own handlers.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// Position and size are in dialog units, not pixels; the layer converts them when the window is
// made. Kinds without entries leave `items` empty.
ControlTemplate Ctl(std::string cls, std::string text, int id, int x, int y, int cx, int cy,
                    uint32_t style, std::vector<std::string> items = {}) {
  ControlTemplate c;
  c.className = std::move(cls);
  c.text = std::move(text);
  c.id = id;
  c.x = x;
  c.y = y;
  c.cx = cx;
  c.cy = cy;
  c.style = style;
  c.items = std::move(items);
  return c;
}

// Template 900: one of each control kind, with two radio runs.
DialogTemplate SampleTemplate() {
  DialogTemplate t;
  t.id = 900;
  t.caption = "Sample";
  t.cx = 200;
  t.cy = 120;
  // `|=` keeps the template's default style. The title bar test depends on that: it expects a
  // caption here although this function sets no WS_CAPTION itself.
  t.style |= WS_SYSMENU | WS_VISIBLE;
  // The order matters, since it becomes the z-order that the sibling walk checks. It also forms
  // the radio runs: a WS_GROUP control starts a run that lasts until the next WS_GROUP, giving
  // 1101 to 1103 and 1104 to 1105, with the check box 1200 closing the second.
  t.controls = {
      Ctl("Edit", "", 1000, 10, 10, 80, 12, kChild | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP),
      Ctl("Button", "A", 1101, 10, 30, 40, 10, kChild | BS_AUTORADIOBUTTON | WS_GROUP),
      Ctl("Button", "B", 1102, 55, 30, 40, 10, kChild | BS_AUTORADIOBUTTON),
      Ctl("Button", "C", 1103, 100, 30, 40, 10, kChild | BS_AUTORADIOBUTTON),
      Ctl("Button", "D", 1104, 10, 45, 40, 10, kChild | BS_AUTORADIOBUTTON | WS_GROUP),
      Ctl("Button", "E", 1105, 55, 45, 40, 10, kChild | BS_AUTORADIOBUTTON),
      Ctl("Button", "Check", 1200, 10, 60, 50, 10, kChild | BS_AUTOCHECKBOX | WS_GROUP),
      Ctl("Button", "Manual", 1201, 70, 60, 50, 10, kChild | BS_CHECKBOX),
      Ctl("ComboBox", "", 1300, 10, 75, 80, 60, kChild | CBS_DROPDOWNLIST | WS_TABSTOP,
          {"Retail", "Catalog", "Other"}),
      Ctl("Static", "&Label", IDC_STATIC, 100, 75, 60, 8, kChild),
      Ctl("Button", "Frame", 1400, 5, 25, 150, 35, kChild | BS_GROUPBOX),
      Ctl("ListBox", "", 1500, 100, 90, 60, 20, kChild | WS_BORDER | LBS_SORT),
      Ctl("Button", "OK", IDOK, 100, 100, 40, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP),
      Ctl("Button", "Cancel", IDCANCEL, 150, 100, 40, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP),
  };
  return t;
}

// Records what the layer tells the dialog.
class Recorder : public Dialog {
 public:
  explicit Recorder(const DialogTemplate& t) : Dialog(t) {}
  struct Command {
    int id, code;
    // The defaulted comparison lets a test compare the whole command list with an expected vector
    // in one check.
    bool operator==(const Command&) const = default;
  };
  // Grows through the whole test in order of arrival. A test that needs an exact list clears it
  // first.
  std::vector<Command> commands;
  int timerTicks = 0;
  int inits = 0;
  std::function<void()> onInit;
  bool OnInitDialog() override {
    ++inits;
    Dialog::OnInitDialog();
    if (onInit) onInit();
    return true;
  }
  // The command is logged before the base class handles it, so one that ends or destroys the
  // dialog is still recorded. Passing it on keeps the default OK and Cancel handling at work.
  bool OnCommand(int id, int code) override {
    commands.push_back({id, code});
    return Dialog::OnCommand(id, code);
  }
  void OnTimer(int id) override {
    // Ticks of other timer ids are ignored, so a test has to start its timer with id 7 to be
    // counted.
    if (id == 7) ++timerTicks;
  }
  // Tells whether a command arrived at least once, not how often or when. A negative check is
  // therefore meaningful only before any input that would send the same pair.
  bool Saw(int id, int code) const {
    for (const Command& c : commands) {
      if (c.id == id && c.code == code) return true;
    }
    return false;
  }
};

// Runs `step` once the modal loop of the dialog has started.
void WhenModal(std::function<void()> step) {
  // A zero timer fires when an event loop next runs. Queued just before a blocking modal call, it
  // runs inside that call's own loop, while the caller's locals that `step` refers to are still
  // alive.
  QTimer::singleShot(0, std::move(step));
}

}  // namespace

TEST_F(UiTest, DialogUnitsConvertWithWindowsRounding) {
  // The regular 8 point font gives the 6 by 13 base units on which the pixel numbers in this file
  // rest.
  const BaseUnits units = BaseUnitsOf(DialogFont("MS Sans Serif", 8, false));
  EXPECT_EQ(units.x, 6);
  EXPECT_EQ(units.y, 13);
  struct Row {
    const char* name;
    int x, y, cx, cy;
    Rect pixels;
  } rows[] = {
      {"side picture", 1, 16, 79, 158, {2, 26, 2 + 119, 26 + 257}},
      {"page", 0, 0, 370, 180, {0, 0, 555, 293}},
      {"edit", 136, 24, 84, 12, {204, 39, 204 + 126, 39 + 20}},
      {"zero", 0, 0, 0, 0, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    // Horizontal units are multiplied by 6/4 and vertical ones by 13/8, halves rounding up.
    // Position and size are rounded separately and then added: for the side picture x is 1.5, so
    // 2, and the width 118.5, so 119, which puts the right edge at 121. Converting the edge 1 + 79
    // directly would give 120.
    EXPECT_EQ(DluToPixels(units, r.x, r.y, r.cx, r.cy), r.pixels) << r.name;
  }
  // Halves round away from zero on both sides: 1.5 becomes 2 and -1.5 becomes -2. A zero divisor
  // yields -1 instead of a division fault.
  EXPECT_EQ(MulDiv(3, 1, 2), 2);
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(MulDiv(5, 3, 0), -1);
}

TEST_F(UiTest, TemplateControlsAnswerClassIdStyleAndZOrder) {
  Recorder dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  Window w = dialog.GetWindow();
  // This is the class name Windows itself gives to dialog boxes.
  EXPECT_EQ(w.ClassName(), "#32770");
  EXPECT_EQ(dialog.GetWindowText(), "Sample");
  // 200 by 120 dialog units come to 200 * 6 / 4 = 300 and 120 * 13 / 8 = 195 pixels. The size
  // describes the client area, without the frame.
  EXPECT_EQ(w.ClientRect(), (Rect{0, 0, 300, 195}));

  struct Expect {
    int id;
    const char* cls;
    int buttonType;
  };
  // The same order as the template. The button type is the number of the BS_ style, for example 9
  // for BS_AUTORADIOBUTTON, and -1 for a control that is not a button.
  const std::vector<Expect> order = {
      {1000, "Edit", -1},         {1101, "Button", 9},     {1102, "Button", 9},
      {1103, "Button", 9},        {1104, "Button", 9},     {1105, "Button", 9},
      {1200, "Button", 3},        {1201, "Button", 2},     {1300, "ComboBox", -1},
      {IDC_STATIC, "Static", -1}, {1400, "Button", 7},     {1500, "ListBox", -1},
      {IDOK, "Button", 1},        {IDCANCEL, "Button", 0},
  };
  size_t i = 0;
  for (Window c = w.FirstChild(); c; c = c.NextSibling(), ++i) {
    // An assertion rather than an expectation, because a surplus child would otherwise index past
    // the end of `order`.
    ASSERT_LT(i, order.size());
    EXPECT_EQ(c.Id(), order[i].id) << i;
    EXPECT_EQ(c.ClassName(), order[i].cls) << order[i].id;
    EXPECT_EQ(c.ButtonType(), order[i].buttonType) << order[i].id;
    EXPECT_EQ(c.Parent(), w);
  }
  // Catches the opposite case, a child list that ends too early.
  EXPECT_EQ(i, order.size());

  Window edit = dialog.GetDlgItem(1000);
  // In pixels this is left 15, top 16 (16.25 rounded), width 120 and height 20 (19.5 rounded).
  EXPECT_EQ(edit.GetRect(), dialog.MapDialogRect(10, 10, 80, 12));
  EXPECT_TRUE(edit.Style() & WS_VISIBLE);
  EXPECT_TRUE(dialog.GetDlgItem(1101).Style() & WS_GROUP);
  // Style bits follow the live state rather than the template: hiding clears WS_VISIBLE, and
  // disabling sets WS_DISABLED.
  edit.Hide();
  EXPECT_FALSE(edit.Style() & WS_VISIBLE);
  EXPECT_FALSE(edit.IsVisible());
  dialog.GetDlgItem(1200).Enable(false);
  EXPECT_TRUE(dialog.GetDlgItem(1200).Style() & WS_DISABLED);
  // Statics keep their raw text; the & only marks a mnemonic on screen.
  EXPECT_EQ(dialog.GetDlgItem(IDC_STATIC).Text(), "&Label");
  EXPECT_EQ(dialog.GetDlgItem(1300).GetCount(), 3);
  // An id that no control has gives a null handle, which tests false.
  EXPECT_FALSE(dialog.GetDlgItem(4242));
  EXPECT_TRUE(dialog.DestroyWindow());
  EXPECT_FALSE(edit) << "a handle turns null with its window";
}

TEST_F(UiTest, AutoRadioButtonsGroupByGroupRuns) {
  Recorder dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  Window a = dialog.GetDlgItem(1101), b = dialog.GetDlgItem(1102), c = dialog.GetDlgItem(1103);
  Window d = dialog.GetDlgItem(1104), e = dialog.GetDlgItem(1105);
  // Handles compare equal when they refer to the same window, so the ends of a run can be checked
  // directly.
  EXPECT_EQ(b.GroupFirst(), a);
  EXPECT_EQ(b.GroupLast(), c);
  EXPECT_EQ(e.GroupFirst(), d);

  // One button is checked in each run, so that the click on B can show both effects: A is cleared
  // and D stays.
  a.SetCheck(BST_CHECKED);
  d.SetCheck(BST_CHECKED);
  QTest::mouseClick(b.widget(), Qt::LeftButton);
  EXPECT_EQ(a.Check(), BST_UNCHECKED);
  EXPECT_EQ(b.Check(), BST_CHECKED);
  EXPECT_EQ(c.Check(), BST_UNCHECKED);
  EXPECT_EQ(d.Check(), BST_CHECKED) << "another run is untouched";
  QTest::mouseClick(b.widget(), Qt::LeftButton);
  EXPECT_EQ(b.Check(), BST_CHECKED) << "clicking a checked radio keeps it";
  EXPECT_TRUE(dialog.Saw(1102, BN_CLICKED));
  // Arrow keys walk the run and wrap: B -> C -> A.
  QTest::keyClick(b.widget(), Qt::Key_Down);
  EXPECT_EQ(c.Check(), BST_CHECKED);
  EXPECT_TRUE(c.HasFocus());
  // C is the last of its run, so the key wraps to A. D comes next in z-order but belongs to
  // another run and keeps its own check.
  QTest::keyClick(c.widget(), Qt::Key_Right);
  EXPECT_EQ(a.Check(), BST_CHECKED);
  EXPECT_EQ(c.Check(), BST_UNCHECKED);
  EXPECT_EQ(d.Check(), BST_CHECKED);

  // An auto check box toggles; a plain one only reports the click.
  Window autoBox = dialog.GetDlgItem(1200), manual = dialog.GetDlgItem(1201);
  QTest::mouseClick(autoBox.widget(), Qt::LeftButton);
  QTest::mouseClick(manual.widget(), Qt::LeftButton);
  EXPECT_EQ(autoBox.Check(), BST_CHECKED);
  EXPECT_EQ(manual.Check(), BST_UNCHECKED);
  EXPECT_TRUE(dialog.Saw(1201, BN_CLICKED));
  dialog.DestroyWindow();
}

TEST_F(UiTest, ControlsNotifyTheirDialog) {
  Recorder dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  Window edit = dialog.GetDlgItem(1000);
  Window combo = dialog.GetDlgItem(1300);
  QTest::keyClicks(edit.widget(), "ab");
  EXPECT_EQ(edit.Text(), "ab");
  EXPECT_TRUE(dialog.Saw(1000, EN_CHANGE));

  // Gives the Down key a known start, entry 0, so that it lands on 1. The check that nothing was
  // reported has to come before that key, which does send the notification.
  combo.SetCurSel(0);
  EXPECT_FALSE(dialog.Saw(1300, CBN_SELCHANGE)) << "the program's selection is not reported";
  QTest::keyClick(combo.widget(), Qt::Key_Down);
  EXPECT_EQ(combo.GetCurSel(), 1);
  EXPECT_EQ(combo.Text(), "Catalog");
  EXPECT_TRUE(dialog.Saw(1300, CBN_SELCHANGE));

  // Emptied so that the exact comparison below sees just the two Click calls. The first adds one
  // command and the second, on a disabled button, adds none.
  dialog.commands.clear();
  dialog.GetDlgItem(1201).Click();
  dialog.GetDlgItem(1201).Enable(false);
  dialog.GetDlgItem(1201).Click();
  EXPECT_EQ(dialog.commands, (std::vector<Recorder::Command>{{1201, BN_CLICKED}}));
  dialog.DestroyWindow();
}

TEST_F(UiTest, ComboAndListEntries) {
  Recorder dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  Window combo = dialog.GetDlgItem(1300);
  // A filled combo box starts without a selection.
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  struct Find {
    int start;
    const char* text;
    bool exact;
    int found;
  } finds[] = {
      {-1, "catalog", true, 1}, {-1, "Cat", true, CB_ERR}, {-1, "Cat", false, 1},
      {1, "retail", true, 0},   {-1, "", false, 0},        {-1, "nothing", false, CB_ERR},
  };
  for (const Find& f : finds) {
    const int got =
        f.exact ? combo.FindStringExact(f.start, f.text) : combo.FindString(f.start, f.text);
    EXPECT_EQ(got, f.found) << f.text << " from " << f.start;
  }
  // Index 5 is out of range for three entries, so the call fails and nothing becomes selected.
  EXPECT_EQ(combo.SetCurSel(5), CB_ERR);
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  // Finds by prefix, ignoring case, and selects the match as well.
  EXPECT_EQ(combo.SelectString(-1, "oth"), 2);
  EXPECT_EQ(combo.Text(), "Other");
  // A bad index reads as empty text rather than failing.
  EXPECT_EQ(combo.GetLBText(9), "");
  // The new entry pushes "Other" from 2 to 3.
  EXPECT_EQ(combo.InsertString(0, "First"), 0);
  EXPECT_EQ(combo.GetCurSel(), 3) << "the selection follows its entry";
  combo.ResetContent();
  EXPECT_EQ(combo.GetCount(), 0);

  Window list = dialog.GetDlgItem(1500);
  // LBS_SORT places the entries by their text, not in the order they are added. Adding does not
  // select anything.
  for (const char* s : {"pear", "Apple", "fig"}) list.AddString(s);
  EXPECT_EQ(list.GetLBText(0), "Apple");
  EXPECT_EQ(list.GetLBText(1), "fig");
  EXPECT_EQ(list.GetLBText(2), "pear");
  EXPECT_EQ(list.GetCurSel(), LB_ERR);
  EXPECT_EQ(list.SetCurSel(2), 2);
  EXPECT_EQ(list.Text(), "pear");
  dialog.DestroyWindow();
}

TEST_F(UiTest, EditsSelectReplaceAndFilterTypedCharacters) {
  DialogTemplate t = SampleTemplate();
  t.controls.push_back(
      Ctl("Edit", "", 1600, 10, 100, 80, 40, kChild | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL));
  Recorder dialog(t);
  ASSERT_TRUE(dialog.Create());
  Window log = dialog.GetDlgItem(1600);
  for (const char* line : {"one\r\n", "two\r\n"}) {
    // A position past the end is cut back to the end, so the replacement that follows appends.
    // That is how a log grows line by line.
    log.SetSel(32000, 32000);
    log.ReplaceSel(line);
  }
  EXPECT_EQ(log.Text(), "one\r\ntwo\r\n");
  // Positions count a line end as two characters, "\r\n". The first line takes 0 to 4, so 5 to 8
  // covers exactly "two"; counting line ends as one character would start inside the word.
  log.SetSel(5, 8);
  EXPECT_EQ(log.GetSel(), (std::pair<int, int>{5, 8}));
  log.ReplaceSel("2");
  EXPECT_EQ(log.Text(), "one\r\n2\r\n");

  Window edit = dialog.GetDlgItem(1000);
  int refused = 0;
  // The filter sees a character before it is inserted, and returning false drops it. With "abcde"
  // the length is already 3 when d and e arrive, so two are refused. The limit covers printable
  // ASCII only, which lets Backspace through; otherwise a full edit could not be shortened by key.
  edit.SetCharFilter([&refused](Window e, int ch) {
    if (e.TextLength() >= 3 && ch >= 0x20 && ch <= 0x7E) {
      ++refused;
      return false;
    }
    return true;
  });
  edit.SetFocus();
  QTest::keyClicks(edit.widget(), "abcde");
  EXPECT_EQ(edit.Text(), "abc");
  EXPECT_EQ(refused, 2);
  QTest::keyClick(edit.widget(), Qt::Key_Backspace);
  QTest::keyClicks(edit.widget(), "z");
  EXPECT_EQ(edit.Text(), "abz");
  edit.SetText("longer than three");
  EXPECT_EQ(edit.Text(), "longer than three") << "set text is not filtered";
  // An end of -1 means the end of the text, here 17 characters.
  edit.SetSel(0, -1);
  EXPECT_EQ(edit.GetSel(), (std::pair<int, int>{0, 17}));
  dialog.DestroyWindow();
}

TEST_F(UiTest, RunTimeControlsGoToTheBottomAndCanMoveBehind) {
  Recorder dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  Window parent = dialog.GetWindow();
  // An unknown class and a null parent both give a null handle instead of a window.
  EXPECT_FALSE(CreateControl(parent, "Slider", "", kChild, Rect{0, 0, 10, 10}, 5));
  EXPECT_FALSE(CreateControl(Window(), "Edit", "", kChild, Rect{0, 0, 10, 10}, 5));
  // Run-time controls take their rectangle in pixels, as GetRect returns it, and not in dialog
  // units.
  Window added =
      CreateControl(parent, "Edit", "new", kChild | WS_BORDER, Rect{5, 6, 105, 26}, 2901);
  ASSERT_TRUE(added);
  EXPECT_EQ(added.GetRect(), (Rect{5, 6, 105, 26}));
  EXPECT_EQ(added.Text(), "new");
  EXPECT_FALSE(added.NextSibling()) << "a new control is last in z-order";
  Window label = dialog.GetDlgItem(IDC_STATIC);
  // Moves the control from the end to the place right after the label, which puts it before the
  // group box 1400 that followed the label in the template.
  ASSERT_TRUE(added.PlaceBehind(label));
  EXPECT_EQ(label.NextSibling(), added);
  EXPECT_EQ(added.NextSibling().Id(), 1400);
  added.Move(Rect{1, 2, 11, 12});
  EXPECT_EQ(added.GetRect(), (Rect{1, 2, 11, 12}));
  dialog.DestroyWindow();
}

TEST_F(UiTest, ModalRunEndsByEnterEscapeAndClose) {
  struct Case {
    const char* name;
    std::function<void(Recorder&)> act;
    int expected;
  } cases[] = {
      {"Enter presses the default button",
       [](Recorder& d) { QTest::keyClick(d.GetDlgItem(1000).widget(), Qt::Key_Return); }, IDOK},
      {"Escape cancels",
       [](Recorder& d) { QTest::keyClick(d.GetDlgItem(1000).widget(), Qt::Key_Escape); }, IDCANCEL},
      {"click on Cancel",
       [](Recorder& d) { QTest::mouseClick(d.GetDlgItem(IDCANCEL).widget(), Qt::LeftButton); },
       IDCANCEL},
      {"close box", [](Recorder& d) { d.GetWindow().widget()->close(); }, IDCANCEL},
      {"EndDialog", [](Recorder& d) { d.EndDialog(77); }, 77},
  };
  for (const Case& c : cases) {
    // DoModal leaves the dialog without a window, so every case starts with a fresh one.
    Recorder dialog(SampleTemplate());
    WhenModal([&] { c.act(dialog); });
    QTimer guard;
    guard.setSingleShot(true);
    // Turns a case that fails to end its dialog into a failed comparison with -99 after five
    // seconds, instead of a hang. The timer is declared after the dialog and so is destroyed
    // first; it cannot fire on a dead one.
    QObject::connect(&guard, &QTimer::timeout, [&] { dialog.EndDialog(-99); });
    guard.start(5000);
    EXPECT_EQ(dialog.DoModal(), c.expected) << c.name;
    EXPECT_FALSE(dialog.HasWindow()) << c.name;
  }
}

TEST_F(UiTest, IgnoredCloseAndAltF4KeepTheDialog) {
  for (bool withoutSystemMenu : {false, true}) {
    DialogTemplate t = SampleTemplate();
    if (withoutSystemMenu) t.style &= ~WS_SYSMENU;
    Recorder dialog(t);
    // The first pass keeps the system menu and ignores closing by request. The second makes no
    // such request, so the missing WS_SYSMENU alone has to block the close.
    dialog.SetCloseIgnored(!withoutSystemMenu);
    ASSERT_TRUE(dialog.Create());
    dialog.GetWindow().widget()->close();
    QTest::keyClick(dialog.GetDlgItem(1000).widget(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(dialog.GetWindow().IsVisible()) << withoutSystemMenu;
    // A result of -1 means the dialog has not been ended.
    EXPECT_EQ(dialog.Result(), -1) << withoutSystemMenu;
    // The blocked close must not show up as an IDCANCEL command either. This is checked before
    // Escape, which does cancel.
    EXPECT_TRUE(dialog.commands.empty()) << withoutSystemMenu;
    QTest::keyClick(dialog.GetDlgItem(1000).widget(), Qt::Key_Escape);
    EXPECT_EQ(dialog.Result(), IDCANCEL) << "Esc still cancels";
    dialog.DestroyWindow();
  }
}

TEST_F(UiTest, OnlyTemplatesWithACaptionGetATitleBar) {
  for (bool caption : {true, false}) {
    DialogTemplate t = SampleTemplate();
    // Both bits go, because a system menu has its place in the title bar.
    if (!caption) t.style &= ~(WS_CAPTION | WS_SYSMENU);
    Recorder dialog(t);
    ASSERT_TRUE(dialog.Create());
    const Qt::WindowFlags flags = dialog.GetWindow().widget()->windowFlags();
    EXPECT_EQ(flags.testFlag(Qt::WindowTitleHint), caption) << caption;
    // With this hint Qt uses just the window parts that are asked for, instead of adding its usual
    // title bar. It is set in both cases, and the window keeps its frame even without a caption.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << caption;
    EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint)) << caption;
    dialog.DestroyWindow();
  }
}

TEST_F(UiTest, TimersReachOnTimerUntilKilled) {
  Recorder dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  dialog.SetTimer(7, 5);
  // Spins the event loop until two ticks have come, for at most two seconds, so a slow machine
  // does not fail the test.
  QTRY_VERIFY_WITH_TIMEOUT(dialog.timerTicks >= 2, 2000);
  dialog.KillTimer(7);
  const int ticks = dialog.timerTicks;
  // Fifty milliseconds would hold about ten more ticks of the 5 ms timer, had it not been stopped.
  QTest::qWait(50);
  EXPECT_EQ(dialog.timerTicks, ticks);
  dialog.DestroyWindow();
}

TEST_F(UiTest, DataExchangeFailureFocusesAndSelects) {
  struct Checked : Recorder {
    using Recorder::Recorder;
    // One function serves both directions: loading copies `value` into the edit, and saving copies
    // the edit into `value`. The length rule applies to saving alone, so the one-letter start
    // value can be loaded. Fail comes right after the exchange of control 1000, the control that
    // then gets the focus.
    void DoDataExchange(DataExchange& dx) override {
      dx.Text(1000, value);
      if (dx.IsSaving() && value.size() < 3) dx.Fail();
    }
    std::string value = "x";
  } dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  Window edit = dialog.GetDlgItem(1000);
  EXPECT_EQ(edit.Text(), "x") << "creation runs the loading exchange";
  // Takes the focus away from the edit first, so that finding it there afterwards proves the
  // failed exchange moved it.
  dialog.GetDlgItem(IDOK).SetFocus();
  QTest::mouseClick(dialog.GetDlgItem(IDOK).widget(), Qt::LeftButton);
  EXPECT_EQ(dialog.Result(), -1) << "a failed exchange keeps the dialog";
  EXPECT_TRUE(edit.HasFocus());
  // The whole text "x" is selected, ready to be typed over.
  EXPECT_EQ(edit.GetSel(), (std::pair<int, int>{0, 1}));
  edit.SetText("abcd");
  QTest::mouseClick(dialog.GetDlgItem(IDOK).widget(), Qt::LeftButton);
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_EQ(dialog.value, "abcd");
  dialog.DestroyWindow();
}

TEST_F(UiTest, MessageBoxesAreCaptionedAndHookable) {
  {
    // The hook answers in place of the real box and records what was asked. The enclosing block
    // ends it before the rows below, which need the real box.
    ScopedMessageBoxHook hook(IDNO);
    EXPECT_EQ(MessageBox("Save changes?", MB_YESNO | MB_ICONQUESTION), IDNO);
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_EQ(hook.seen[0].caption, "Velko Test");
    EXPECT_EQ(hook.seen[0].text, "Save changes?");
    EXPECT_EQ(hook.seen[0].type, MB_YESNO | MB_ICONQUESTION);
  }
  // Without a hook the real box comes up; the user presses a button.
  struct Row {
    unsigned type;
    QMessageBox::StandardButton press;
    int result;
  } rows[] = {{MB_YESNO, QMessageBox::Yes, IDYES},
              {MB_YESNO, QMessageBox::No, IDNO},
              {MB_OK | MB_ICONEXCLAMATION, QMessageBox::Ok, IDOK},
              {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL}};
  for (const Row& r : rows) {
    std::string caption;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      // The title is copied now, because the box is no longer there to ask once MessageBox has
      // returned.
      caption = box->windowTitle().toStdString();
      box->button(r.press)->click();
    });
    EXPECT_EQ(MessageBox(Window(), "Question", r.type), r.result);
    EXPECT_EQ(caption, "Velko Test");
  }
}

TEST_F(UiTest, BeepsAreCounted) {
  ScopedBeepHook beeps;
  // A beep counts with or without a type.
  Beep();
  Beep(MB_ICONHAND);
  EXPECT_EQ(beeps.count, 2);
}

TEST_F(UiTest, SaveFileDialogReturnsThePathOrNothing) {
  // The Windows form is pairs of a description and its patterns, separated by bars and closed by a
  // double bar. Qt wants one "name (patterns)" per filter joined by ";;", with spaces instead of
  // semicolons between patterns. Text without bars passes through unchanged.
  EXPECT_EQ(ConvertFileFilter("Text Files (*.txt)|*.txt|All Files (*.*)|*.*||").toStdString(),
            "Text Files (*.txt);;All Files (*.*)");
  EXPECT_EQ(ConvertFileFilter("Text (*.txt;*.text)|*.txt;*.text||").toStdString(),
            "Text (*.txt *.text)");
  EXPECT_EQ(ConvertFileFilter("Text files (*.txt)").toStdString(), "Text files (*.txt)");

  const QString dir = QDir::homePath();
  for (bool accept : {true, false}) {
    WhenModal([&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (accept) {
        dialog->selectFile(dir + QStringLiteral("/Register.txt"));
        // QFileDialog declares accept() as protected, so it is invoked by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
      } else {
        QMetaObject::invokeMethod(dialog, "reject");
      }
    });
    const auto path = SaveFileDialog(Window(), "Register.txt", "Text Files (*.txt)|*.txt||");
    if (accept) {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, (dir + QStringLiteral("/Register.txt")).toStdString());
    } else {
      // A cancelled dialog gives an empty optional, not an empty path.
      EXPECT_FALSE(path.has_value());
    }
  }
  // From here on the hook supplies the path and no dialog opens. The request it records carries
  // the filter already converted to Qt's form.
  ScopedSaveFileHook hook([](const SaveFileRequest&) { return std::optional<std::string>("/x"); });
  EXPECT_EQ(SaveFileDialog(Window(), "a.txt", "Text Files (*.txt)|*.txt||"), "/x");
  ASSERT_EQ(hook.seen.size(), 1u);
  EXPECT_EQ(hook.seen[0].proposedName, "a.txt");
  EXPECT_EQ(hook.seen[0].filter, "Text Files (*.txt)");
}

TEST_F(UiTest, ModelessDialogDestroysItselfFromItsOwnHandlers) {
  // Both handlers destroy the window while Qt is still delivering the click or key to one of its
  // widgets, so the widgets must outlive that event. The click goes to OnOK and Escape to
  // OnCancel.
  struct SelfClosing : Recorder {
    using Recorder::Recorder;
    void OnOK() override { DestroyWindow(); }
    void OnCancel() override { DestroyWindow(); }
  };
  for (bool byKey : {false, true}) {
    SelfClosing dialog(SampleTemplate());
    ASSERT_TRUE(dialog.Create());
    if (byKey) {
      QTest::keyClick(dialog.GetDlgItem(1000).widget(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog.GetDlgItem(IDOK).widget(), Qt::LeftButton);
    }
    EXPECT_FALSE(dialog.HasWindow());
    PumpMessages();
    // Plain event processing may leave deferred deletions waiting, so they are flushed here. The
    // widgets then really go while the dialog object still exists, and a late use of either would
    // show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(UiTest, TextLimitCutsWhatTheUserTypesOrPastesOnly) {
  Recorder dialog(SampleTemplate());
  ASSERT_TRUE(dialog.Create());
  Window edit = dialog.GetDlgItem(1000);
  edit.LimitText(4);
  edit.SetFocus();
  // The fifth letter meets the limit of four, is dropped and triggers EN_MAXTEXT.
  QTest::keyClicks(edit.widget(), "abcdef");
  EXPECT_EQ(edit.Text(), "abcd");
  EXPECT_TRUE(dialog.Saw(1000, EN_MAXTEXT));
  // Emptied so that the paste has all four places: "pasted text" is cut to "past" rather than
  // refused as a whole.
  edit.SetText("");
  QApplication::clipboard()->setText(QStringLiteral("pasted text"));
  QTest::keyClick(edit.widget(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.Text(), "past");
  edit.SetText("set by the program");
  EXPECT_EQ(edit.Text(), "set by the program");
  dialog.DestroyWindow();
}
