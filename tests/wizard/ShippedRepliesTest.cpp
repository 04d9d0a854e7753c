// The shipped reply scripts on the page they land on: the product sheet's
// method page, where the buyer pressed Finish with the modem. First the
// answer to the registration (the order offer), then the answer to the
// order, as the service gives them for a caller. Each text a reply adds
// must be readable where it stands: inside the page, clear of every other
// visible control and of a group box's border, with room for all its
// words; and each reply keeps the wizard open on the page (it moves the
// page and back). A picture of each page goes to test-output/replies/.
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/CommandRecord.h"
#include "formats/PacketBuffer.h"
#include "platform/ui/Wizard.h"
#include "service/replies/ReplyScript.h"
#include "tests/support/SourceDir.h"
#include "tests/support/UiFixture.h"
#include "tests/support/WizardDriver.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"

using namespace velko::formats;

using namespace velko::ui;
using namespace velko::wizard;

namespace {

std::string Describe(const Rect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// What stands in the way of a text at `r` on `page`, or "" when nothing
// does. A group box may hold the text inside its border, below its title.
std::string Obstacle(Window page, Window text) {
  const Rect r = text.GetRect();
  if (!Inside(r, page.ClientRect())) return "it leaves the page " + Describe(page.ClientRect());
  for (Window w = page.FirstChild(); w; w = w.NextSibling()) {
    if (w == text || !w.IsVisible()) continue;
    const Rect c = w.GetRect();
    const std::string what = w.ClassName() + " \"" + w.Text() + "\" at " + Describe(c);
    if (w.ButtonType() == static_cast<int>(BS_GROUPBOX)) {
      const int band = QFontMetrics(w.Font()).height();
      const Rect inner{c.left + 4, c.top + band, c.right - 4, c.bottom - 4};
      if (Overlap(r, c) && !Inside(r, inner)) return "it crosses the border of the box " + what;
    } else if (Overlap(r, c)) {
      return "it covers the " + what;
    }
  }
  // The words, wrapped as the control wraps them, need no more room.
  const QRect needed =
      QFontMetrics(text.Font())
          .boundingRect(QRect(0, 0, r.Width(), 10000),
                        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, ToQt(text.Text()));
  if (needed.width() > r.Width() || needed.height() > r.Height()) {
    return "its words need " + std::to_string(needed.width()) + "x" +
           std::to_string(needed.height()) + " pixels, more than its " + std::to_string(r.Width()) +
           "x" + std::to_string(r.Height());
  }
  return {};
}

std::optional<std::string> CallerValue(std::string_view tag) {
  // A long first name, so the texts have room to spare for most.
  if (tag == "FNAM") return std::string("Bartholomew");
  if (tag == "PCOD") return std::string("PRKD771");
  return std::nullopt;
}

struct Row {
  const char* name;
  int location;  // entry of the location list
};
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class ShippedRepliesTest : public UiTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    velko::test::ResetPageFlags();
    velko::service::ScriptError error;
    ASSERT_TRUE(replies.LoadFolder(velko::test::SourceDir() + "/service/scripts", &error))
        << error.Text();
    ASSERT_TRUE(sheet.Create());
  }
  void TearDown() override {
    sheet.DestroyWindow();
    UiTest::TearDown();
  }
  Window Page() const { return sheet.GetActivePage()->GetWindow(); }

  // The reply to a caller of this product with record type `type`, run on
  // the sheet as the modem session runs it; returns the texts it added.
  std::vector<Window> Answer(const char* type) {
    const velko::service::ReplyScript* script = replies.Choose("KVRA", type);
    EXPECT_NE(script, nullptr) << "no shipped script answers " << type;
    if (script == nullptr) return {};
    std::set<QWidget*> before;
    for (Window w = Page().FirstChild(); w; w = w.NextSibling()) before.insert(w.widget());
    const std::string payload = velko::service::RenderReply(*script, CallerValue);
    PacketBuffer reply;
    reply.Append(payload.data(), static_cast<int>(payload.size()));
    reply.FinishPacket();
    reply.SetLength(0);
    sheet.pageMovedFlag = 0;
    unsigned char* record = nullptr;
    while (NextCommand(&reply, &record)) sheet.ExecutePageCommand(record);
    std::vector<Window> added;
    for (Window w = Page().FirstChild(); w; w = w.NextSibling()) {
      if (!before.count(w.widget()) && w.ClassName() == "Static") added.push_back(w);
    }
    return added;
  }
  void Picture(const std::string& name) {
    const QString folder = QStringLiteral(VELKO_TEST_OUTPUT "/replies");
    QDir().mkpath(folder);
    sheet.GetWindow().widget()->grab().save(folder + "/" + ToQt(name) + ".png");
  }

  velko::service::ReplySet replies;
  ScopedMessageBoxHook boxes{IDOK};
  ProductPropertySheet sheet;
};

TEST_P(ShippedRepliesTest, EachTextStandsInFreeSpaceAndTheWizardStaysOnThePage) {
  ASSERT_TRUE(sheet.SetActivePage(3));
  ASSERT_EQ(sheet.GetActivePage()->TemplateId(), kMethodPageId);
  Window location = Page().GetDlgItem(kLocationList);
  location.SetCurSel(GetParam().location);
  sheet.GetActivePage()->OnCommand(kLocationList, CBN_SELCHANGE);

  for (const char* type : {"Register", "Order"}) {
    SCOPED_TRACE(type);
    const std::vector<Window> texts = Answer(type);
    EXPECT_FALSE(texts.empty()) << "the reply shows nothing";
    EXPECT_EQ(sheet.pageMovedFlag, 1) << "the wizard would close at once";
    EXPECT_EQ(sheet.GetActivePage()->TemplateId(), kMethodPageId);
    Picture(std::string(GetParam().name) + "-" + type);
    for (Window text : texts) {
      EXPECT_EQ(Obstacle(Page(), text), "")
          << "\"" << text.Text() << "\" at " << Describe(text.GetRect());
    }
  }
  EXPECT_EQ(sheet.GetDlgItem(ID_WIZFINISH).Text(), "Order");
}

INSTANTIATE_TEST_SUITE_P(Locations, ShippedRepliesTest,
                         testing::Values(Row{"TollFree", 0}, Row{"Outside", 1}),
                         [](const testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
