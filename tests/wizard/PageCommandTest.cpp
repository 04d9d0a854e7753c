// The service's page commands acting on the real wizard: each reply is
// built as command records on the wire, walked with NextCommand and handed
// to the sheet, as the modem session does after the call.
#include <sys/mman.h>
#include <unistd.h>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/CommandRecord.h"
#include "formats/PacketBuffer.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Wizard.h"
#include "store/SavedDataFile.h"
#include "tests/support/SourceDir.h"
#include "tests/support/UiFixture.h"
#include "tests/support/WizardDriver.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegPropPage.h"

using namespace velko::formats;

using namespace velko::ui;
using namespace velko::wizard;

namespace velko::ui {
// A rectangle that differs shows its corners.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace velko::ui

namespace {

// The values are positions in the command table: MakeCommand takes one as its first argument, and
// EveryRecordIsExecutedWithinItsOwnBytes counts through the same range by number. The order
// therefore has to match that table. The second list goes on where this one stops, ADJF being 11
// and GSNM 12, up to TCMD at 22.
enum : int { SETF = 0, SETP, HIDF, SHWA, SHOF, ADED, ADHP, ADCT, STCP, NSCR, PSCR, ADJF };
enum : int { GSNM = 12, GOTO, TXTL, TXTC, TXTR, FNTN, FNTS, FNTY, PAGE, SETB, TCMD };

// Encodes the commands one after another into one payload. The check is an EXPECT because an
// ASSERT returns without a value and does not compile in a function that returns a string; a
// command that cannot be encoded fails the test, but the loop goes on with the next.
std::string Records(const std::vector<Command>& commands) {
  std::string payload;
  for (const Command& c : commands) {
    std::string error;
    EXPECT_TRUE(AppendCommand(payload, c, &error)) << error;
  }
  return payload;
}

// Walks `payload` as the reply of a session; returns the records executed.
int Execute(CMyPropertySheet& sheet, const std::string& payload) {
  PacketBuffer reply;
  reply.Append(payload.data(), static_cast<int>(payload.size()));
  reply.FinishPacket();
  // NextCommand still finds the records after this, so the length serves here as the reading
  // position, and 0 starts the walk at the first record. It comes after FinishPacket, once the
  // payload is complete.
  reply.SetLength(0);
  int count = 0;
  unsigned char* record = nullptr;
  while (NextCommand(&reply, &record)) {
    sheet.ExecutePageCommand(record);
    ++count;
  }
  return count;
}

int Execute(CMyPropertySheet& sheet, const std::vector<Command>& commands) {
  return Execute(sheet, Records(commands));
}

// Bytes placed at the very end of a readable page that an unreadable page
// follows, so a read past them faults in every build.
class GuardedBytes {
 public:
  // Maps two adjacent pages and lays the bytes against the border between them. With 4096-byte
  // pages and 12 bytes, data() is base_ + 4084 and the last byte is at 4095, so reading one more
  // hits the second page. The bytes must fit in one page, or the copy would start before the
  // mapping.
  explicit GuardedBytes(const std::string& bytes)
      : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    base_ = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    data_ = base_ + page_ - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { munmap(base_, 2 * page_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const unsigned char* data() const { return data_; }

 private:
  size_t page_;
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string SampleBitmap(const char* name) {
  return ReadFile(velko::test::SourceDir() + "/tests/data/bitmap/" + name);
}

// Each test gets a created sheet standing on page 0. The sheet object is built with the fixture,
// before SetUp runs, and only its window is made in SetUp; TearDown takes the window down again
// before the base fixture cleans up.
class PageCommandTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    velko::test::ResetPageFlags();
    ASSERT_TRUE(sheet.Create());
  }
  void TearDown() override {
    sheet.DestroyWindow();
    UiTest::TearDown();
  }
  // Looks the id up on the page that is active at the time of the call, so the same id can give
  // nothing after a page turn. Button() asks the sheet itself, where Back, Next and Finish live.
  Window Control(int id) const { return sheet.GetActivePage()->GetDlgItem(id); }
  Window Button(int id) const { return sheet.GetDlgItem(id); }
  int ChildCount() const {
    int n = 0;
    for (Window w = sheet.GetActivePage()->GetWindow().FirstChild(); w; w = w.NextSibling()) ++n;
    return n;
  }

  ScopedMessageBoxHook boxes{IDOK};
  ProductPropertySheet sheet;
};

TEST_F(PageCommandTest, FieldCommandsFillShowAndHideTheActivePagesControls) {
  ASSERT_EQ(sheet.GetActiveIndex(), 0);
  Execute(sheet, {MakeCommand(SETF, "FNAM", {}, "Ada"), MakeCommand(SHOF, "FNAM"),
                  MakeCommand(SETF, "CTRY", {}, "can"), MakeCommand(HIDF, "LNAM"),
                  MakeCommand(SETF, "SND1", {}, "1")});  // page 3's control: nothing here
  EXPECT_EQ(Control(kFirstNameEdit).Text(), "Ada");
  EXPECT_TRUE(Control(kFirstNameEdit).IsShown());
  EXPECT_EQ(Control(kCountryList).Text(), "CANADA") << "the first entry the value begins";
  EXPECT_FALSE(Control(kLastNameEdit).IsShown());
  Execute(sheet, {MakeCommand(SHOF, "LNAM")});
  EXPECT_TRUE(Control(kLastNameEdit).IsShown());

  // The values are collected with the page as usual.
  ASSERT_TRUE(sheet.SetActivePage(1));
  EXPECT_EQ(sheet.GetFieldStore().GetValue("FNAM").Text(), "Ada");
  EXPECT_EQ(sheet.GetFieldStore().GetValue("CTRY").Text(), "CANADA");
  EXPECT_EQ(sheet.pageMovedFlag, 0);
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(PageCommandTest, AdjfMovesAndResizesThenHidesAndShofShowsItAgain) {
  Window first = Control(kFirstNameEdit);
  Window last = Control(kLastNameEdit);
  const Rect lastBefore = last.GetRect();
  // The four numbers are width, height, left and top: {100, 20, 30, 40} puts the control at left
  // 30, top 40 and ends it at 30 + 100 = 130 and 40 + 20 = 60. For LNAM the height 20 is ignored
  // along with the width 0, since one zero keeps the whole size.
  Execute(sheet, {MakeCommand(ADJF, "FNAM", {100, 20, 30, 40}),
                  MakeCommand(ADJF, "LNAM", {0, 20, -200, -200}),
                  MakeCommand(ADJF, "XTRA", {10, 10, 10, 10})});  // no control: nothing
  EXPECT_EQ(first.GetRect(), (Rect{30, 40, 130, 60}));
  EXPECT_FALSE(first.IsShown());
  EXPECT_EQ(last.GetRect(), lastBefore) << "width 0 keeps the size, -200/-200 the place";
  EXPECT_FALSE(last.IsShown());

  // Only one of the two keeps its part: a zero height keeps the size.
  Execute(sheet, {MakeCommand(ADJF, "LNAM", {50, 0, 5, 6}), MakeCommand(SHOF, "FNAM")});
  EXPECT_EQ(last.GetRect(), (Rect{5, 6, 5 + lastBefore.Width(), 6 + lastBefore.Height()}));
  EXPECT_TRUE(first.IsShown());
  EXPECT_EQ(first.GetRect(), (Rect{30, 40, 130, 60})) << "shown again where it was moved";
}

// The place is kept only when left and top are both below -100, the size
// only when the width or the height is below 1.
TEST_F(PageCommandTest, AdjfKeepsThePlaceOrTheSizeOnlyForItsOwnRectangles) {
  struct Row {
    const char* name;
    int width, height, left, top;
    bool keepsPlace, keepsSize;
  };
  const Row rows[] = {
      {"left alone below -100", 30, 40, -200, 6, false, false},
      {"top alone below -100", 30, 40, 5, -200, false, false},
      {"both at -100", 30, 40, -100, -100, false, false},
      {"both below -100", 30, 40, -101, -101, true, false},
      {"width 1", 1, 40, 5, 6, false, false},
      {"height 1", 30, 1, 5, 6, false, false},
      {"width 0", 0, 40, 5, 6, false, true},
      {"height -1", 30, -1, 5, 6, false, true},
  };
  Window last = Control(kLastNameEdit);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    last.Move(Rect{50, 60, 150, 80});
    Execute(sheet, {MakeCommand(ADJF, "LNAM", {row.width, row.height, row.left, row.top})});
    const int left = row.keepsPlace ? 50 : row.left, top = row.keepsPlace ? 60 : row.top;
    const int width = row.keepsSize ? 100 : row.width, height = row.keepsSize ? 20 : row.height;
    EXPECT_EQ(last.GetRect(), (Rect{left, top, left + width, top + height}));
  }
}

TEST_F(PageCommandTest, AddedControlsBelongToThePageAndAreCollectedAndFilledUnderTheirTag) {
  ASSERT_EQ(sheet.NextDynamicId(), 2901);
  // Both edits carry the same tag, yet each gets a control and an id of its own: 2901, then 2902.
  // ADCT gives SND1 the id its map entry holds and so uses up none, and OPTN, which has no entry,
  // takes 2903. That leaves 2904 as the next one.
  Execute(sheet, {MakeCommand(ADED, "XTRA", {120, 20, 10, 150, 0}),
                  MakeCommand(ADED, "XTRA", {120, 20, 140, 150, 0}),
                  MakeCommand(ADCT, "SND1", {16, 16, 270, 150, 0, 0}),
                  MakeCommand(ADCT, "OPTN", {16, 16, 300, 150, 0, 0})});
  Window edit1 = Control(2901);
  Window edit2 = Control(2902);
  ASSERT_TRUE(edit1);
  ASSERT_TRUE(edit2);
  EXPECT_EQ(edit1.ClassName(), "Edit");
  EXPECT_EQ(edit2.GetRect(), (Rect{140, 150, 260, 170}));
  EXPECT_EQ(edit2.Style(), 0x50810000u);
  EXPECT_EQ(edit2.ExStyle(), WS_EX_CLIENTEDGE);
  EXPECT_EQ(edit2.Text(), "");
  // Two controls now answer to XTRA, and the test accepts either id from the lookup. The steps
  // below type into whichever one was returned, because its text is what the store holds after the
  // page turn.
  const int xtra = sheet.TagToControlId("XTRA", false);
  EXPECT_TRUE(xtra == 2901 || xtra == 2902) << xtra;

  Window mapped = Control(kCorporateCheck);  // the map binds SND1 to 1213
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped.ClassName(), "Button");
  EXPECT_EQ(mapped.Style(), 0x50000003u);
  EXPECT_EQ(mapped.Text(), "");
  Window added = Control(2903);  // a tag without an id takes the next one
  ASSERT_TRUE(added);
  EXPECT_EQ(sheet.TagToControlId("OPTN", false), 2903);
  EXPECT_EQ(sheet.NextDynamicId(), 2904);

