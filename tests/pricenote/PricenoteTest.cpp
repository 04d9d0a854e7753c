// The order information window: its controls and settings, the address
// click (hourglass only while the opener runs) and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <memory>

#include "platform/settings/Settings.h"
#include "pricenote/Torderdlg.h"

#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

using namespace velko::pricenote;

namespace {

// Checks the order information form inside the test process and the finished program as a separate
// one. One QApplication is made for the whole run by a global test environment, because widgets
// cannot exist without it. Each test starts with a known address and telephone number in the
// current settings, which the form reads when it is built; the teardown checks that no window was
// left open and puts empty settings back. Forms get their address opener as a function, so no
// browser is started.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // outlast SetUp.
    static int argc = 1;
    static char name[] = "pricenote_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  // Ends the application while the test program is still running normally, not during the
  // destruction of static objects.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
// Registered during static initialisation, before the tests run. The framework takes ownership of
// the environment; the variable is there for its initialiser.
const auto* const kQt = testing::AddGlobalTestEnvironment(new QtEnvironment);

class PricenoteTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    velko::settings::Settings s;
    // The query with its & shows that the address reaches both the label and the opener unchanged.
    s.Set("OrderWebAddress", "https://order.example/stonewarden?x=1&y=2");
    s.Set("OrderTelephoneNumber", "1-800-555-0111");
    velko::settings::SetCurrent(s);
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(w->isVisible()) << "window left open: " << w->objectName().toStdString();
    }
    velko::settings::SetCurrent({});
  }
};

