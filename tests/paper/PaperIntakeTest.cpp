// The paper intake end to end: a registration printed by the wizard's own
// print path, turned into a fax (TIFF G4 at 204 x 196, G3 at 204 x 98) or
// a grey mail-back scan, taken from a spool folder or a file and kept in
// the store: stored with every value right, or waiting for review with
// its image, a person's corrections then making it a registration; a copy
// linked to its first; a file that is no page kept aside with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "channels/FormFields.h"
#include "formats/FieldRecord.h"
#include "platform/settings/Settings.h"
#include "service/pages/PageRegistration.h"
#include "service/paper/FormReader.h"
#include "service/paper/PaperIntake.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/UiFixture.h"
#include "tools/paper-sim/FaxLine.h"
#include "tools/paper-sim/PrintPage.h"
#include "tools/paper-sim/Registrations.h"

using namespace velko::channels;
using namespace velko::formats;
using velko::paper::PageFate;
using velko::paper::PaperIntake;
using velko::papersim::PrintedForm;
using velko::service::StoredPage;
using velko::service::Registration;
using velko::service::StoredRecord;

namespace {

using Rows = std::map<std::string, std::string>;  // tag -> value, as printed

class PaperIntakeTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    setenv("CUPS_SERVER", (Dir() + "/no-cups.sock").c_str(), 1);
    std::string why;
    ASSERT_TRUE(reader_.Open(velko::paper::ThisWizardKnowledge(), &why)) << why;
    store_ = velko::service::OpenStore(Dir() + "/store.sqlite",
                                       velko::service::StoreOpen::kCreate, &why);
    ASSERT_TRUE(store_) << why;
    intake_ = std::make_unique<PaperIntake>(store_.get(), &reader_);
  }
  void TearDown() override {
    intake_.reset();
    store_.reset();
    velko::settings::SetCurrent({});
    UiTest::TearDown();
  }
  std::string Dir() const { return std::getenv("HOME"); }

  Rows Print(uint64_t seed, PrintedForm form, const std::string& pdf, bool code = false) {
    velko::settings::SetCurrent(
        velko::settings::Settings::Parse(code ? "PrintedFormCode=1\n" : ""));
    FieldList printed;
    std::string why;
    EXPECT_TRUE(velko::papersim::PrintRegistration(velko::papersim::MakeRegistration(seed), form,
                                                   pdf, &why, &printed))
        << why;
    Rows rows;
    for (const FieldRecord* r : FormRows(printed, kTextFormFilter)) {
      rows[r->TagText()] = std::string(reinterpret_cast<const char*>(r->Bytes()),
                                       static_cast<size_t>(r->Length()));
    }
    return rows;
  }

  std::string FaxFile(const std::string& pdf, int ydpi, uint64_t seed) {
    velko::paper::PageImage fax;
    std::string why;
    EXPECT_TRUE(velko::papersim::FaxOfPdf(pdf, ydpi, velko::papersim::DrawFaxDamage(seed), seed,
                                          &fax, &why))
        << why;
    return velko::papersim::FaxTiffBytes(fax.pix.get(), ydpi == 98);
  }

  StoredPage Page(int64_t id) {
    StoredPage page;
    bool found = false;
    std::string why;
    EXPECT_TRUE(store_->GetPage(id, &page, &found, &why)) << why;
    EXPECT_TRUE(found) << "page " << id;
    return page;
  }

  // Every value the reader was certain of is the printed one; the rows
  // doubted say why.
  static void ExpectRightOrDoubted(const Rows& rows, const StoredPage& page) {
    for (const velko::service::PageValue& v : page.values) {
      SCOPED_TRACE("<" + v.tag + "> \"" + v.value + "\"");
      if (!v.certain) {
        EXPECT_FALSE(v.doubt.empty());
        continue;
      }
      const auto printed = rows.find(v.tag);
      ASSERT_NE(printed, rows.end()) << "a row read for certain that was never printed";
      EXPECT_EQ(v.value, printed->second);
      EXPECT_GE(v.confidence, 0.0);
      EXPECT_LE(v.confidence, 1.0);
    }
  }

  // The registration holds every printed row with its value.
  void ExpectRegistration(int64_t id, const Rows& rows, const char* channel) {
    Registration r;
    bool found = false;
    std::string why;
    ASSERT_TRUE(store_->Get(id, &r, &found, &why)) << why;
    ASSERT_TRUE(found);
    EXPECT_EQ(r.channel, channel);
    EXPECT_EQ(r.recordType, "Register");
    EXPECT_EQ(r.manufacturer, rows.at("MFGR"));
    EXPECT_EQ(r.product, rows.at("PROD"));
    Rows stored, printed = rows;
    for (const auto* records : {&r.productRecords, &r.fields})
      for (const StoredRecord& rec : *records) stored[rec.tag] = rec.value;
    // A record type row, when the page has one, is the record type packet's.
    printed.erase("TYPE");
    EXPECT_EQ(stored, printed);
  }

  // A person puts right what the reader doubted on page `pageId`, looking
  // at it; `page` is then the page as reviewed and `registration` the one
  // the review made.
  void ReviewWhatWasDoubted(const Rows& rows, int64_t pageId, StoredPage* page,
                            int64_t* registration) {
    std::vector<velko::service::PageCorrection> corrections;
    for (size_t i = 0; i < page->values.size(); ++i) {
      const auto printed = rows.find(page->values[i].tag);
      if (printed != rows.end() && printed->second != page->values[i].value)
        corrections.push_back({i, printed->second});
    }
    std::string why;
    *registration = velko::service::pages::ReviewPage(store_.get(), pageId, "Ines Okafor",
                                                      corrections, nullptr, &why);
    ASSERT_GT(*registration, 0) << why;
    *page = Page(pageId);
    EXPECT_EQ(page->review, velko::service::kPageReviewed);
    EXPECT_EQ(page->reviewer, "Ines Okafor");
    for (const auto& c : corrections) {
      EXPECT_TRUE(page->values[c.row].corrected);
      EXPECT_EQ(page->values[c.row].value, c.value);
    }
    EXPECT_EQ(
        velko::service::pages::ReviewPage(store_.get(), pageId, "Someone Else", {}, nullptr, &why),
        0);
    EXPECT_NE(why.find("not under review"), std::string::npos) << why;
  }

  // A spool of the coded page's fax at 204 x 98, a file that is no page
  // and one still being written, taken: the two whole files go to
  // "taken", the third stays.
  void TakeASpool(const std::string& coded, const std::string& spool, const std::string& letter) {
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    std::ofstream(spool + "/fax-2.tif", std::ios::binary) << FaxFile(coded, 98, 11);
    std::ofstream(spool + "/letter.tif", std::ios::binary) << letter;
    std::ofstream(spool + "/.fax-3.tif", std::ios::binary) << "still being written";
    std::vector<std::string> log;
    std::string why;
    EXPECT_EQ(
        velko::paper::TakeSpool(
            intake_.get(), spool, [&](const std::string& line) { log.push_back(line); }, &why),
        2)
        << why;
    ASSERT_EQ(log.size(), 2u);
    struct stat st {};
    for (const char* name : {"/taken/fax-2.tif", "/taken/letter.tif", "/.fax-3.tif"})
      EXPECT_EQ(stat((spool + name).c_str(), &st), 0) << name;
    EXPECT_NE(stat((spool + "/fax-2.tif").c_str(), &st), 0);
  }

  // The last page stored for certain is a copy of page `firstPage`: right,
  // and its registration linked to `registration`, counted once.
  void ExpectACopyLinked(const Rows& rows, int64_t firstPage, int64_t registration) {
    std::vector<StoredPage> pages;
    std::string why;
    ASSERT_TRUE(store_->ForEachPage(
        velko::service::kPageCertain, true,
        [&](const StoredPage& p) {
          pages.push_back(p);
          return true;
        },
        &why))
        << why;
    ASSERT_FALSE(pages.empty());
    const StoredPage& copy = pages.back();
    EXPECT_NE(copy.id, firstPage);
    EXPECT_TRUE(copy.image.empty()) << "a listing leaves the images out";
    ExpectRightOrDoubted(rows, copy);
    ExpectRegistration(copy.registrationId, rows, "fax");
    Registration stored;
    bool found = false;
    ASSERT_TRUE(store_->Get(copy.registrationId, &stored, &found, &why)) << why;
    EXPECT_EQ(stored.duplicateOf, registration) << "counted once";
    EXPECT_EQ(stored.outcome, velko::service::pages::kOutcomeReadForCertain);
  }

  // The letter is the one file kept aside, whole, with its reason.
  void ExpectTheLetterKeptAside(const std::string& spool, const std::string& letter) {
    std::vector<velko::service::KeptAside> aside;
    std::string why;
    ASSERT_TRUE(store_->ForEachKeptAside(
        true,
        [&](const velko::service::KeptAside& m) {
          aside.push_back(m);
          return true;
        },
        &why));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].source, spool + "/letter.tif");
    EXPECT_EQ(aside[0].raw, letter);
    EXPECT_NE(aside[0].reason.find("no page image"), std::string::npos) << aside[0].reason;
  }

  velko::paper::FormReader reader_;
  std::unique_ptr<velko::service::RegistrationStore> store_;
  std::unique_ptr<PaperIntake> intake_;
};

