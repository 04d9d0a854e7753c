// The printed registration forms, printed through the real path (the
// sheet's PrintRegistrationForm or the print channel, the print view, the
// framework's print command, Qt's PDF output of "Print to File") and read
// back with poppler: the words and their boxes, a picture of the page, the
// fonts. Positions are in 0.01 inch from the page's top-left corner, y
// upward; the PDF's printable area is the whole page.
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "channels/CVuzozIrView.h"
#include "channels/PrintChannel.h"
#include "pictures/CDibWnd.h"
#include "platform/print/Print.h"
#include "platform/settings/Settings.h"
#include "tests/support/PdfPages.h"
#include "tests/support/UiFixture.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/ProductPropertySheet.h"

using namespace velko::channels;

using namespace velko::wizard;

using namespace velko::pictures;

using namespace velko::formats;

using namespace velko::print;
using velko::test::PdfPage;
using velko::test::PdfWord;

namespace {

// Positions may differ from the drawn ones by this much (0.02 inch).
constexpr double kTolerance = 2.0;

constexpr const char* kSettings =
    "RegistrationFaxNumbers=1-800-555-0177\\n1-503-555-0178\n"
    "RegistrationPostalAddress=Lumbervale Product Registration\\nPO Box 4410\\n"
    "Portland, OR 97208-4410\n";

// "R000", "R001", ...
std::string Tag(int i) {
  std::string digits = std::to_string(1000 + i % 1000);
  return "R" + digits.substr(1);
}

// A view whose tape icons can be missing.
class ViewWithoutIcons : public CVuzozIrView {
 public:
  ViewWithoutIcons(bool top, bool side) : missingTop_(top), missingSide_(side) {}

 protected:
  Icon LoadIcon(int id) const override {
    if ((id == kTopTapeIcon && missingTop_) || (id == kSideTapeIcon && missingSide_)) return {};
    return CVuzozIrView::LoadIcon(id);
  }

 private:
  bool missingTop_, missingSide_;
};

class PrintFormsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    // Qt asks CUPS for the printers of the dialog: never the machine's own.
    setenv("CUPS_SERVER", (Dir() + "/no-cups.sock").c_str(), 1);
    velko::settings::SetCurrent(velko::settings::Settings::Parse(kSettings));
    OpenTemplate(MakePrintTemplate());
  }
  void TearDown() override {
    template_.reset();
    EXPECT_EQ(PrintView, nullptr);
    velko::settings::SetCurrent({});
    UiTest::TearDown();
  }

  void OpenTemplate(std::unique_ptr<SingleDocTemplate> t) {
    template_.reset();
    template_ = std::move(t);
    ASSERT_NE(template_->OpenDocumentFile(nullptr), nullptr);
    ASSERT_NE(PrintView, nullptr);
  }
  void OpenViewWithoutIcons(bool top, bool side) {
    OpenTemplate(std::make_unique<SingleDocTemplate>(
        kPrintTemplateId, "VuzozIr", [] { return std::make_unique<CVuzozIrDoc>(); },
        [] { return std::make_unique<CMainFrame>(); },
        [top, side] { return std::make_unique<ViewWithoutIcons>(top, side); }));
  }

  std::string Dir() const { return dir_.path().toStdString(); }

  // Prints `fields` as form `kind` through the print channel into
  // "<name>.pdf" and reads page 1 back.
  PdfPage Print(const FieldList& fields, int kind, const std::string& name) {
    const std::string path = Dir() + "/" + name + ".pdf";
    ScopedPrintDialogHook dialog([path](const PrintDialogRequest&) {
      return PrintTarget{"", path};
    });
    CMyPropertySheet sheet;
    PrintChannel channel;
    EXPECT_EQ(channel.Deliver(sheet, fields, kind), 1);
    EXPECT_EQ(dialog.seen.size(), 1u);
    last_ = path;
    return ReadPage(path);
  }
  PdfPage ReadPage(const std::string& path) {
    std::string error;
    auto pages = velko::test::ReadPdfWords(path, error);
    if (!pages) {
      ADD_FAILURE() << error;
      return {};
    }
    EXPECT_EQ(pages->size(), 1u) << "one page a form";
    return pages->empty() ? PdfPage{} : pages->front();
  }
  // The last page printed, one pixel per 0.01 inch.
  QImage Picture() {
    std::string error;
    QImage image = velko::test::RenderPdfPage(last_, last_ + "-page", 100, error);
    EXPECT_FALSE(image.isNull()) << error;
    return image.convertToFormat(QImage::Format_Grayscale8);
  }

  QTemporaryDir dir_;
  std::unique_ptr<SingleDocTemplate> template_;
  std::string last_;
};

