// The wizard sheet driven by mouse and keys: buttons, page changes through
// the data exchange, finishing and cancelling.
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/ui/Wizard.h"
#include "tests/support/HomeTest.h"
#include "tests/support/UiFixture.h"

using namespace velko::ui;

namespace {

// Clicks and types through a three-page wizard and checks which page is active, which buttons show
// and what the sheet asked of its pages. The pages write their calls into one shared log, so a
// test can compare the exact order across pages. Public fields on a page decide how it answers the
// sheet, and a test may change them between clicks. Tests that run the sheet modally queue their
// clicks on a zero timer first, because DoModal does not return until the wizard ends.
DialogTemplate PageTemplate(int id, const std::string& caption) {
  DialogTemplate t;
  t.id = id;
  t.caption = caption;
  t.cx = 370;
  t.cy = 180;
  t.style = WS_CHILD | WS_VISIBLE;
  t.controls.push_back(
      ChildControl("Edit", "", 1000, 136, 24, 84, 12, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP));
  return t;
}

// A page that keeps its edit's text, refuses to be left forward while the
// text is shorter than `minimum`, and logs what the sheet asks of it.
class LogPage : public PropertyPage {
 public:
  // The page keeps a reference to the log, which therefore has to outlive it.
  LogPage(int id, std::vector<std::string>& log)
      : PropertyPage(PageTemplate(id, "Page " + std::to_string(id))), log_(log) {}
  std::string value;
  // Zero lets any text pass, so a page refuses only when a test raises this.
  size_t minimum = 0;
  // Set by Next and cleared by Back, then read in the saving exchange. This works because the
  // sheet calls the wizard handler before it saves the page.
  bool forward = false;
  // 0 goes to the following page, -1 stays, and another value is the template id of the page to
  // show.
  int nextResult = 0;
  bool finishResult = true;
  bool queryCancel = true;
  unsigned buttonsOnActivate = PSWIZB_NEXT;

  bool OnInitDialog() override {
    Note("init");
    return PropertyPage::OnInitDialog();
  }
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(1000, value);
    if (dx.IsSaving() && forward && value.size() < minimum) dx.Fail();
  }
  bool OnSetActive() override {
    Note("active");
    // Pages choose their buttons on each activation, because the sheet's buttons are shared and
    // still show the previous page's choice.
    Sheet()->SetWizardButtons(buttonsOnActivate);
    return PropertyPage::OnSetActive();
  }
  int OnWizardNext() override {
    forward = true;
    return nextResult;
  }
  int OnWizardBack() override {
    forward = false;
    return 0;
  }
  bool OnWizardFinish() override {
    Note("finish");
    return finishResult;
  }
  bool OnQueryCancel() override {
    Note("query");
    return queryCancel;
  }
  // Only logs, without calling the base class; ending the wizard is left to the sheet.
  void OnCancel() override { Note("cancel"); }

 private:
  // Entries read like "101 init": template id, then event.
  void Note(const char* what) { log_.push_back(std::to_string(TemplateId()) + " " + what); }
  std::vector<std::string>& log_;
};

// Member order matters. The log comes first because the pages refer to it, and the sheet comes
// last so that it is destroyed before the pages whose pointers it was given.
struct Wizard {
  std::vector<std::string> log;
  LogPage p1{101, log}, p2{102, log}, p3{103, log};
  WizardSheet sheet;
  Wizard() {
    // The first page keeps the default, Next alone, since nothing lies before it.
    p2.buttonsOnActivate = PSWIZB_BACK | PSWIZB_NEXT;
    p3.buttonsOnActivate = PSWIZB_BACK | PSWIZB_FINISH;
    for (LogPage* p : {&p1, &p2, &p3}) sheet.AddPage(p);
  }
  Window Button(int id) const { return sheet.GetDlgItem(id); }
  void Click(int id) const { QTest::mouseClick(Button(id).widget(), Qt::LeftButton); }
};

}  // namespace

class WizardTest : public UiTest {};