  Control(xtra).SetText("Pinewood");
  added.Click();
  ASSERT_TRUE(sheet.SetActivePage(1));
  EXPECT_EQ(sheet.GetFieldStore().GetValue("XTRA").Text(), "Pinewood");
  EXPECT_EQ(sheet.GetFieldStore().GetValue("OPTN").Text(), "1");
  EXPECT_EQ(sheet.GetFieldStore().GetValue("SND1").Text(), "0");

  // Back on the page, the added controls are filled from the saved values.
  ASSERT_TRUE(sheet.SetActivePage(0));
  Control(xtra).SetText("");
  ASSERT_TRUE(sheet.SetActivePage(1));
  EXPECT_EQ(sheet.GetFieldStore().GetValue("XTRA").Text(), "");
  sheet.GetFieldStore().Set("XTRA", "Oak");
  ASSERT_TRUE(sheet.SetActivePage(0));
  EXPECT_EQ(Control(xtra).Text(), "Oak");
}

TEST_F(PageCommandTest, PageCommandsMoveOneStepWithinThePages) {
  ASSERT_TRUE(sheet.SetActivePage(3));  // the method page
  Execute(sheet, {MakeCommand(PSCR, "????")});
  EXPECT_EQ(sheet.GetActiveIndex(), 2);
  EXPECT_EQ(sheet.pageMovedFlag, 1);
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_BACK | PSWIZB_NEXT);