// The word of `text` expected with its left edge at x and its top at y.
void ExpectWordAt(const PdfPage& page, const std::string& text, double x, double y) {
  const auto found = page.Find(text);
  ASSERT_FALSE(found.empty()) << text << " is not on the page";
  const PdfWord* nearest = found.front();
  for (const PdfWord* w : found) {
    if (std::hypot(w->Left() - x, w->Top() - y) <
        std::hypot(nearest->Left() - x, nearest->Top() - y)) {
      nearest = w;
    }
  }
  EXPECT_NEAR(nearest->Left(), x, kTolerance) << text;
  EXPECT_NEAR(nearest->Top(), y, kTolerance) << text;
}

// The words of the row that starts at (x, y): the first word there and
// those that follow it closer than three blanks.
std::vector<const PdfWord*> RowWords(const PdfPage& page, double x, double y) {
  std::vector<const PdfWord*> line = page.Line(y, x - kTolerance);
  std::sort(line.begin(), line.end(),
            [](const PdfWord* a, const PdfWord* b) { return a->Left() < b->Left(); });
  std::vector<const PdfWord*> row;
  for (const PdfWord* w : line) {
    if (row.empty() ? std::fabs(w->Left() - x) > kTolerance
                    : w->Left() - row.back()->Right() > 15) {
      break;
    }
    row.push_back(w);
  }
  return row;
}

// A row "<TAG>  value": the tag at (x, y), the value after two blanks.
void ExpectRowAt(const PdfPage& page, const std::string& tag, const std::string& value, double x,
                 double y) {
  SCOPED_TRACE(tag);
  ExpectWordAt(page, "<" + tag + ">", x, y);
  const auto row = RowWords(page, x, y);
  ASSERT_FALSE(row.empty());
  std::string text;
  for (const PdfWord* w : row) text += (text.empty() ? "" : " ") + w->text;
  EXPECT_EQ(text, "<" + tag + ">" + (value.empty() ? "" : " " + value));
  if (!value.empty() && row.size() >= 2) {
    // Two blanks of the 10-point row font lie between tag and value.
    const double gap = row[1]->Left() - row[0]->Right();
    EXPECT_GT(gap, 8.0);
    EXPECT_LT(gap, 12.0);
  }
}

std::string LineText(const std::vector<const PdfWord*>& line) {
  std::string text;
  for (const PdfWord* w : line) text += (text.empty() ? "" : " ") + w->text;
  return text;
}

bool Dark(const QImage& image, int x, int y) {
  return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
         qGray(image.pixel(x, y)) < 128;
}

// Dark pixels along the line from (x0, y) to (x1, y), within a pixel of y,
// as a share of its length.
double HorizontalInk(const QImage& image, int x0, int x1, int y) {
  int dark = 0;
  for (int x = x0; x <= x1; ++x) {
    if (Dark(image, x, y - 1) || Dark(image, x, y) || Dark(image, x, y + 1)) ++dark;
  }
  return static_cast<double>(dark) / (x1 - x0 + 1);
}

double VerticalInk(const QImage& image, int x, int y0, int y1) {
  int dark = 0;
  for (int y = y0; y <= y1; ++y) {
    if (Dark(image, x - 1, y) || Dark(image, x, y) || Dark(image, x + 1, y)) ++dark;
  }
  return static_cast<double>(dark) / (y1 - y0 + 1);
}

int DarkPixels(const QImage& image, int x0, int y0, int x1, int y1) {
  int dark = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) dark += Dark(image, x, y) ? 1 : 0;
  }
  return dark;
}