TEST_F(WizardTest, ButtonsMessagesShowAndEnableTheRightButtons) {
  Wizard w;
  ASSERT_TRUE(w.sheet.Create());
  struct Row {
    unsigned flags;
    bool backEnabled, nextShown, nextEnabled, finishShown, finishEnabled;
  } rows[] = {
      {PSWIZB_NEXT, false, true, true, false, false},
      {PSWIZB_BACK | PSWIZB_NEXT, true, true, true, false, false},
      {PSWIZB_BACK | PSWIZB_FINISH, true, false, false, true, true},
      {PSWIZB_FINISH, false, false, false, true, true},
      {PSWIZB_BACK | PSWIZB_DISABLEDFINISH, true, false, false, true, false},
      {0, false, true, false, false, false},
  };
  for (const Row& r : rows) {
    w.sheet.SetWizardButtons(r.flags);
    EXPECT_TRUE(w.Button(ID_WIZBACK).IsShown()) << r.flags;
    EXPECT_EQ(w.Button(ID_WIZBACK).IsEnabled(), r.backEnabled) << r.flags;
    EXPECT_EQ(w.Button(ID_WIZNEXT).IsShown(), r.nextShown) << r.flags;
    EXPECT_EQ(w.Button(ID_WIZNEXT).IsEnabled(), r.nextEnabled) << r.flags;
    EXPECT_EQ(w.Button(ID_WIZFINISH).IsShown(), r.finishShown) << r.flags;
    EXPECT_EQ(w.Button(ID_WIZFINISH).IsEnabled(), r.finishEnabled) << r.flags;
  }
  // Setting the finish text also leaves Finish as the only one of the three navigation buttons,
  // enabled under its new caption.
  w.sheet.SetFinishText("Order");
  EXPECT_FALSE(w.Button(ID_WIZBACK).IsShown());
  EXPECT_FALSE(w.Button(ID_WIZNEXT).IsShown());
  EXPECT_TRUE(w.Button(ID_WIZFINISH).IsShown());
  EXPECT_TRUE(w.Button(ID_WIZFINISH).IsEnabled());
  EXPECT_EQ(w.Button(ID_WIZFINISH).Text(), "Order");
  // The buttons message that follows keeps the caption and leaves Back
  // hidden.
  w.sheet.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  EXPECT_EQ(w.Button(ID_WIZFINISH).Text(), "Order");
  EXPECT_TRUE(w.Button(ID_WIZFINISH).IsShown());
  EXPECT_TRUE(w.Button(ID_WIZFINISH).IsEnabled());
  EXPECT_FALSE(w.Button(ID_WIZBACK).IsShown());
  EXPECT_FALSE(w.Button(ID_WIZNEXT).IsShown());
  EXPECT_EQ(w.Button(IDCANCEL).ClassName(), "Button");
  EXPECT_FALSE(w.Button(IDHELP).IsShown()) << "no Help without PSH_HASHELP";
  w.sheet.DestroyWindow();
}

TEST_F(WizardTest, NextAndBackMoveThroughPagesCreatedOnFirstActivation) {
  Wizard w;
  ASSERT_TRUE(w.sheet.Create());
  EXPECT_EQ(w.sheet.GetActiveIndex(), 0);
  EXPECT_FALSE(w.p2.HasWindow()) << "a page window is made when first shown";
  EXPECT_EQ(w.sheet.GetWindowText(), "Page 101");
  EXPECT_EQ(w.p1.GetWindow().Parent(), w.sheet.GetWindow());
  // The page fills the area the sheet reserves for it, in the sheet's own coordinates.
  EXPECT_EQ(w.p1.GetWindow().GetRect(), w.sheet.PageArea());

  QTest::keyClicks(w.p1.GetDlgItem(1000).widget(), "Ann");
  w.Click(ID_WIZNEXT);
  EXPECT_EQ(w.sheet.GetActiveIndex(), 1);
  EXPECT_EQ(w.p1.value, "Ann") << "leaving a page saves it";
  EXPECT_FALSE(w.p1.GetWindow().IsShown());
  EXPECT_TRUE(w.p2.GetWindow().IsVisible());
  EXPECT_TRUE(w.Button(ID_WIZBACK).IsEnabled());

  w.p1.value = "Bob";  // the store changed meanwhile: the next showing reloads
  w.Click(ID_WIZBACK);
  EXPECT_EQ(w.sheet.GetActiveIndex(), 0);
  EXPECT_EQ(w.p1.GetDlgItem(1000).Text(), "Bob");
  // The first page is activated twice but initialised once, so its window is kept while hidden.
  EXPECT_EQ(w.log, (std::vector<std::string>{"101 init", "101 active", "102 init", "102 active",
                                             "101 active"}));

  // Enter presses Next; a page can also stay (-1) or jump by template id.
  QTest::keyClick(w.p1.GetDlgItem(1000).widget(), Qt::Key_Return);
  EXPECT_EQ(w.sheet.GetActiveIndex(), 1);
  w.p2.nextResult = -1;
  w.Click(ID_WIZNEXT);
  EXPECT_EQ(w.sheet.GetActiveIndex(), 1);
  // The id of the first page, so Next goes from index 1 back to 0.
  w.p2.nextResult = 101;
  w.Click(ID_WIZNEXT);
  EXPECT_EQ(w.sheet.GetActiveIndex(), 0);
  w.sheet.DestroyWindow();
  // Destroying the sheet takes the page windows with it.
  EXPECT_FALSE(w.p1.HasWindow());
}

