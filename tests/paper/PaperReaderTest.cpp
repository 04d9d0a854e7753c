// The paper intake's reader on the wizard's own pages: a registration
// printed by the print path to PDF, turned into a fax (204 x 196 and
// 204 x 98, one bit, skewed, with speckle and streaks) or a 300-dpi grey
// scan, comes back with every value right or sent to review; the form code
// gives every row for certain; damaged, empty and foreign pictures are
// refused with the reason.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "channels/FormFields.h"
#include "formats/FieldRecord.h"
#include "formats/FormLayout.h"
#include "platform/settings/Settings.h"
#include "service/paper/FormReader.h"
#include "service/paper/PageImage.h"
#include "tests/support/UiFixture.h"
#include "tools/paper-sim/FaxLine.h"
#include "tools/paper-sim/PrintPage.h"
#include "tools/paper-sim/Registrations.h"

using namespace velko::channels;

using namespace velko::formats;

using velko::paper::FormKind;
using velko::paper::FormReader;
using velko::paper::PageImage;
using velko::paper::PageRead;
using velko::papersim::PrintedForm;

namespace {

struct Row {
  std::string tag, value;
};

class PaperReaderTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    setenv("CUPS_SERVER", (Dir() + "/no-cups.sock").c_str(), 1);
    std::string why;
    ASSERT_TRUE(reader_.Open(velko::paper::ThisWizardKnowledge(), &why)) << why;
  }
  void TearDown() override {
    velko::settings::SetCurrent({});
    UiTest::TearDown();
  }
  std::string Dir() const { return std::getenv("HOME"); }

  // Registration `seed` printed as `form` into a PDF; the rows it shows.
  std::vector<Row> Print(uint64_t seed, PrintedForm form, const std::string& pdf,
                         bool code = false) {
    velko::settings::SetCurrent(
        velko::settings::Settings::Parse(code ? "PrintedFormCode=1\n" : ""));
    FieldList printed;
    std::string why;
    EXPECT_TRUE(velko::papersim::PrintRegistration(velko::papersim::MakeRegistration(seed), form,
                                                   pdf, &why, &printed))
        << why;
    std::vector<Row> rows;
    for (const FieldRecord* r : FormRows(printed, kTextFormFilter)) {
      rows.push_back({r->TagText(), std::string(reinterpret_cast<const char*>(r->Bytes()),
                                                static_cast<size_t>(r->Length()))});
    }
    return rows;
  }

  // The fax of `pdf` as the fax server's TIFF G4 file holds it, read back.
  PageImage Fax(const std::string& pdf, int ydpi, uint64_t seed) {
    PageImage fax, page;
    std::string why;
    EXPECT_TRUE(velko::papersim::FaxOfPdf(pdf, ydpi, velko::papersim::DrawFaxDamage(seed), seed,
                                          &fax, &why))
        << why;
    const std::string tiff = velko::papersim::FaxTiffBytes(fax.pix.get());
    EXPECT_TRUE(velko::paper::ReadPage(tiff, &page, &why)) << why;
    EXPECT_EQ(page.format, "TIFF G4");
    EXPECT_EQ(page.xdpi, 204);
    EXPECT_EQ(page.ydpi, ydpi);
    return page;
  }

  // Every printed row in its place with its tag, its value right when it is
  // certain; returns how many were certain.
  static size_t ExpectRightOrForReview(const std::vector<Row>& rows, PrintedForm form,
                                       const PageRead& read) {
    EXPECT_TRUE(read.form) << read.refusal;
    std::vector<size_t> lengths;
    for (const Row& r : rows) lengths.push_back(r.value.size());
    const bool fax = form == PrintedForm::kFaxBack;
    const std::vector<FormSlot> placed =
        LayOutFormRows(lengths, fax ? kFaxBackFirstRowY : kMailBackFirstRowY,
                       fax ? kFaxBackLastRow : kMailBackLastRow);
    std::map<std::pair<int, int>, const velko::paper::ReadField*> byPlace;
    for (const auto& f : read.fields) {
      EXPECT_TRUE(byPlace.emplace(std::pair{f.column, f.row}, &f).second);
    }
    size_t certain = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].tag + " \"" + rows[i].value + "\"");
      const auto at = byPlace.find({placed[i].column, placed[i].row});
      if (at == byPlace.end()) {
        EXPECT_TRUE(read.NeedsReview()) << "a row missed on a page stored without review";
        continue;
      }
      const velko::paper::ReadField& f = *at->second;
      byPlace.erase(at);
      if (!f.certain) {
        EXPECT_FALSE(f.doubt.empty());
        continue;
      }
      ++certain;
      EXPECT_EQ(f.tag, rows[i].tag);
      EXPECT_EQ(f.value, rows[i].value);
      EXPECT_GE(f.confidence, 0.0);
      EXPECT_LE(f.confidence, 1.0);
    }
    for (const auto& [place, f] : byPlace) {
      EXPECT_FALSE(f->certain) << "a row read certain where none was printed: <" << f->tag << ">";
    }
    return certain;
  }

  FormReader reader_;
};

