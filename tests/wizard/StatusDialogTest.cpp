// The status dialog with real widgets on the offscreen platform: template,
// status line, Cancel, Enter, the icon animation and its clock, and the
// message boxes of the modem path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>

#include "modem/SerialPort.h"
#include "modem/StreamInput.h"
#include "platform/ui/Ui.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "wizard/StatusDialog.h"

using namespace velko::wizard;

using namespace velko::modem;

namespace ui = velko::ui;

namespace {

// Gives each test a fresh dialog driven by a fake clock, so animation timing never depends on real
// time. The cancel flag and the yield state live outside the fixture, which is why they are reset
// on both sides of a test.
class StatusDialogTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    ui::EnsureApplication();
    ResetYieldState();
    // Time starts at 100 s; the animation test counts its steps from this value.
    SetSeconds(100);
    dialog_ = std::make_unique<StatusDialog>();
    dialog_->SetClock(&clock_);
    ASSERT_TRUE(dialog_->CreateWindow());
    dialog_->SetCancelFlag(&GlobalCancelFlag());
    // The sink is held here as a plain pointer; tests reach it again through StatusSink().
    StatusTextSink* sink = dialog_->CreateStatusSink(StatusDialog::kStatusControl);
    sink->SetOverwrite(true);
  }
  void TearDown() override {
    // The animation test installs an idle callback that carries a raw pointer to the dialog, so
    // the yield state is reset while the dialog still exists.
    ResetYieldState();
    dialog_.reset();
    EXPECT_EQ(ui::VisibleTopLevelWindows(), 0);
  }
  // Lets the clock run on to `seconds`.
  void SetSeconds(long seconds) { clock_.Advance(seconds * 1000 - clock_.NowMs()); }
  std::string StatusText() const {
    return dialog_->GetDlgItem(StatusDialog::kStatusControl).Text();
  }
  // sendEvent delivers synchronously, so the effect of the key can be checked right after the
  // call. The press goes to the dialog widget itself, whichever child has the focus.
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(dialog_->GetWindow().widget(), &press);
  }
  // Yields a null image, whose size is 0x0, when the control is not a QLabel, so size checks fail
  // instead of crashing.
  QImage IconImage() const {
    auto* label = qobject_cast<QLabel*>(dialog_->GetDlgItem(StatusDialog::kIconControl).widget());
    return label ? label->pixmap().toImage() : QImage();
  }

  // Declared before dialog_ and so destroyed after it, because the dialog keeps a pointer to this
  // clock.
  velko::test::FakeClock clock_;
  std::unique_ptr<StatusDialog> dialog_;
};

}  // namespace

TEST_F(StatusDialogTest, OpensFromTemplate2011WithTheIdleIcon) {
  ui::Window w = dialog_->GetWindow();
  EXPECT_TRUE(w.IsVisible());
  EXPECT_EQ(dialog_->GetWindowText(), "Status");
  EXPECT_EQ(StatusText(), "Status");
  ui::Window cancel = dialog_->GetDlgItem(ui::IDCANCEL);
  EXPECT_EQ(cancel.Text(), "Cancel");
  EXPECT_EQ(cancel.GetRect(), dialog_->MapDialogRect(68, 34, 50, 14));
  EXPECT_EQ(dialog_->GetDlgItem(StatusDialog::kStatusControl).GetRect(),
            dialog_->MapDialogRect(33, 10, 140, 17));
  EXPECT_EQ(dialog_->ShownIcon(StatusDialog::kIconControl), 2021);
  const QImage icon = IconImage();
  // Fatal on mismatch, since pixel (23, 24) may only be read from an image large enough to contain
  // it.
  ASSERT_EQ(icon.size(), QSize(32, 32));
  // The idle telephone has its red lamp.
  EXPECT_EQ(QColor(icon.pixel(23, 24)), QColor(255, 0, 0));
  const ui::DialogTemplate& t = StatusDialog::Template();
  EXPECT_EQ(t.cx, 186);
  EXPECT_EQ(t.cy, 55);
  EXPECT_EQ(t.fontPointSize, 10);
}