// The outline of the rectangle (page units, y upward) is drawn.
void ExpectBox(const QImage& image, int left, int top, int right, int bottom) {
  SCOPED_TRACE(std::to_string(left) + "," + std::to_string(top));
  EXPECT_GT(HorizontalInk(image, left + 1, right - 1, -top), 0.95);
  EXPECT_GT(HorizontalInk(image, left + 1, right - 1, -bottom), 0.95);
  EXPECT_GT(VerticalInk(image, left, -top + 1, -bottom - 1), 0.95);
  EXPECT_GT(VerticalInk(image, right, -top + 1, -bottom - 1), 0.95);
}

}  // namespace

TEST_F(PrintFormsTest, TheDocumentTemplateMakesAHiddenFrameAndThePrintView) {
  std::string text;
  ASSERT_TRUE(template_->GetDocString(text, SingleDocTemplate::windowTitle));
  EXPECT_EQ(text, "VuzozIr");
  EXPECT_FALSE(template_->GetDocString(text, SingleDocTemplate::docName));
  ASSERT_TRUE(template_->GetDocString(text, SingleDocTemplate::fileNewName));
  EXPECT_EQ(text, "PrintM");
  ASSERT_TRUE(template_->GetDocString(text, SingleDocTemplate::regFileTypeId));
  EXPECT_EQ(text, "VuzozIr.Document");
  ASSERT_TRUE(template_->GetDocString(text, SingleDocTemplate::regFileTypeName));
  EXPECT_EQ(text, "PrintM Document");
  EXPECT_EQ(template_->GetDocument()->GetTitle(), "Untitled");

  const velko::ui::Window frame = template_->GetFrame()->GetWindow();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame.IsShown());
  EXPECT_EQ(frame.Style() & velko::ui::WS_VISIBLE, 0u);
  EXPECT_EQ(PrintView, template_->GetView());
  EXPECT_EQ(PrintView->GetWindow().Parent(), frame);

  ASSERT_NE(PrintView->picture_, nullptr);
  const velko::ui::Window picture = PrintView->picture_->GetWindow();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture.Parent(), PrintView->GetWindow());
  EXPECT_EQ(picture.Id(), 333);
  EXPECT_EQ(picture.Text(), "BMap");
  EXPECT_EQ(picture.ClassName(), CDibWnd::kClassName);
  EXPECT_EQ(picture.ClientRect(), (velko::ui::Rect{0, 0, 582, 529}));
  EXPECT_EQ(PrintView->picture_->m_dib.GetSize(), QSize(582, 529));

  // A second view (a second template) takes over; closing it clears the
  // pointer, and the first view's end leaves it alone.
  auto second = MakePrintTemplate();
  ASSERT_NE(second->OpenDocumentFile(nullptr), nullptr);
  EXPECT_EQ(PrintView, second->GetView());
  EXPECT_EQ(second->OpenDocumentFile("form.prn"), nullptr);  // the kit opens no files
  EXPECT_EQ(PrintView, second->GetView());
  template_.reset();
  EXPECT_EQ(PrintView, second->GetView());
  second.reset();
  EXPECT_EQ(PrintView, nullptr);
}