  sheet.pageMovedFlag = 0;
  // The first step goes from page 2 to 3 and sets the flag; the second finds no further page. The
  // flag is cleared by hand beforehand, because a 1 left by an earlier step would hide whether
  // this one set it.
  Execute(sheet, {MakeCommand(NSCR, "????"), MakeCommand(NSCR, "????")});
  EXPECT_EQ(sheet.GetActiveIndex(), 3) << "past the last page nothing moves";
  EXPECT_EQ(sheet.pageMovedFlag, 1);

  ASSERT_TRUE(sheet.SetActivePage(0));
  sheet.pageMovedFlag = 0;
  Execute(sheet, {MakeCommand(PSCR, "????")});
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  EXPECT_EQ(sheet.pageMovedFlag, 0) << "a move that goes nowhere is no move";
}

// NSCR and PSCR read no tag: a record of length 0 changes the page, and
// the records after it run on the page it went to.
TEST_F(PageCommandTest, APageCommandOfLengthZeroMovesAndTheScriptGoesOn) {
  const std::string nscr("NSCR\0\0\0\0", 8), pscr("PSCR\0\0\0\0", 8);
  EXPECT_EQ(Execute(sheet, nscr + Records({MakeCommand(TXTL, "____", {100, 20, 10, 10, 0},
                                                       "On the next page")})),
            2);
  EXPECT_EQ(sheet.GetActiveIndex(), 1);
  EXPECT_EQ(sheet.pageMovedFlag, 1);
  bool added = false;
  for (Window w = sheet.GetActivePage()->GetWindow().FirstChild(); w; w = w.NextSibling())
    added = added || (w.ClassName() == "Static" && w.Text() == "On the next page");
  EXPECT_TRUE(added) << "the text went on the page NSCR moved to";

  EXPECT_EQ(Execute(sheet, pscr + Records({MakeCommand(SETF, "FNAM", {}, "Ann")})), 2);
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  EXPECT_EQ(Control(kFirstNameEdit).Text(), "Ann");
}

TEST_F(PageCommandTest, TextCommandsMarkTheFinishingPageAndTurnFinishIntoOrder) {
  struct Row {
    const char* text;
    bool finishHere;
    const char* caption;  // nullptr: the Finish text is not set
  };
  // Blanks around the text are ignored, and upper and lower case differ. SetFinish must be the
  // whole text, so one more word makes it nothing. MakeItAnOrder only has to come first: what
  // follows becomes the caption, as in Buy the full edition, and with nothing after it the caption
  // is Order.
  const Row rows[] = {
      {"SetFinish", true, nullptr},
      {"  SetFinish \t", true, nullptr},
      {"setfinish", false, nullptr},
      {"SetFinish now", false, nullptr},
      {"MakeItAnOrder", false, "Order"},
      {"  MakeItAnOrder ", false, "Order"},
      {"MakeItAnOrderBuy the full edition", false, "Buy the full edition"},
      {"makeitanorder", false, nullptr},
      {"MakeItAnOrde", false, nullptr},
  };
  ASSERT_TRUE(sheet.SetActivePage(1));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto* page = dynamic_cast<BasePropertyPage*>(sheet.GetActivePage());
    // Each row has to undo what the one before may have changed: an order text hides Back and
    // Next, shows Finish and renames it. The mark, the buttons, the caption and Back are therefore
    // put back before the command runs.
    page->SetFinishHere(0);
    sheet.SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    Button(ID_WIZFINISH).SetText("Finish");
    Button(ID_WIZBACK).Show();
    Execute(sheet, {MakeCommand(TCMD, "____", {}, row.text)});
    EXPECT_EQ(page->GetFinishHere(), row.finishHere ? 1 : 0);
    if (row.caption) {
      EXPECT_EQ(Button(ID_WIZFINISH).Text(), row.caption);
      EXPECT_TRUE(Button(ID_WIZFINISH).IsShown());
      EXPECT_FALSE(Button(ID_WIZNEXT).IsShown());
      EXPECT_FALSE(Button(ID_WIZBACK).IsShown());
    } else {
      // This branch also covers the rows that set the mark. SetFinish alone leaves the buttons as
      // they are; Finish appears when UpdateWizardButtons next works them out from the mark, as
      // the end of the test shows.
      EXPECT_EQ(Button(ID_WIZFINISH).Text(), "Finish");
      EXPECT_FALSE(Button(ID_WIZFINISH).IsShown());
    }
  }