TEST_F(WizardTest, FailingExchangeRefusesThePageChange) {
  Wizard w;
  w.p1.minimum = 3;
  ASSERT_TRUE(w.sheet.Create());
  Window edit = w.p1.GetDlgItem(1000);
  QTest::keyClicks(edit.widget(), "Al");
  // Moves the focus off the edit, so that finding it there again shows the refused change put it
  // back.
  w.Button(ID_WIZNEXT).SetFocus();
  w.Click(ID_WIZNEXT);
  EXPECT_EQ(w.sheet.GetActiveIndex(), 0);
  EXPECT_TRUE(w.p1.GetWindow().IsVisible());
  EXPECT_TRUE(edit.HasFocus());
  EXPECT_EQ(edit.GetSel(), (std::pair<int, int>{0, 2}));
  // The two letters are still selected, so typing replaces them instead of adding to them.
  QTest::keyClicks(edit.widget(), "Alice");
  w.Click(ID_WIZNEXT);
  EXPECT_EQ(w.sheet.GetActiveIndex(), 1);
  EXPECT_EQ(w.p1.value, "Alice");
  w.sheet.DestroyWindow();
}

TEST_F(WizardTest, FinishEndsOnlyWhenThePageAgrees) {
  Wizard w;
  // The index counts from zero, so this is the third page. The first two are never shown and leave
  // nothing in the log.
  w.sheet.SetStartPage(2);
  w.p3.finishResult = false;
  QTimer::singleShot(0, [&] {
    w.Click(ID_WIZFINISH);
    EXPECT_TRUE(w.sheet.GetWindow().IsVisible()) << "refused finish keeps the wizard";
    w.p3.finishResult = true;
    // On the last page Enter presses Finish, as it presses Next on the earlier ones.
    QTest::keyClick(w.p3.GetDlgItem(1000).widget(), Qt::Key_Return);
  });
  EXPECT_EQ(w.sheet.DoModal(), ID_WIZFINISH);
  // One "finish" for the refused click and one for the accepted key.
  EXPECT_EQ(w.log,
            (std::vector<std::string>{"103 init", "103 active", "103 finish", "103 finish"}));
}

TEST_F(WizardTest, CancelAsksTheActivePageThenCancelsEveryPageWithAWindow) {
  Wizard w;
  QTimer::singleShot(0, [&] {
    // Gives the second page a window, while the third still has none.
    w.Click(ID_WIZNEXT);
    w.p2.queryCancel = false;
    w.Click(IDCANCEL);
    EXPECT_TRUE(w.sheet.GetWindow().IsVisible()) << "a refused cancel keeps the wizard";
    w.p2.queryCancel = true;
    // Drops the refused question, so the log below holds the accepted cancel alone.
    w.log.clear();
    QTest::keyClick(w.p2.GetDlgItem(1000).widget(), Qt::Key_Escape);
  });
  EXPECT_EQ(w.sheet.DoModal(), IDCANCEL);
  // Only the active second page is asked. The cancel then goes to the first and second pages in
  // order and skips the third, which was never created.
  EXPECT_EQ(w.log, (std::vector<std::string>{"102 query", "101 cancel", "102 cancel"}));
}

TEST_F(WizardTest, CloseBoxAndAltF4DoNothing) {
  Wizard w;
  QTimer::singleShot(0, [&] {
    w.sheet.GetWindow().widget()->close();
    QTest::keyClick(w.p1.GetDlgItem(1000).widget(), Qt::Key_F4, Qt::AltModifier);
    // Sent to the sheet as well as to a control on the page, since the key can arrive at either.
    QTest::keyClick(w.sheet.GetWindow().widget(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(w.sheet.GetWindow().IsVisible());
    EXPECT_EQ(w.log, (std::vector<std::string>{"101 init", "101 active"}))
        << "no page was asked to cancel";
    // Nothing above ends the modal loop, so the test has to press Cancel for DoModal to return.
    w.Click(IDCANCEL);
  });
  EXPECT_EQ(w.sheet.DoModal(), IDCANCEL);
}

TEST_F(WizardTest, PageRunsAloneAsADialog) {
  std::vector<std::string> log;
  LogPage page(145, log);
  page.value = "alone";
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(page.GetDlgItem(1000).Text(), "alone");
    page.EndDialog(IDOK);
  });
  EXPECT_EQ(page.DoModal(), IDOK);
  // No sheet stands behind a page run this way, so code on a page has to expect null here.
  EXPECT_EQ(page.Sheet(), nullptr);
}
