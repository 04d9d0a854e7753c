// A page's values made a registration by the rules of a caller's packets,
// and a person's review of a page that waits: the corrections applied, the
// reviewer named, refusals that change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "service/pages/PageRegistration.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"

using velko::service::PageCorrection;
using velko::service::PageValue;
using velko::service::StoredPage;
using velko::service::Registration;
using velko::service::StoredRecord;
using velko::service::pages::PageRegistration;
using velko::service::pages::ReviewPage;

namespace {

PageValue Row(std::string tag, std::string value, bool certain = true) {
  PageValue v;
  v.tag = std::move(tag);
  v.value = std::move(value);
  v.certain = certain;
  v.confidence = certain ? 0.95 : 0.4;
  if (!certain) v.doubt = "a near reading explains the ink better";
  return v;
}

std::vector<PageValue> Page() {
  return {Row("FNAM", "Zo\xc3\xab"), Row("PROD", "KVRA"), Row("MFGR", "NDRW"),
          Row("VERS", "0305"),       Row("LNAM", "Ong", false), Row("EMPT", "")};
}

TEST(PageRegistrationTest, ThePagesRowsBecomeTheCallersPackets) {
  Registration r;
  std::string why;
  ASSERT_TRUE(PageRegistration(Page(), "fax", "spool/1.tif", "2024-05-01T00:00:00Z", &r, &why))
      << why;
  EXPECT_EQ(r.channel, "fax");
  EXPECT_EQ(r.peer, "spool/1.tif");
  EXPECT_EQ(r.recordType, "Register");
  EXPECT_EQ(r.manufacturer, "NDRW");
  EXPECT_EQ(r.product, "KVRA");
  // The maker's code heads the product information, as a caller sends it.
  EXPECT_EQ(r.productRecords,
            (std::vector<StoredRecord>{{"MFGR", "NDRW"}, {"PROD", "KVRA"}, {"VERS", "0305"}}));
  EXPECT_EQ(r.fields, (std::vector<StoredRecord>{
                          {"FNAM", "Zo\xc3\xab"}, {"LNAM", "Ong"}, {"EMPT", ""}}));
}

struct BrokenRow {
  const char* name;
  std::vector<PageValue> values;
  const char* why;
};

void PrintTo(const BrokenRow& row, std::ostream* os) {
  *os << row.name;
}

class BrokenPageTest : public velko::test::HomeTestWithParam<BrokenRow> {};

TEST_P(BrokenPageTest, IsRefusedWithTheReason) {
  Registration r;
  std::string why;
  EXPECT_FALSE(PageRegistration(GetParam().values, "fax", "f", "2024-05-01T00:00:00Z", &r, &why));
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

std::vector<PageValue> With(PageValue extra) {
  std::vector<PageValue> values = Page();
  values.push_back(std::move(extra));
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BrokenPageTest,
    ::testing::Values(
        BrokenRow{"NoMaker", {Row("PROD", "KVRA"), Row("FNAM", "Ada")}, "names no maker"},
        BrokenRow{"NoProduct", {Row("MFGR", "NDRW"), Row("FNAM", "Ada")}, "names no product"},
        BrokenRow{"ATagTwice", With(Row("FNAM", "Zoe")), "the rules of a registration in the fields"},
        BrokenRow{"ATooLongValue", With(Row("NOTE", std::string(256, 'x'))),
                  "the rules of a registration in the fields"},
        BrokenRow{"ATagOfThreeCharacters", With(Row("ZIP", "1")), "the rules of a registration in the fields"},
        BrokenRow{"AnUnknownRecordType", With(Row("TYPE", "Refund")),
                  "the rules of a registration in the record type"}),
    [](const ::testing::TestParamInfo<BrokenRow>& row) { return std::string(row.param.name); });

class PageReviewTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    std::string why;
    store_ = velko::service::OpenStore(std::string(std::getenv("HOME")) + "/s.sqlite",
                                       velko::service::StoreOpen::kCreate, &why);
    ASSERT_TRUE(store_) << why;
    StoredPage page;
    page.receivedUtc = "2024-05-01T00:00:00Z";
    page.source = "spool/1.tif";
    page.format = "PNG";
    page.image = "picture";
    page.values = Page();
    id_ = store_->AddPage(page, nullptr, nullptr, nullptr, &why);
    ASSERT_GT(id_, 0) << why;
  }
  StoredPage Stored() {
    StoredPage page;
    bool found = false;
    std::string why;
    EXPECT_TRUE(store_->GetPage(id_, &page, &found, &why)) << why;
    return page;
  }
  std::unique_ptr<velko::service::RegistrationStore> store_;
  int64_t id_ = 0;
};

TEST_F(PageReviewTest, TheCorrectionsMakeTheRegistrationAndTheReaderReadingIsKept) {
  std::string why;
  const int64_t id =
      ReviewPage(store_.get(), id_, "Ines Okafor", {{4, "Ong-Li"}, {0, "Zo\xc3\xab"}}, nullptr, &why);
  ASSERT_GT(id, 0) << why;
  Registration r;
  bool found = false;
  ASSERT_TRUE(store_->Get(id, &r, &found, &why));
  EXPECT_EQ(r.channel, "fax");
  EXPECT_EQ(r.outcome, "reviewed by Ines Okafor");
  EXPECT_EQ(r.fields[1], (StoredRecord{"LNAM", "Ong-Li"}));
  const StoredPage page = Stored();
  EXPECT_EQ(page.review, velko::service::kPageReviewed);
  EXPECT_EQ(page.reviewer, "Ines Okafor");
  EXPECT_EQ(page.registrationId, id);
  EXPECT_TRUE(page.values[4].corrected);
  EXPECT_EQ(page.values[4].readValue, "Ong");
  EXPECT_TRUE(page.values[4].certain);
  // Confirmed as it was read: not a correction.
  EXPECT_FALSE(page.values[0].corrected);
}

TEST_F(PageReviewTest, ARefusedReviewChangesNothing) {
  struct {
    const char* name;
    std::string reviewer;
    std::vector<PageCorrection> corrections;
    const char* why;
  } cases[] = {
      {"no reviewer", "", {}, "names its reviewer"},
      {"no such row", "Ines", {{6, "x"}}, "has no row 6"},
      {"a broken value", "Ines", {{5, std::string(300, 'x')}}, "breaks the rules"},
      {"no maker left", "Ines", {{2, ""}}, "names no product"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(ReviewPage(store_.get(), id_, c.reviewer, c.corrections, nullptr, &why), 0);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(Stored().review, velko::service::kPageNeedsReview);
    EXPECT_EQ(Stored().values, Page());
  }
  std::string why;
  EXPECT_EQ(ReviewPage(store_.get(), id_ + 1, "Ines", {}, nullptr, &why), 0);
  EXPECT_NE(why.find("there is no page"), std::string::npos) << why;
}

}  // namespace