  // A question page marked as the finishing page offers Back and Finish.
  sheet.DestroyWindow();
  ASSERT_TRUE(sheet.Create());
  ASSERT_TRUE(sheet.SetActivePage(1));
  Execute(sheet, {MakeCommand(TCMD, "____", {}, " SetFinish ")});
  sheet.UpdateWizardButtons();
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_BACK | PSWIZB_FINISH);
  EXPECT_TRUE(Button(ID_WIZFINISH).IsShown());
}

TEST_F(PageCommandTest, TextRecordsAddLeftAlignedStatics) {
  const int before = ChildCount();
  Execute(sheet, {MakeCommand(TXTL, "____", {200, 16, 10, 120, 0}, "Left"),
                  MakeCommand(TXTC, "____", {200, 16, 10, 140, 0}, "Centre"),
                  MakeCommand(TXTR, "____", {200, 16, 10, 160, 0}, "Right")});
  EXPECT_EQ(ChildCount(), before + 3);
  int found = 0;
  for (Window w = sheet.GetActivePage()->GetWindow().FirstChild(); w; w = w.NextSibling()) {
    if (w.Id() != 0xFFFF || w.ClassName() != "Static") continue;
    const std::string text = w.Text();
    if (text != "Left" && text != "Centre" && text != "Right") continue;
    ++found;
    SCOPED_TRACE(text);
    EXPECT_EQ(w.Style(), 0x50000000u);
    EXPECT_TRUE(w.IsShown());
    const int top = text == "Left" ? 120 : text == "Centre" ? 140 : 160;
    EXPECT_EQ(w.GetRect(), (Rect{10, top, 210, top + 16}));
    auto* label = qobject_cast<QLabel*>(w.widget());
    ASSERT_NE(label, nullptr);
    // Holds for all three: TXTC and TXTR give a left-aligned label too, whatever their text says.
    EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
  }
  EXPECT_EQ(found, 3);
}

