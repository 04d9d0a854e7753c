// "velko-tool render DIR" run as a user would run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <utility>

#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"
#include "tests/support/SourceDir.h"

namespace {

using testing::HasSubstr;
using velko::test::RunTool;
using velko::test::ToolRun;

// Dark pixels in the rectangle: text drawn there.
int DarkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 96) ++dark;
    }
  }
  return dark;
}

}  // namespace

TEST(RenderCommandTest, WritesPicturesWithTextAndPictures) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(QStringLiteral("pictures"));
  const ToolRun run = RunTool(VELKO_TOOL_PATH, {"render", out.toStdString()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("pictures written"));

  QImage sample(QDir(out).filePath(QStringLiteral("9500.png")));
  ASSERT_FALSE(sample.isNull());
  EXPECT_EQ(sample.size(), QSize(576, 325)) << "384 x 200 dialog units at 6 x 13";
  // The sentence at 118,40 (177,65 in pixels) is drawn in a real font.
  EXPECT_GT(DarkPixels(sample, QRect(177, 65, 300, 13)), 150);
  // The side picture at 18,20 shows the box picture, not the dialog grey.
  const QRgb middle = sample.pixel(27 + 59, 33 + 128);
  EXPECT_NE(qGray(middle), qGray(sample.pixel(5, 5)));

  for (const char* name : {"bitmap-REG256.png", "bitmap-1STSCREENBOLD.png", "bitmap-2027.png"}) {
    EXPECT_FALSE(QImage(QDir(out).filePath(QString::fromLatin1(name))).isNull()) << name;
  }
  EXPECT_EQ(QImage(QDir(out).filePath(QStringLiteral("bitmap-REG256.png"))).size(),
            QSize(119, 258));

  // The printed pages: letter size, one pixel per 0.01 inch. The first row
  // of the fax-back page starts 1.00 inch down, under the header; the
  // mail-back page has its fold marks at 3.66 and 7.32 inch and its rows
  // below the first.
  const QImage fax(QDir(out).filePath(QStringLiteral("form-faxback.png")));
  const QImage mail(QDir(out).filePath(QStringLiteral("form-mailback.png")));
  ASSERT_FALSE(fax.isNull());
  ASSERT_FALSE(mail.isNull());
  EXPECT_EQ(fax.size(), QSize(850, 1100));
  EXPECT_EQ(mail.size(), QSize(850, 1100));
  EXPECT_GT(DarkPixels(fax, QRect(250, 30, 350, 14)), 150) << "the header";
  EXPECT_GT(DarkPixels(fax, QRect(50, 100, 60, 14)), 60) << "the first row";
  EXPECT_EQ(DarkPixels(fax, QRect(0, 365, 50, 3)), 0) << "no fold mark on the fax-back page";
  for (int y : {366, 732}) {
    EXPECT_GE(DarkPixels(mail, QRect(0, y - 1, 50, 3)), 45) << "fold mark at " << y;
  }
  EXPECT_GT(DarkPixels(mail, QRect(50, 370, 60, 14)), 60) << "the first row";
  EXPECT_EQ(DarkPixels(mail, QRect(50, 100, 60, 14)), 0);
}