TEST_F(PrintFormsTest, FaxBackFormHasTheHeaderAndTheFieldsInListOrder) {
  // Through the sheet: the product profile's records, then the store's
  // values (VRST replaces the profile's value in place).
  velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
  ProductPropertySheet sheet;
  PrintChannel channel;
  sheet.SetChannel(kMethodFaxBackForm, &channel);
  FieldList& store = sheet.GetFieldStore();
  store.RemoveAll();
  store.Set("_FBR", "1");
  store.Set("FNAM", "Ann");
  store.Set("LNAM", "Smith");
  store.Set("dlpr", "9,");
  store.Set("VRST", "0200");
  store.Set("ADDR", "12:30 Main St: rear");
  const std::string path = Dir() + "/fax.pdf";
  ScopedPrintDialogHook dialog([path](const PrintDialogRequest&) { return PrintTarget{"", path}; });
  ASSERT_EQ(sheet.PrintRegistrationForm(kFaxBackForm, 0), 1);
  EXPECT_TRUE(boxes.seen.empty());
  const PdfPage page = ReadPage(path);
  EXPECT_NEAR(page.width, 612, 0.5) << "letter-size paper";
  EXPECT_NEAR(page.height, 792, 0.5);

  // Three lines centred on x = 4.20 inch.
  const struct {
    double top;
    const char* text;
  } header[] = {
      {-30, "Please fax this form to 1-800-555-0177 or 1-503-555-0178."},
      {-48, "Receiving is automated so please do not alter this in any way."},
      {-66, "Do not send a cover sheet or other correspondence to this number."},
  };
  for (const auto& h : header) {
    const auto line = page.Line(h.top);
    ASSERT_FALSE(line.empty()) << h.text;
    EXPECT_EQ(LineText(line), h.text);
    EXPECT_NEAR((line.front()->Left() + line.back()->Right()) / 2, 420, kTolerance) << h.text;
  }

  const struct {
    const char* tag;
    const char* value;
  } rows[] = {{"MFGR", "NDRW"},
              {"PROD", "KVRA"},
              {"VERS", "0305"},
              {"VRST", "0200"},
              {"PRNM", "Stonewarden Special Edition"},
              {"RgVr", "W80521"},
              {"BlVr", "W80612"},
              {"FNAM", "Ann"},
              {"LNAM", "Smith"},
              {"ADDR", "12:30 Main St: rear"}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    ExpectRowAt(page, rows[i].tag, rows[i].value, 50, -100 - 18.0 * static_cast<double>(i));
  }
  for (const char* hidden : {"<mFNM>", "<_FBR>", "<dlpr>", "Fold", "Tape", "Place"}) {
    EXPECT_TRUE(page.Find(hidden).empty()) << hidden;
  }
  // The rows' font is extra-bold (the bold face) and fits the row pitch.
  const PdfWord* first = page.Find("<MFGR>").front();
  EXPECT_GT(first->Height(), 12);
  EXPECT_LE(first->Height(), 18);
  std::string error;
  const auto fonts = velko::test::PdfFontNames(path, error);
  ASSERT_FALSE(fonts.empty()) << error;
  for (const std::string& font : fonts) EXPECT_NE(font.find("Bold"), std::string::npos) << font;

  // No fold marks or stamp box on the fax-back page.
  last_ = path;
  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  EXPECT_LT(HorizontalInk(picture, 0, 49, 366), 0.05);
  EXPECT_LT(HorizontalInk(picture, 680, 755, 20), 0.05);
}

TEST_F(PrintFormsTest, MailBackFormIsASelfMailerAboveTheRows) {
  FieldList fields;
  fields.Set("FNAM", "Ann");
  fields.Set("LNAM", "Smith");
  const PdfPage page = Print(fields, kMailBackForm, "mail");

  // The address, three lines in the 12-point extra-bold font from (3.00,
  // -1.60) down.
  const char* address[] = {"Lumbervale Product Registration", "PO Box 4410",
                           "Portland, OR 97208-4410"};
  const auto first = page.Line(-160, 290, 710);
  ASSERT_FALSE(first.empty());
  const double lineHeight = first.front()->Height();
  EXPECT_GT(lineHeight, 17.5) << "12 points and their descent";
  EXPECT_LT(lineHeight, 21.5);
  for (int i = 0; i < 3; ++i) {
    const auto line = page.Line(-160 - lineHeight * i, 290, 710);
    ASSERT_FALSE(line.empty()) << address[i];
    EXPECT_EQ(LineText(line), address[i]);
    EXPECT_NEAR(line.front()->Left(), 300, kTolerance) << address[i];
  }

  // "Place Postage Here" word-wrapped and centred in the stamp box.
  double top = -40;
  for (const char* word : {"Place", "Postage", "Here"}) {
    const auto found = page.Find(word);
    ASSERT_EQ(found.size(), 1u) << word;
    EXPECT_NEAR(found[0]->Top(), top, kTolerance) << word;
    EXPECT_NEAR((found[0]->Left() + found[0]->Right()) / 2, (682 + 753) / 2.0, kTolerance) << word;
    top -= found[0]->Height();
  }
  ExpectWordAt(page, "Fold", 700, -371);
  ExpectWordAt(page, "Fold", 700, -737);
  EXPECT_EQ(page.Find("Fold").size(), 2u);
  // The tape marks are the icons: pictures, not words.
  EXPECT_TRUE(page.Find("Tape").empty());

  ExpectRowAt(page, "FNAM", "Ann", 50, -370);
  ExpectRowAt(page, "LNAM", "Smith", 50, -388);

  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  // Fold marks at 3.66 and 7.32 inch: 0 to 0.50 inch and 7.00 to 8.50 inch,
  // nothing drawn between them.
  for (int y : {366, 732}) {
    SCOPED_TRACE(y);
    EXPECT_GT(HorizontalInk(picture, 0, 49, y), 0.95);
    EXPECT_GT(HorizontalInk(picture, 700, 849, y), 0.95);
    EXPECT_LT(HorizontalInk(picture, 60, 690, y), 0.05);
  }
  ExpectBox(picture, 680, -20, 755, -120);
  // The icons: the top one from (4.09, -0.48), the side ones from (0.20,
  // -1.83) and (7.66, -1.83), each 0.32 inch square.
  EXPECT_GT(DarkPixels(picture, 409, 48, 440, 79), 60);
  EXPECT_GT(DarkPixels(picture, 20, 183, 51, 214), 60);
  EXPECT_GT(DarkPixels(picture, 766, 183, 797, 214), 60);
  EXPECT_EQ(DarkPixels(picture, 375, 18, 400, 46), 0) << "no drawn tape box";
}