TEST_F(PageCommandTest, SetpShowsABitmapFileInTheTagsStaticAndNoBitmapRemovesIt) {
  // The map binds PRDT to 1301, a control these pages lack; give page 1 one.
  Window picture = CreateControl(sheet.GetActivePage()->GetWindow(), "Static", "",
                                 WS_CHILD | WS_VISIBLE | SS_BITMAP, Rect{10, 10, 90, 90}, 1301);
  auto* label = qobject_cast<QLabel*>(picture.widget());
  ASSERT_NE(label, nullptr);
  const std::string good = SampleBitmap("good-4bit.bmp");  // a full colour table
  ASSERT_FALSE(good.empty());

  Execute(sheet, {MakeCommand(SETP, "PRDT", {}, good)});
  EXPECT_FALSE(label->pixmap().isNull());
  const QImage expected = QImage::fromData(QByteArray(good.data(), good.size()), "BMP");
  EXPECT_EQ(label->pixmap().size(), expected.size());

  for (const char* refused :
       {"good-24bit.bmp", "good-8bit.bmp", "not-a-bitmap.bmp", "truncated.bmp"}) {
    SCOPED_TRACE(refused);
    // The good picture is put back first, so that the empty pixmap after the refused file shows a
    // picture being removed and not one that was missing from the start.
    Execute(sheet, {MakeCommand(SETP, "PRDT", {}, good)});
    ASSERT_FALSE(label->pixmap().isNull());
    Execute(sheet, {MakeCommand(SETP, "PRDT", {}, SampleBitmap(refused))});
    EXPECT_TRUE(label->pixmap().isNull());
  }

  // A tag bound to an edit, or to nothing, shows no picture.
  Control(kFirstNameEdit).SetText("Ada");
  Execute(sheet, {MakeCommand(SETP, "FNAM", {}, good), MakeCommand(SETP, "ZZZQ", {}, good)});
  EXPECT_EQ(Control(kFirstNameEdit).Text(), "Ada");
}

