// Pictures: the packed bitmaps of the resources and of sample files, good
// and damaged, their drawing, and the "BMP_" statics of dialogs.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "pictures/BetterDialog.h"
#include "pictures/CDIB.h"
#include "pictures/CDibWnd.h"
#include "tests/support/HomeTest.h"
#include "tests/support/SourceDir.h"
#include "tests/support/UiFixture.h"

using namespace velko::pictures;

using namespace velko::ui;

namespace {

QByteArray Sample(const char* name) {
  QFile file(QString::fromStdString(velko::test::SourceDir()) + "/tests/data/bitmap/" + name);
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "missing sample " << name;
    return {};
  }
  return file.readAll();
}

// The colour of each corner: top left, top right, bottom left, bottom right.
struct Corners {
  QRgb tl, tr, bl, br;
};
Corners CornersOf(const QImage& image) {
  const int w = image.width() - 1, h = image.height() - 1;
  return {image.pixel(0, 0) & 0xFFFFFF, image.pixel(w, 0) & 0xFFFFFF, image.pixel(0, h) & 0xFFFFFF,
          image.pixel(w, h) & 0xFFFFFF};
}

constexpr QRgb kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
               kBlack = 0x000000;

DialogTemplate PictureTemplate() {
  DialogTemplate t;
  t.id = 950;
  t.caption = "Pictures";
  t.cx = 200;
  t.cy = 180;
  t.style |= WS_VISIBLE;
  auto add = [&t](const char* text, int x, int id) {
    t.controls.push_back(ChildControl("Static", text, id, x, 10, 79, 158));
  };
  add("BMP_REG256", 1, 1);
  add("BMP_ZM_BAN", 90, 2);
  add("xBMP_REG256", 90, 3);
  add("BMP_", 90, 4);
  return t;
}

}  // namespace

TEST(BitmapTest, SampleFilesLoadOrAreRefused) {
  struct Row {
    const char* file;
    int loads;
    int bpp, colors, tableBytes;
    Corners corners;
    bool deviceBitmap;
  } rows[] = {
      {"good-8bit.bmp", 1, 8, 4, 16, {kRed, kGreen, kBlue, kWhite}, false},
      {"top-down.bmp", 1, 8, 4, 16, {kRed, kGreen, kBlue, kWhite}, false},
      {"good-24bit.bmp", 1, 24, 0, 0, {kRed, kGreen, kBlue, kWhite}, false},
      {"core-1bit.bmp", 1, 1, 2, 6, {kWhite, kBlack, kBlack, kWhite}, false},
      {"good-4bit.bmp", 1, 4, 16, 64, {kRed, kGreen, kBlue, kWhite}, true},
      {"not-a-bitmap.bmp", 0, 0, 0, 0, {}, false},
      {"truncated.bmp", 0, 0, 0, 0, {}, false},
      {"header-only.bmp", 0, 0, 0, 0, {}, false},
      {"unknown-header.bmp", 0, 0, 0, 0, {}, false},
      {"compressed.bmp", 0, 0, 0, 0, {}, false},
      {"huge-colour-count.bmp", 0, 0, 0, 0, {}, false},
      {"zero-width.bmp", 0, 0, 0, 0, {}, false},
      {"huge-size.bmp", 0, 0, 0, 0, {}, false},
      {"odd-depth.bmp", 0, 0, 0, 0, {}, false},
  };
  EnsureApplication();  // device bitmaps need the display
  for (const Row& r : rows) {
    const QByteArray bytes = Sample(r.file);
    CDIB dib;
    EXPECT_EQ(dib.LoadBytes(bytes), r.loads) << r.file;
    EXPECT_EQ(dib.IsEmpty(), r.loads == 0) << r.file;
    EXPECT_EQ(!CDIB::CreateBitmapFromFileImage(bytes, nullptr).isNull(), r.deviceBitmap) << r.file;
    if (r.loads == 0) {
      EXPECT_EQ(dib.GetSize(), QSize(0, 0)) << r.file;
      EXPECT_TRUE(dib.ToImage().isNull()) << r.file;
      continue;
    }
    EXPECT_EQ(dib.GetSize(), QSize(2, 2)) << r.file;
    EXPECT_EQ(dib.BitsPerPixel(), r.bpp) << r.file;
    EXPECT_EQ(dib.NumColors(), r.colors) << r.file;
    EXPECT_EQ(dib.ColorTableSize(), r.tableBytes) << r.file;
    EXPECT_EQ(static_cast<int>(dib.Palette().size()), r.colors) << r.file;
    const Corners c = CornersOf(dib.ToImage());
    EXPECT_EQ(c.tl, r.corners.tl) << r.file;
    EXPECT_EQ(c.tr, r.corners.tr) << r.file;
    EXPECT_EQ(c.bl, r.corners.bl) << r.file;
    EXPECT_EQ(c.br, r.corners.br) << r.file;
  }
  // A packed bitmap without its file header.
  CDIB packed;
  EXPECT_EQ(packed.LoadBytes(Sample("good-8bit.bmp").mid(14), true), 1);
  EXPECT_EQ(packed.BitsOffset(), 40 + 16);
}