TEST_F(PricenoteTest, ControlsSitWhereTheFormPutsThem) {
  Torderdlg form([](const std::string&) {});
  EXPECT_EQ(form.windowTitle(), "Lumbervale Order Information");
  // Rectangles are x, y, width, height, relative to the parent widget. The paragraphs, the address
  // and the number are therefore measured inside the group box, not in the form.
  struct Row {
    QWidget* widget;
    QRect rect;
  } rows[] = {
      {form.Image, {8, 8, 147, 197}},       {form.GroupBox, {168, 25, 329, 154}},
      {form.paragraph1, {12, 18, 306, 48}}, {form.paragraph2, {12, 83, 274, 16}},
      {form.URL, {12, 100, 209, 16}},       {form.phonenumber, {12, 121, 182, 16}},
      {form.closeBtn, {422, 189, 75, 25}},
  };
  // Labels may grow to fit their text (a wider font, a longer address),
  // never shrink or move.
  for (const Row& r : rows) {
    const std::string name = r.widget->objectName().toStdString();
    EXPECT_EQ(r.widget->pos(), r.rect.topLeft()) << name;
    // The picture is a label too, but it has a fixed size and belongs with the exact comparisons.
    if (qobject_cast<QLabel*>(r.widget) && r.widget != form.Image) {
      EXPECT_GE(r.widget->width(), r.rect.width()) << name;
      EXPECT_GE(r.widget->height(), r.rect.height()) << name;
    } else {
      EXPECT_EQ(r.widget->size(), r.rect.size()) << name;
    }
  }
  EXPECT_GE(form.URL->width(), form.URL->sizeHint().width()) << "the whole address shows";
  for (QWidget* l : std::initializer_list<QWidget*>{form.paragraph2, form.URL, form.phonenumber}) {
    EXPECT_EQ(l->parentWidget(), form.GroupBox);
  }
  EXPECT_EQ(form.paragraph1->text(),
            "As a preferred customer, you will receive special pricing on Lumbervale  products.  "
            "Use priority code PRKD771  when ordering. ");
  EXPECT_EQ(form.paragraph2->text(), "For product and pricing information, visit us at:  ");
  EXPECT_EQ(form.closeBtn->text(), "Close");
  EXPECT_TRUE(form.URL->font().underline());
  EXPECT_EQ(form.URL->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(form.URL->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PricenoteTest, AddressAndNumberComeFromTheSettings) {
  Torderdlg form([](const std::string&) {});
  EXPECT_EQ(form.URL->text(), "https://order.example/stonewarden?x=1&y=2");
  EXPECT_EQ(form.phonenumber->text(), "Or call 1-800-555-0111 to order.");

  velko::settings::SetCurrent({});  // nothing configured: the built-in defaults
  Torderdlg plain([](const std::string&) {});
  EXPECT_FALSE(plain.URL->text().isEmpty());
  // Only the start is checked, so the built-in number can change without breaking the test.
  EXPECT_TRUE(plain.phonenumber->text().startsWith("Or call 1-"));
}

TEST_F(PricenoteTest, PictureIsTheBoxWithATransparentBackground) {
  const QImage image(QStringLiteral(":/pricenote/box.bmp"));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(147, 197));
  EXPECT_EQ(image.format(), QImage::Format_Indexed8);
  EXPECT_EQ(image.colorCount(), 256);

  Torderdlg form([](const std::string&) {});
  const QPixmap shown = form.Image->pixmap();
  ASSERT_EQ(shown.size(), QSize(147, 197));
  const QImage mask = shown.mask().toImage();
  // In a mask 0 is transparent and 1 is drawn. Row 196 is the last of 197, so this is the bottom
  // left corner.
  EXPECT_EQ(mask.pixelIndex(0, 196), 0) << "background corner is see-through";
  EXPECT_EQ(mask.pixelIndex(60, 100), 1) << "the box itself is drawn";
}

TEST_F(PricenoteTest, ClickingTheAddressOpensItUnderTheHourglass) {
  std::vector<std::string> opened;
  std::vector<int> cursorDuringCall;
  // The opener runs in the middle of the click, the one moment when the wait cursor can be
  // observed. No override cursor is recorded as -1.
  Torderdlg form([&](const std::string& address) {
    opened.push_back(address);
    const QCursor* c = QGuiApplication::overrideCursor();
    cursorDuringCall.push_back(c ? c->shape() : -1);
  });
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  QTest::mouseClick(form.URL, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://order.example/stonewarden?x=1&y=2");
  EXPECT_EQ(cursorDuringCall[0], Qt::WaitCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "default cursor afterwards";

  // Other clicks do not open: the right button, and a press dragged off the label.
  QTest::mouseClick(form.URL, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mouseClick(form.paragraph2, Qt::LeftButton, {}, QPoint(5, 5));
  // A click needs press and release on the label; x = 300 is meant to lie beyond its right edge.
  QTest::mousePress(form.URL, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(form.URL, Qt::LeftButton, {}, QPoint(300, 5));
  EXPECT_EQ(opened.size(), 1u);
  form.close();
}

TEST_F(PricenoteTest, CloseButtonAndCloseBoxBothEndTheProgram) {
  // The event loop runs as in the program; closing the form must end it.
  for (bool viaButton : {true, false}) {
    Torderdlg form([](const std::string&) {});
    form.show();
    // The form is the timer's context object, so the step is dropped should the form be gone
    // before it fires.
    QTimer::singleShot(0, &form, [&] {
      if (viaButton) {
        QTest::mouseClick(form.closeBtn, Qt::LeftButton);
      } else {
        form.close();  // what the close box does
      }
    });
    QTimer guard;
    guard.setSingleShot(true);
    // If closing fails to end the loop, this does after ten seconds, and 99 differs from the
    // expected 0.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << (viaButton ? "Close" : "close box");
    EXPECT_FALSE(form.isVisible());
  }
}

TEST_F(PricenoteTest, ApplicationCarriesTheTitleAndTheCaptionStaysTheForms) {
  // The name belongs to the whole process, so it is saved here and put back at the end for the
  // tests that follow.
  const QString before = QCoreApplication::applicationName();
  Torderdlg::NameApplication();
  EXPECT_EQ(QCoreApplication::applicationName(), "Lumbervale Order Info");
  // A display name of its own would be appended to the caption on X11.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Lumbervale Order Info");
  Torderdlg form([](const std::string&) {});
  EXPECT_EQ(form.windowTitle(), "Lumbervale Order Information");
  QCoreApplication::setApplicationName(before);
}

TEST_F(PricenoteTest, ProgramDrawsItsWindowIntoAPicture) {
  const QString out = QDir(QString::fromLocal8Bit(qgetenv("HOME"))).filePath("pricenote.png");
  const velko::test::ToolOptions limit{.limitMs = 30000};
  const velko::test::ToolRun run =
      velko::test::RunTool(VELKO_PRICENOTE_PROGRAM, {"--render", out.toStdString()}, limit);
  ASSERT_TRUE(run.started && run.status != -2) << run.err;
  EXPECT_EQ(run.status, 0) << "a normal exit with 0: " << run.err;
  const QImage picture(out);
  EXPECT_EQ(picture.size(), QSize(510, 221));

  const velko::test::ToolRun unwritable =
      velko::test::RunTool(VELKO_PRICENOTE_PROGRAM, {"--render", "/nonexistent/dir/x.png"}, limit);
  ASSERT_TRUE(unwritable.started && unwritable.status != -2) << unwritable.err;
  EXPECT_EQ(unwritable.status, 1) << "an unwritable picture is an error";
}

TEST_F(PricenoteTest, ASettingsFileTooLargeIsReportedOnStandardError) {
  const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
  const QString settings = QDir(home).filePath("huge.conf");
  {
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("OrderTelephoneNumber=1-555-0000\n");
    file.write(QByteArray((1 << 20) + 1, '#'));
  }
  const velko::test::ToolRun run = velko::test::RunTool(
      VELKO_PRICENOTE_PROGRAM, {"--render", QDir(home).filePath("pricenote.png").toStdString()},
      {.limitMs = 30000, .setEnv = {"VELKO_SETTINGS=" + settings.toStdString()}});
  ASSERT_TRUE(run.started && run.status != -2) << run.err;
  EXPECT_EQ(run.status, 0) << "the built-in settings stand in";
  // The message, once; a sanitizer build may add notes of its own.
  const std::string& err = run.err;
  const std::string message = "The settings file \"" + settings.toStdString() +
                              "\" is larger than 1 MiB, so none of its settings are used.\n";
  EXPECT_NE(err.find(message), std::string::npos) << err;
  EXPECT_EQ(err.find(message), err.rfind(message)) << err;
}

}  // namespace