TEST_F(PaperIntakeTest, AFaxedPageIsStoredRightOrReviewedAndItsCopyIsLinked) {
  // Registration 7: UTF-8 names and empty fields.
  const std::string pdf = Dir() + "/fax.pdf", coded = Dir() + "/coded.pdf";
  const Rows rows = Print(7, PrintedForm::kFaxBack, pdf);
  ASSERT_GT(rows.size(), 30u);

  const PageFate first = intake_->Take(FaxFile(pdf, 196, 7), "spool/fax-1.tif");
  ASSERT_NE(first.fate, PageFate::Fate::kNotKept) << first.Text();
  ASSERT_NE(first.fate, PageFate::Fate::kKeptAside) << first.Text();
  StoredPage page = Page(first.pageId);
  EXPECT_EQ(page.channel, "fax");
  EXPECT_EQ(page.format, "TIFF G4");
  EXPECT_FALSE(page.image.empty());
  ExpectRightOrDoubted(rows, page);
  int64_t registration = first.registrationId;
  if (first.fate == PageFate::Fate::kStored) {
    EXPECT_EQ(page.review, velko::service::kPageCertain);
  } else {
    EXPECT_EQ(page.review, velko::service::kPageNeedsReview);
    EXPECT_EQ(first.registrationId, 0);
    ASSERT_NO_FATAL_FAILURE(ReviewWhatWasDoubted(rows, first.pageId, &page, &registration));
  }
  EXPECT_EQ(page.registrationId, registration);
  ASSERT_GT(registration, 0);
  ExpectRegistration(registration, rows, "fax");

  // The same registration faxed again with the form code at the standard
  // resolution, from the spool beside a file that is no page: stored for
  // certain, linked to the first; the other kept aside with its reason.
  EXPECT_EQ(Print(7, PrintedForm::kFaxBack, coded, true), rows);
  const std::string spool = Dir() + "/spool";
  const std::string letter = "Dear maker,\nmy form is in the post.\n";
  ASSERT_NO_FATAL_FAILURE(TakeASpool(coded, spool, letter));
  ASSERT_NO_FATAL_FAILURE(ExpectACopyLinked(rows, first.pageId, registration));
  ExpectTheLetterKeptAside(spool, letter);
}