TEST_F(PaperReaderTest, TheWizardsFaxBackPageFaxedComesBackRightOrSentToReview) {
  // Registration 6 has long values everywhere, 7 UTF-8 names and empty fields.
  for (uint64_t seed : {6u, 7u}) {
    const std::string pdf = Dir() + "/fax-" + std::to_string(seed) + ".pdf";
    const std::vector<Row> rows = Print(seed, PrintedForm::kFaxBack, pdf);
    ASSERT_GT(rows.size(), 30u);
    for (int ydpi : {196, 98}) {
      SCOPED_TRACE("registration " + std::to_string(seed) + " at 204 x " + std::to_string(ydpi));
      const PageRead read = reader_.Read(Fax(pdf, ydpi, seed));
      EXPECT_EQ(read.kind, FormKind::kFaxBack);
      EXPECT_FALSE(read.codeRead);
      EXPECT_TRUE(read.codeNote.empty()) << read.codeNote;
      const size_t certain = ExpectRightOrForReview(rows, PrintedForm::kFaxBack, read);
      // Most of a fine fax is read for certain; the rest waits for a person.
      if (ydpi == 196) {
        EXPECT_GE(certain * 4, rows.size() * 3);
      }
    }
  }
}

TEST_F(PaperReaderTest, AMailBackPageScannedInGreyIsReadBelowItsAddressSide) {
  const std::string pdf = Dir() + "/mail.pdf";
  const std::vector<Row> rows = Print(9, PrintedForm::kMailBack, pdf);
  ASSERT_GT(rows.size(), 38u) << "two columns";
  PageImage scan, page;
  std::string png, why;
  ASSERT_TRUE(velko::papersim::ScanOfPdf(pdf, 9, &scan, &png, &why)) << why;
  ASSERT_TRUE(velko::paper::ReadPage(png, &page, &why)) << why;
  EXPECT_EQ(page.format, "PNG");
  const PageRead read = reader_.Read(page);
  EXPECT_EQ(read.kind, FormKind::kMailBack);
  const size_t certain = ExpectRightOrForReview(rows, PrintedForm::kMailBack, read);
  EXPECT_GE(certain * 4, rows.size() * 3);
  // The address side's texts are no rows.
  for (const auto& f : read.fields) EXPECT_GE(f.row, 0);
  EXPECT_EQ(read.fields.size(), rows.size());
}

TEST_F(PaperReaderTest, TheFormCodeGivesEveryRowForCertainAtBothResolutions) {
  const std::string pdf = Dir() + "/code.pdf";
  const std::vector<Row> rows = Print(7, PrintedForm::kFaxBack, pdf, true);
  for (int ydpi : {196, 98}) {
    SCOPED_TRACE(ydpi);
    const PageRead read = reader_.Read(Fax(pdf, ydpi, 11));
    EXPECT_TRUE(read.codeRead) << read.codeNote;
    EXPECT_FALSE(read.NeedsReview());
    ASSERT_EQ(read.fields.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(read.fields[i].tag, rows[i].tag);
      EXPECT_EQ(read.fields[i].value, rows[i].value);
      EXPECT_TRUE(read.fields[i].certain);
    }
  }
  // A code torn away: the text alone is read, and the page says so.
  PageImage fax = Fax(pdf, 196, 11);
  const int w = pixGetWidth(fax.pix.get()), h = pixGetHeight(fax.pix.get());
  pixRasterop(fax.pix.get(), w / 2, h / 10, w / 2, h / 3, PIX_CLR, nullptr, 0, 0);
  pixRasterop(fax.pix.get(), w * 3 / 4, h / 10, 40, h / 3, PIX_SET, nullptr, 0, 0);
  const PageRead torn = reader_.Read(fax);
  EXPECT_FALSE(torn.codeRead);
  ExpectRightOrForReview(rows, PrintedForm::kFaxBack, torn);
}

TEST_F(PaperReaderTest, DamagedEmptyAndForeignPicturesAreRefusedWithTheReason) {
  const std::string pdf = Dir() + "/page.pdf";
  Print(3, PrintedForm::kFaxBack, pdf);
  PageImage fax = Fax(pdf, 196, 3);
  const std::string tiff = velko::papersim::FaxTiffBytes(fax.pix.get());
  const auto png = [](Pix* pix) {
    l_uint8* data = nullptr;
    size_t size = 0;
    pixWriteMem(&data, &size, pix, IFF_PNG);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return bytes;
  };
  velko::paper::PixPtr blank = velko::paper::Own(pixCreate(1734, 2244, 1));
  pixSetResolution(blank.get(), 204, 204);
  velko::paper::PixPtr header = velko::paper::Own(pixCopy(nullptr, fax.pix.get()));
  pixRasterop(header.get(), 0, 180, 1734, 2200, PIX_CLR, nullptr, 0, 0);  // the header alone
  velko::paper::PixPtr turned = velko::paper::Own(pixRotate90(fax.pix.get(), 1));
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "empty"},
      {"no picture", "Dear registration service,\nplease find my details below.\n",
       "no page image"},
      {"a TIFF cut short", tiff.substr(0, tiff.size() / 3), "damaged"},
      {"a PDF without a page", "%PDF-1.4\n%%EOF\n", "no page"},
      {"a blank page", png(blank.get()), "no column of tags"},
      {"the header without rows", png(header.get()), "no column of tags"},
      {"the page on its side", png(turned.get()), "no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageImage page;
    std::string why;
    if (!velko::paper::ReadPage(c.bytes, &page, &why)) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      continue;
    }
    const PageRead read = reader_.Read(page);
    EXPECT_FALSE(read.form);
    EXPECT_TRUE(read.NeedsReview());
    EXPECT_TRUE(read.fields.empty());
    EXPECT_NE(read.refusal.find(c.reason), std::string::npos) << read.refusal;
  }
}

}  // namespace