TEST_F(PageCommandTest, CommandsWithoutActionAndUnknownNamesAreSkipped) {
  const int before = ChildCount();
  Command unknown;
  unknown.name = "WHAT";
  unknown.parameter = std::string("FNAM\0\0\0\x05", 8);
  const int executed = Execute(
      sheet,
      {unknown, MakeCommand(SHWA, "FNAM", {1}), MakeCommand(ADHP, "FNAM", {1, 2, 3, 4, 5}),
       MakeCommand(STCP, "FNAM", {1}), MakeCommand(GSNM, "FNAM"), MakeCommand(GOTO, "FNAM", {2}),
       MakeCommand(FNTN, "FNAM"), MakeCommand(FNTS, "FNAM"), MakeCommand(FNTY, "FNAM"),
       MakeCommand(PAGE, "FNAM"), MakeCommand(SETB, "FNAM"), MakeCommand(SETF, "FNAM", {}, "Zed")});
  // One unknown record, ten known ones without an action and the closing SETF make 12, so the walk
  // stepped over each by its length. The checks below show that GOTO turned no page and ADHP took
  // no id.
  EXPECT_EQ(executed, 12);
  EXPECT_EQ(Control(kFirstNameEdit).Text(), "Zed") << "the record after them still acts";
  EXPECT_EQ(ChildCount(), before);
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  EXPECT_EQ(sheet.NextDynamicId(), 2901);
}

// The broken record is 12 bytes long: four for the name, four for the length with the high byte
// first, and four of the promised 64. Its text is split into two literals because an F straight
// after \x40 would be read as part of the hex number.
TEST_F(PageCommandTest, ARecordRunningPastTheReplyEndsTheScriptAfterTheRecordsBeforeIt) {
  // HIDF whose length says 64 bytes follow, in a reply that ends after 4.
  const std::string payload = Records({MakeCommand(SETF, "FNAM", {}, "Ann")}) + std::string(
                                                                                    "HIDF\0\0\0\x40"
                                                                                    "FNAM",
                                                                                    12);
  // Only SETF is handed over. HIDF names the first-name field as well, so the edit still being
  // shown proves that the cut record had no effect.
  EXPECT_EQ(Execute(sheet, payload), 1);
  EXPECT_EQ(Control(kFirstNameEdit).Text(), "Ann");
  EXPECT_TRUE(Control(kFirstNameEdit).IsShown());
}

TEST_F(PageCommandTest, EveryRecordIsExecutedWithinItsOwnBytes) {
  // The shortest record of each command, and an unknown one without a tag.
  std::vector<Command> commands;
  for (int n = 0; n < kCommandCount; ++n) {
    commands.push_back(MakeCommand(n, "FNAM", std::vector<int32_t>(CommandAt(n).integers, 0)));
  }
  Command unknown;
  unknown.name = "WHAT";
  commands.push_back(unknown);
  // The page commands without their tag, which they never read.
  commands.push_back(MakeCommand(NSCR, ""));
  commands.push_back(MakeCommand(PSCR, ""));

  PacketBuffer reply;
  const std::string payload = Records(commands);
  reply.Append(payload.data(), static_cast<int>(payload.size()));
  reply.FinishPacket();
  reply.SetLength(0);
  unsigned char* record = nullptr;
  size_t executed = 0;
  while (NextCommand(&reply, &record)) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(record), 4));
    // Exactly the record's bytes, with nothing readable after them.
    const GuardedBytes alone(
        std::string(reinterpret_cast<const char*>(record), 8 + CommandLength(record)));
    sheet.ExecutePageCommand(alone.data());
    ++executed;
  }
  EXPECT_EQ(executed, commands.size());
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
}