TEST_F(PaperIntakeTest, AMailedPageScannedOrItsPdfIsStoredWithTheChannelMail) {
  const std::string pdf = Dir() + "/mail.pdf";
  const Rows rows = Print(9, PrintedForm::kMailBack, pdf);
  velko::paper::PageImage scan;
  std::string png, why;
  ASSERT_TRUE(velko::papersim::ScanOfPdf(pdf, 9, &scan, &png, &why)) << why;
  const PageFate scanned = intake_->Take(png, "scanner/page-1.png");
  ASSERT_TRUE(scanned.fate == PageFate::Fate::kStored ||
              scanned.fate == PageFate::Fate::kForReview)
      << scanned.Text();
  const StoredPage page = Page(scanned.pageId);
  EXPECT_EQ(page.channel, "mail");
  EXPECT_EQ(page.format, "PNG");
  EXPECT_EQ(page.image, png);
  ExpectRightOrDoubted(rows, page);
  if (scanned.fate == PageFate::Fate::kStored) ExpectRegistration(page.registrationId, rows, "mail");

  // The wizard's own PDF, as a buyer might mail it as a file.
  const PageFate filed = intake_->TakeFile(pdf);
  ASSERT_TRUE(filed.fate == PageFate::Fate::kStored || filed.fate == PageFate::Fate::kForReview)
      << filed.Text();
  const StoredPage fromPdf = Page(filed.pageId);
  EXPECT_EQ(fromPdf.format, "PDF");
  ExpectRightOrDoubted(rows, fromPdf);
}

}  // namespace