// On a screen of two device pixels to a pixel (QT_SCALE_FACTOR=2) the
// window layer draws the pictures the programs carry at twice the size,
// pixel for pixel, and the 1x pictures elsewhere; the 2x pictures are
// drawings of their own, not the 1x pictures doubled.
TEST(RenderCommandTest, OnATwiceScreenThePicturesDrawnAtTwiceTheSizeAreShown) {
  const QString bitmaps =
      QString::fromStdString(velko::test::SourceDir()) + QStringLiteral("/resources/data/bitmap/");
  const QImage once(bitmaps + QStringLiteral("REG256.bmp"));
  const QImage twice(bitmaps + QStringLiteral("REG256@2x.bmp"));
  ASSERT_EQ(twice.size(), once.size() * 2);
  EXPECT_NE(twice.convertToFormat(QImage::Format_RGB32),
            once.scaled(once.size() * 2).convertToFormat(QImage::Format_RGB32));
  for (const auto& [factor, expected] : {std::pair{"1", once}, std::pair{"2", twice}}) {
    SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + factor);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ToolRun run = RunTool(VELKO_TOOL_PATH, {"render", dir.path().toStdString()},
                                {.setEnv = {std::string("QT_SCALE_FACTOR=") + factor}});
    ASSERT_EQ(run.status, 0) << run.err;
    const QImage drawn(QDir(dir.path()).filePath(QStringLiteral("bitmap-REG256.png")));
    EXPECT_EQ(drawn.convertToFormat(QImage::Format_RGB32),
              expected.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(QImage(QDir(dir.path()).filePath(QStringLiteral("9500.png"))).size(),
              QSize(576, 325) * std::atoi(factor));
  }

  // Pricenote's box, its background transparent, at (8, 8) of the form.
  const QString art = QString::fromStdString(velko::test::SourceDir()) +
                      QStringLiteral("/pricenote/resources/box@2x.bmp");
  const QImage box(art);
  ASSERT_FALSE(box.isNull());
  QTemporaryDir dir;
  const std::string png = dir.filePath(QStringLiteral("pricenote.png")).toStdString();
  const ToolRun run = RunTool(PRICENOTE_PATH, {"--render", png}, {.setEnv = {"QT_SCALE_FACTOR=2"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const QImage form(QString::fromStdString(png));
  ASSERT_EQ(form.size(), QSize(510, 221) * 2);
  const QRgb key = box.pixel(0, box.height() - 1);
  int opaque = 0, differ = 0;
  for (int y = 0; y < box.height(); ++y) {
    for (int x = 0; x < box.width(); ++x) {
      if (box.pixel(x, y) == key) continue;
      ++opaque;
      if (form.pixel(16 + x, 16 + y) != box.pixel(x, y)) ++differ;
    }
  }
  EXPECT_GT(opaque, box.width() * box.height() / 2);
  EXPECT_EQ(differ, 0) << "of " << opaque << " pixels of the box";
}

TEST(RenderCommandTest, ReportsBadUseAndUnwritableFolders) {
  EXPECT_EQ(RunTool(VELKO_TOOL_PATH, {"render"}).status, 2);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile blocker(dir.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const ToolRun run =
      RunTool(VELKO_TOOL_PATH, {"render", dir.filePath(QStringLiteral("file/sub")).toStdString()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot create"));
}

// The windows in German: rendered as the programs show them with
// LANG=de_DE.UTF-8, every text within its control (as in English), and
// the pictures kept in test-output/render-de/ of the build tree.
TEST(RenderCommandTest, TheGermanWindowsFitTheirTextsAsTheEnglishOnesDo) {
  const std::string english = std::string(VELKO_TEST_OUTPUT) + "/render-en";
  const std::string german = std::string(VELKO_TEST_OUTPUT) + "/render-de";
  for (const auto& [dir, lang] :
       {std::pair{english, "C.UTF-8"}, std::pair{german, "de_DE.UTF-8"}}) {
    QDir(QString::fromStdString(dir)).removeRecursively();
    const ToolRun run = RunTool(VELKO_TOOL_PATH, {"render", dir},
                                {.limitMs = 120000, .setEnv = {std::string("LANG=") + lang}});
    ASSERT_EQ(run.status, 0) << lang << ": " << run.err;
    QFile fit(QDir(QString::fromStdString(dir)).filePath(QStringLiteral("fit.txt")));
    ASSERT_TRUE(fit.open(QIODevice::ReadOnly)) << dir;
    EXPECT_EQ(fit.readAll().toStdString(), "") << lang << ": texts their controls cut";
  }
  // The same windows, in other words.
  for (const char* name :
       {"104.png", "107-outside.png", "2100.png", "2011-sending.png", "102.png", "pricenote.png"}) {
    const QImage en(QDir(QString::fromStdString(english)).filePath(QString::fromLatin1(name)));
    const QImage de(QDir(QString::fromStdString(german)).filePath(QString::fromLatin1(name)));
    ASSERT_FALSE(en.isNull()) << name;
    EXPECT_EQ(en.size(), de.size()) << name;
    EXPECT_NE(en, de) << name << " shows the same in German";
  }
}