TEST_F(PageCommandTest, RectanglesBeyondWhatAWindowCanHaveAreCutToIt) {
  constexpr int kMax = (1 << 24) - 1;  // the largest window size
  Window first = Control(kFirstNameEdit);
  const int before = ChildCount();
  Execute(sheet, {MakeCommand(ADJF, "FNAM", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}),
                  MakeCommand(ADED, "XTRA", {INT_MAX, INT_MAX, INT_MIN, INT_MIN, 0}),
                  MakeCommand(TXTL, "____", {INT_MIN, INT_MAX, INT_MAX, INT_MIN, 0}, "Far"),
                  MakeCommand(ADCT, "OPTN", {INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0, 0})});
  // Place and size are each cut to 16777215 first, and the far edges are then the sum, 33554430,
  // which still fits an int. Adding INT_MAX to INT_MAX would overflow. A negative place is cut at
  // the other end, so INT_MIN becomes -16777215.
  EXPECT_EQ(first.GetRect(), (Rect{kMax, kMax, 2 * kMax, 2 * kMax}));
  EXPECT_FALSE(first.IsShown());
  EXPECT_EQ(ChildCount(), before + 3);
  EXPECT_EQ(Control(2901).GetRect().left, -kMax);
}

class NetworkNumberTest : public UiTest {};

TEST_F(NetworkNumberTest, OnlyInternationalAccessNumbersAreNetworkNumbers) {
  velko::settings::SetCurrent(velko::settings::Settings::Parse("DirectDialNumber=1-503-555-0199"));
  ProductPropertySheet sheet;
  ASSERT_EQ(CMyPropertySheet::DirectDialDigits(), "5035550199");
  const std::string forty = "4420794609442079460944207946094420794609";
  // Only digits count. A number is refused with fewer than eight, when they begin with 1800, or
  // when the direct-dial digits occur within the first 40. So 9,1-800-555-0142 becomes
  // 918005550142 and passes, 011 1 503 555 0199 contains 5035550199 and fails, and 30 digits plus
  // those 10 just fit the limit while 40 plus 10 do not.
  const struct {
    std::string number;
    bool network;
  } rows[] = {
      {"1-800-555-0142", false},                    // toll free, with dashes
      {"1 800 555 0142", false},                    // toll free, with blanks
      {"18005550142", false},                       //
      {"555-0199", false},                          // a seven-digit local number
      {"1234567", false},                           //
      {"12345678", true},                           // eight digits are enough
      {"1-503-555-0199", false},                    // the direct-dial number itself
      {"011 1 503 555 0199", false},                // the direct-dial number after a country code
      {"+44 20 7946 0958", true},                   // international
      {"0044-20-7946-0958", true},                  //
      {"9,1-800-555-0142", true},                   // a prefix in front: no longer 1800 first
      {forty + "5035550199", true},                 // the direct-dial digits after the 40th
      {forty.substr(0, 30) + "5035550199", false},  // ... and within the first 40
      {"", false},                                  //
      {"no digits here", false},                    //
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sheet.IsNetworkNumber(row.number.c_str()), row.network) << row.number;
  }

  // The direct-dial number is the deployment's.
  velko::settings::SetCurrent(
      velko::settings::Settings::Parse("DirectDialNumber=+44 161 496 0000"));
  // The setting is read at the call, so the sheet built earlier follows the new number. The digits
  // 00441614960000 contain 441614960000, while the former number is now an ordinary one.
  EXPECT_FALSE(sheet.IsNetworkNumber("00 44 161 496 0000"));
  EXPECT_TRUE(sheet.IsNetworkNumber("1-503-555-0199"));
  // Puts default settings back, since the last number would otherwise carry over into later tests
  // of the same run.
  velko::settings::SetCurrent(velko::settings::Settings{});
}

}  // namespace