TEST_F(StatusDialogTest, EveryIconOfTheSessionLoads) {
  for (int id : {2014, 2016, 2017, 2018, 2019, 2020, 2021, 2035}) {
    EXPECT_TRUE(dialog_->SetIcon(StatusDialog::kIconControl, id)) << id;
    EXPECT_EQ(IconImage().size(), QSize(32, 32)) << id;
  }
  EXPECT_FALSE(dialog_->SetIcon(StatusDialog::kIconControl, 2015));
  // Icon 2014 loads in the loop above, so this failure comes from the control id.
  EXPECT_FALSE(dialog_->SetIcon(999, 2014));
}

TEST_F(StatusDialogTest, CancelWritesCancelledSetsTheFlagAndStaysOpen) {
  dialog_->StatusSink()->WriteText("Dialing Call", true);
  EXPECT_EQ(StatusText(), "Dialing Call");
  dialog_->GetDlgItem(ui::IDCANCEL).Click();
  EXPECT_EQ(StatusText(), "Cancelled");
  EXPECT_EQ(GlobalCancelFlag().load(), 1);
  EXPECT_TRUE(dialog_->GetWindow().IsVisible());
  EXPECT_TRUE(Yield());  // the stream sees it at its next poll

  // Clearing the flag makes the second half prove that Escape sets it without help from the
  // earlier click.
  GlobalCancelFlag() = 0;
  dialog_->StatusSink()->WriteText("Receiving information", true);
  Key(Qt::Key_Escape);
  EXPECT_EQ(StatusText(), "Cancelled");
  EXPECT_EQ(GlobalCancelFlag().load(), 1);
  EXPECT_TRUE(dialog_->GetWindow().IsVisible());
}

TEST_F(StatusDialogTest, EnterNeitherClosesNorCancels) {
  dialog_->StatusSink()->WriteText("Connected", true);
  Key(Qt::Key_Return);
  // Sends the OK command directly as well, so the result does not rest on how the key press is
  // translated.
  dialog_->SendCommand(ui::IDOK);
  EXPECT_TRUE(dialog_->HasWindow());
  EXPECT_TRUE(dialog_->GetWindow().IsVisible());
  EXPECT_EQ(GlobalCancelFlag().load(), 0);
  EXPECT_EQ(StatusText(), "Connected");
}

TEST_F(StatusDialogTest, AnimationStepsAtMostEveryTwoSecondsAndWraps) {
  InstallIdleCallback(&StatusDialog::AnimationTickCallback, dialog_.get());
  // Started at 100 s on 2017: 101 s is too early, 102 s steps to 2018, 103 s is only one second
  // after that step, and 104 s wraps back to 2017.
  dialog_->StartAnimation(StatusDialog::kIconControl, 2017, 2018);
  const int c = StatusDialog::kIconControl;
  EXPECT_EQ(dialog_->ShownIcon(c), 2017);
  const QImage first = IconImage();
  SetSeconds(101);
  Yield();
  EXPECT_EQ(dialog_->ShownIcon(c), 2017);
  SetSeconds(102);
  Yield();
  EXPECT_EQ(dialog_->ShownIcon(c), 2018);
  EXPECT_NE(IconImage(), first);
  SetSeconds(103);
  Yield();
  EXPECT_EQ(dialog_->ShownIcon(c), 2018);
  SetSeconds(104);
  Yield();
  EXPECT_EQ(dialog_->ShownIcon(c), 2017);  // wrapped
  dialog_->StopAnimation(2014);
  EXPECT_EQ(dialog_->ShownIcon(c), 2014);
  // 96 seconds pass, far beyond the two-second step, so a still-running animation would have
  // replaced 2014.
  SetSeconds(200);
  Yield();
  EXPECT_EQ(dialog_->ShownIcon(c), 2014);
  EXPECT_FALSE(dialog_->Animating());
}

TEST_F(StatusDialogTest, StreamErrorsShowTheInformationBox) {
  // Records message boxes in seen, letting the test inspect them without a user to dismiss them.
  ui::ScopedMessageBoxHook boxes(ui::IDOK);
  LineSerialPort port;
  port.ShowErrorBox("Input/output error");
  EXPECT_TRUE(boxes.seen.empty()) << "a stream of its own writes to standard error";
  UseWindowMessageBoxes(port);
  port.ShowErrorBox("Input/output error");
  // Fatal on mismatch because the checks below index seen[0]; a count of one also shows that the
  // first call added nothing.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, "An Error Occurred");
  EXPECT_EQ(boxes.seen[0].text, "Input/output error");
  EXPECT_EQ(boxes.seen[0].type, ui::MB_OK | ui::MB_ICONINFORMATION);
}
