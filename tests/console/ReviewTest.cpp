// What the review queue reads of a page: the values the paper intake
// stored (JSON from the store, so any text), and the picture a browser is
// sent (a fax's TIFF as PNG with square dots).
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>
#include <vector>

#include "console/PagePicture.h"
#include "console/Review.h"

namespace {

using velko::console::PagePicture;
using velko::console::PageValues;
using velko::console::PageValuesJson;
using velko::console::ReviewValue;

TEST(PageValuesTest, EachRowKeepsItsConfidenceAndWhatIsNotCertainIsDoubtful) {
  std::vector<ReviewValue> values;
  std::string why;
  ASSERT_TRUE(PageValues(R"([
      {"tag": "FNAM", "value": "Miguel", "confidence": 0.99, "certain": true, "doubt": ""},
      {"tag": "CITY", "value": "Łódź", "confidence": 0.42, "certain": false,
       "doubt": "it may read \"Lodz\""},
      {"tag": "ZIPC", "value": "04021", "confidence": 7},
      {"tag": "CTRY", "certain": "yes"}])",
                         &values, &why))
      << why;
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].value, "Miguel");
  EXPECT_EQ(values[0].confidence, 99);
  EXPECT_FALSE(values[0].doubtful);
  EXPECT_EQ(values[1].value, "Łódź");
  EXPECT_EQ(values[1].confidence, 42);
  EXPECT_TRUE(values[1].doubtful);
  EXPECT_EQ(values[1].doubt, "it may read \"Lodz\"");
  EXPECT_EQ(values[2].confidence, 100);  // beyond 1 is held to 1
  EXPECT_TRUE(values[2].doubtful);       // no verdict: not certain
  EXPECT_EQ(values[3].confidence, -1);   // none given
  EXPECT_TRUE(values[3].doubtful);       // a verdict that is no boolean
  EXPECT_TRUE(values[3].value.empty());
}

TEST(PageValuesTest, TextThatIsNoArrayOfRowsIsRefusedWithTheReason) {
  const struct {
    const char* json;
    const char* why;
  } cases[] = {
      {"", "not a JSON array"},
      {"{\"tag\": \"FNAM\"}", "not a JSON array"},
      {"[{\"tag\": \"FNAM\"", "not a JSON array"},
      {"[1, 2]", "a row without its tag"},
      {"[{\"value\": \"Anna\"}]", "a row without its tag"},
      {"[{\"tag\": 12}]", "a row without its tag"},
  };
  for (const auto& c : cases) {
    std::vector<ReviewValue> values;
    std::string why;
    EXPECT_FALSE(PageValues(c.json, &values, &why)) << c.json;
    EXPECT_EQ(why, c.why) << c.json;
  }
}

TEST(PageValuesTest, ReviewedValuesReadBackAndBytesThatAreNoUtf8DoNotFailThem) {
  std::vector<ReviewValue> left(2);
  left[0].tag = "FNAM";
  left[0].value = "Anne";
  left[1].tag = "CITY";
  left[1].value = "Lyon\xff";
  const std::string json = PageValuesJson(left);
  std::vector<ReviewValue> back;
  std::string why;
  ASSERT_TRUE(PageValues(json, &back, &why)) << json;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].value, "Anne");
  EXPECT_EQ(back[1].value, "Lyon\xEF\xBF\xBD");
}

// A letter page of a fax at 204 x 98 dots per inch, written as TIFF G4.
std::string FaxTiff() {
  Pix* pix = pixCreate(1728, 1078, 1);
  pixSetResolution(pix, 204, 98);
  pixRenderLine(pix, 100, 100, 1600, 1000, 3, L_SET_PIXELS);
  l_uint8* data = nullptr;
  size_t size = 0;
  pixWriteMemTiff(&data, &size, pix, IFF_TIFF_G4);
  pixDestroy(&pix);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return bytes;
}

TEST(PagePictureTest, AFaxIsSentAsPngWithSquareDotsAndOtherPicturesAsTheyCame) {
  std::string out, type, why;
  ASSERT_TRUE(PagePicture(FaxTiff(), "image/tiff", &out, &type, &why)) << why;
  EXPECT_EQ(type, "image/png");
  Pix* png = pixReadMem(reinterpret_cast<const l_uint8*>(out.data()), out.size());
  ASSERT_TRUE(png);
  EXPECT_EQ(pixGetWidth(png), 1728);
  EXPECT_NEAR(pixGetHeight(png), 1078 * 204 / 98, 2);  // 11 inches at 204 lines an inch
  pixDestroy(&png);

  ASSERT_TRUE(PagePicture("\x89PNG anything", "image/png", &out, &type, &why));
  EXPECT_EQ(out, "\x89PNG anything");
  EXPECT_EQ(type, "image/png");

  for (const std::string& junk :
       {std::string(), std::string("II*\0junk", 8), std::string("no picture at all")}) {
    why.clear();
    EXPECT_FALSE(PagePicture(junk, "image/tiff", &out, &type, &why));
    EXPECT_EQ(why, "the picture cannot be read");
  }
}

}  // namespace