TEST(BitmapTest, ResourcesHaveTheirSizesAndDepths) {
  struct Row {
    const char* name;
    int id;
    QSize size;
    int bpp, colors, bitsOffset;
  } rows[] = {
      {"REG256", 0, QSize(119, 258), 8, 256, 40 + 1024},
      {"reg256", 0, QSize(119, 258), 8, 256, 40 + 1024},
      {"1STSCREENBOLD", 0, QSize(245, 16), 4, 16, 40 + 64},
      {nullptr, 2027, QSize(582, 529), 1, 2, 40 + 8},
  };
  for (const Row& r : rows) {
    CDIB dib;
    const int loaded = r.name ? dib.Load(std::string(r.name)) : dib.Load(r.id);
    ASSERT_EQ(loaded, 1) << (r.name ? r.name : "2027");
    EXPECT_EQ(dib.GetSize(), r.size);
    EXPECT_TRUE(dib.IsWindowsHeader());
    EXPECT_EQ(dib.BitsPerPixel(), r.bpp);
    EXPECT_EQ(dib.NumColors(), r.colors);
    EXPECT_EQ(dib.BitsOffset(), r.bitsOffset);
  }
  CDIB dib;
  for (const char* missing : {"ZM_BAN", "", "../bitmap/REG256", "REG256.bmp"}) {
    EXPECT_EQ(dib.Load(std::string(missing)), 0) << missing;
    EXPECT_TRUE(dib.IsEmpty()) << missing;
  }
  EXPECT_EQ(dib.Load(9999), 0);
  ASSERT_EQ(dib.Load("REG256"), 1);
  EXPECT_EQ(dib.Load("ZM_BAN"), 0) << "a second load releases the first picture";
  EXPECT_TRUE(dib.IsEmpty());
}

TEST(BitmapTest, DrawStretchesOrCutsByMode) {
  CDIB dib;
  ASSERT_EQ(dib.LoadBytes(Sample("good-8bit.bmp")), 1);
  QImage canvas(8, 8, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    dib.Draw(painter, 8, 8);
  }
  Corners c = CornersOf(canvas);
  EXPECT_EQ(c.tl, kRed);
  EXPECT_EQ(c.br, kWhite) << "the picture fills the rectangle";

  dib.SetUseDrawDib(false);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    dib.Draw(painter, 8, 8);
  }
  EXPECT_EQ(canvas.pixel(1, 1) & 0xFFFFFF, kWhite) << "own size from the top left";
  EXPECT_EQ(canvas.pixel(7, 7) & 0xFFFFFF, kBlack) << "nothing beyond the picture";
  EXPECT_EQ(dib.Realize(nullptr, true), 0);
}

class PictureTest : public UiTest {};

TEST_F(PictureTest, BetterDialogTurnsMarkedStaticsIntoPictures) {
  struct Dialog950 : BetterDialog {
    Dialog950() : BetterDialog(950, nullptr) {}
    int exchanges = 0;
    void DoDataExchange(DataExchange& dx) override {
      if (dx.IsSaving()) ++exchanges;
    }
  } pictures;
  RegisterTemplate(PictureTemplate());
  ASSERT_TRUE(pictures.Create());
  const auto& windows = pictures.BitmapWindows();
  ASSERT_EQ(windows.size(), 3u) << "BMP_REG256, BMP_ZM_BAN and BMP_";
  struct Row {
    int staticId;
    bool hasPicture;
  } rows[] = {{1, true}, {2, false}, {4, false}};
  for (size_t i = 0; i < windows.size(); ++i) {
    Window staticText = pictures.GetDlgItem(rows[i].staticId);
    Window picture = windows[i]->GetWindow();
    EXPECT_FALSE(staticText.IsShown());
    EXPECT_EQ(staticText.NextSibling(), picture) << "directly behind its static";
    EXPECT_EQ(picture.Id(), 333);
    EXPECT_EQ(picture.ClassName(), CDibWnd::kClassName);
    EXPECT_EQ(picture.Text(), "BMap");
    EXPECT_EQ(picture.Style() & (WS_CHILD | WS_VISIBLE | WS_DISABLED),
              WS_CHILD | WS_VISIBLE | WS_DISABLED);
    EXPECT_EQ(picture.GetRect(), staticText.GetRect());
    EXPECT_EQ(windows[i]->m_dib.IsEmpty(), !rows[i].hasPicture);
  }
  EXPECT_TRUE(pictures.GetDlgItem(3).IsShown()) << "a marker later in the text is plain text";

  // The side picture is drawn stretched over its rectangle.
  const QImage shown = windows[0]->GetWindow().widget()->grab().toImage();
  // Qt's own reader of the shipped file gives the pixels to expect.
  const QImage expected = QImage(QStringLiteral(":/bitmap/REG256.bmp")).scaled(shown.size());
  ASSERT_FALSE(expected.isNull());
  EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFF,
            expected.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFF);
  EXPECT_EQ(shown.pixel(2, 2) & 0xFFFFFF, expected.pixel(2, 2) & 0xFFFFFF);

  QTest::keyClick(pictures.GetWindow().widget(), Qt::Key_Escape);
  EXPECT_EQ(pictures.Result(), IDCANCEL);
  EXPECT_EQ(pictures.exchanges, 1) << "cancel still collects the dialog";
  pictures.DestroyWindow();
  EXPECT_FALSE(windows[0]->GetWindow()) << "picture windows die with their dialog";
}

TEST_F(PictureTest, DialogWithoutTemplateSaysItShouldNotBeHere) {
  ScopedMessageBoxHook boxes(IDOK);
  BetterDialog misuse;
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "Should not be here...BetterDialog");
  EXPECT_EQ(boxes.seen[0].type & MB_TYPEMASK, MB_OK);
}