TEST_F(PrintFormsTest, AMissingTapeIconIsDrawnAsABoxWithTheWord) {
  const struct {
    const char* name;
    bool top, side;
  } cases[] = {{"top icon missing", true, false},
               {"side icon missing", false, true},
               {"both missing", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenViewWithoutIcons(c.top, c.side);
    FieldList fields;
    fields.Set("FNAM", "Ann");
    const PdfPage page = Print(fields, kMailBackForm, c.name);
    const QImage picture = Picture();
    ASSERT_FALSE(picture.isNull());
    if (c.top) {
      ASSERT_EQ(page.Line(-26, 390, 420).size(), 1u);
      ExpectWordAt(page, "Tape", 401, -26);
      ExpectBox(picture, 375, -20, 475, -44);
      EXPECT_EQ(DarkPixels(picture, 409, 50, 440, 79), 0) << "no icon";
    } else {
      EXPECT_GT(DarkPixels(picture, 409, 48, 440, 79), 60);
    }
    // The side word runs from the bottom up, its reference point (the left
    // end, the top of the letters) at (0.42, -1.83) and (8.08, -1.83).
    std::vector<const PdfWord*> turned;
    for (const PdfWord* w : page.Find("Tape")) {
      if (w->Height() > w->Right() - w->Left()) turned.push_back(w);
    }
    if (c.side) {
      ASSERT_EQ(turned.size(), 2u);
      for (double x : {42.0, 808.0}) {
        const PdfWord* w = std::fabs(turned[0]->Left() - x) < std::fabs(turned[1]->Left() - x)
                               ? turned[0]
                               : turned[1];
        EXPECT_NEAR(w->Left(), x, kTolerance);
        EXPECT_NEAR(w->Bottom(), -183, kTolerance);
        EXPECT_GT(w->Top(), -183 + 15) << "the word runs upward";
      }
      ExpectBox(picture, 20, -158, 44, -233);
      ExpectBox(picture, 786, -158, 810, -233);
    } else {
      EXPECT_TRUE(turned.empty());
      EXPECT_GT(DarkPixels(picture, 20, 183, 51, 214), 60);
      EXPECT_GT(DarkPixels(picture, 766, 183, 797, 214), 60);
    }
  }
}

TEST_F(PrintFormsTest, RowsFillColumnsAndSkipWhatALongValueCovers) {
  struct Place {
    int field;  // index of the field in the list
    double x, y;
    bool pastTheEdge = false;  // the row runs off the page: only its start is there
  };
  struct Case {
    const char* name;
    int kind;
    int count;           // fields R000, R001, ... valued "v<index>"
    int longField = -1;  // this one holds a 40-character value
    std::vector<Place> places;
    std::vector<std::pair<double, double>> empty;  // row starts left free
  };
  const Case cases[] = {
      {"60 fields on the fax-back form: 53, then 7 from x = 3.00",
       kFaxBackForm,
       60,
       -1,
       {{0, 50, -100}, {1, 50, -118}, {52, 50, -1036}, {53, 300, -100}, {59, 300, -208}},
       {}},
      {"40 fields on the mail-back form: 38, then 2",
       kMailBackForm,
       40,
       -1,
       {{0, 50, -370}, {37, 50, -1036}, {38, 300, -370}, {39, 300, -388}},
       {}},
      {"a 40-character value in row 3: columns 2 and 3 skip row 3, column 4 uses it",
       kFaxBackForm,
       53 + 52 + 52 + 4,
       3,
       {{3, 50, -154},
        {55, 300, -136},
        {56, 300, -172},
        {104, 300, -1036},
        {107, 550, -136},
        {108, 550, -172},
        {156, 550, -1036},
        {160, 800, -154, true}},
       {{300, -154}, {550, -154}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldList fields;
    for (int i = 0; i < c.count; ++i) {
      const std::string value = i == c.longField ? std::string(40, 'L') : "v" + std::to_string(i);
      fields.Set(Tag(i).c_str(), value.c_str());
    }
    const PdfPage page = Print(fields, c.kind, "rows-" + std::to_string(&c - cases));
    for (const Place& p : c.places) {
      if (p.pastTheEdge) {
        const auto row = RowWords(page, p.x, p.y);
        ASSERT_FALSE(row.empty()) << Tag(p.field);
        EXPECT_EQ(row[0]->text.rfind("<" + Tag(p.field), 0), 0u) << row[0]->text;
        continue;
      }
      ExpectRowAt(page, Tag(p.field),
                  p.field == c.longField ? std::string(40, 'L') : "v" + std::to_string(p.field),
                  p.x, p.y);
    }
    for (auto [x, y] : c.empty) {
      EXPECT_TRUE(page.Line(y, x - 5, x + 5).empty()) << "row at " << x << "," << y;
    }
  }
}

TEST_F(PrintFormsTest, InternalTagsNeverPrintAndAnEmptyValueKeepsItsTag) {
  FieldList fields;
  fields.Set("_FBR", "1");
  fields.Set("dlpr", "9,");
  fields.Set("FNAM", "Ann");
  fields.Set("_CAL", "1-800-555-0142");
  fields.Set("mFNM", "Lumbervale");
  fields.Set("EMPT", "");
  fields.Set("LNAM", "Smith");
  const PdfPage page = Print(fields, kFaxBackForm, "tags");
  ExpectRowAt(page, "FNAM", "Ann", 50, -100);
  ExpectRowAt(page, "EMPT", "", 50, -118);
  ExpectRowAt(page, "LNAM", "Smith", 50, -136);
  for (const char* word : {"<_FBR>", "<dlpr>", "<_CAL>", "<mFNM>", "9,", "1-800-555-0142"}) {
    EXPECT_TRUE(page.Find(word).empty()) << word;
  }
}

// The fax-back header names the numbers the setting gives, one a line, as
// a sentence reads them: one number alone, two with "or", more with commas
// before the "or"; blank lines and blanks around a number are no part of
// it, and a setting with no number asks for the fax without one.
TEST_F(PrintFormsTest, TheFaxHeaderNamesOneNumberAsOneNumber) {
  const struct {
    const char* setting;
    const char* header;
  } cases[] = {
      {"1-800-555-0177", "Please fax this form to 1-800-555-0177."},
      {"1-800-555-0177\\n", "Please fax this form to 1-800-555-0177."},
      {"\\n  1-800-555-0177 \\n\\n", "Please fax this form to 1-800-555-0177."},
      {"1-800-555-0177\\n1-503-555-0178",
       "Please fax this form to 1-800-555-0177 or 1-503-555-0178."},
      {"1-800-555-0177\\n1-503-555-0178\\n1-206-555-0179",
       "Please fax this form to 1-800-555-0177, 1-503-555-0178 or 1-206-555-0179."},
      {"", "Please fax this form."},
  };
  FieldList fields;
  fields.Set("FNAM", "Ann");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    velko::settings::SetCurrent(velko::settings::Settings::Parse(
        std::string("RegistrationFaxNumbers=") + c.setting + "\n"));
    const PdfPage page = Print(fields, kFaxBackForm, "numbers" + std::to_string(++n));
    const auto line = page.Line(-30);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(LineText(line), c.header);
    EXPECT_NEAR((line.front()->Left() + line.back()->Right()) / 2, 420, kTolerance);
  }
}
