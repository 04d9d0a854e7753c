// What the review queue reads of a page: the values the paper intake
// stored (bytes from the store, so any text), and the picture a browser is
// sent (a fax's TIFF as PNG with square dots).
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <string>
#include <vector>

#include "console/PagePicture.h"
#include "console/Review.h"

namespace {

using velko::console::PagePicture;
using velko::console::PageReviewValues;
using velko::console::ReviewValue;

TEST(PageReviewValuesTest, EachRowKeepsItsConfidenceAndWhatIsNotCertainIsDoubtful) {
  std::vector<velko::service::PageValue> read(4);
  read[0] = {"FNAM", "Miguel", 0.99, true, "", 0, 0, false, ""};
  read[1] = {
      "CITY", "\xC5\x81\xC3\xB3\x64\xC5\xBA", 0.42, false, "it may read \"Lodz\"", 0, 0, false, ""};
  read[2] = {"ZIPC", "04021", 7, false, "", 0, 0, false, ""};
  read[3] = {"CTRY", "", std::nan(""), false, "", 0, 0, false, ""};
  read[3].corrected = true;
  read[3].readValue = "Lyon\xff";  // bytes as read, whatever they are
  const std::vector<ReviewValue> values = PageReviewValues(read);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].value, "Miguel");
  EXPECT_EQ(values[0].confidence, 99);
  EXPECT_FALSE(values[0].doubtful);
  EXPECT_EQ(values[1].value, "\xC5\x81\xC3\xB3\x64\xC5\xBA");
  EXPECT_EQ(values[1].confidence, 42);
  EXPECT_TRUE(values[1].doubtful);
  EXPECT_EQ(values[1].doubt, "it may read \"Lodz\"");
  EXPECT_EQ(values[2].confidence, 100);  // beyond 1 is held to 1
  EXPECT_TRUE(values[2].doubtful);
  EXPECT_EQ(values[3].confidence, -1);  // none the reader could give
  EXPECT_TRUE(values[3].doubtful);
  EXPECT_TRUE(values[3].value.empty());
  EXPECT_TRUE(values[3].corrected);
  EXPECT_EQ(values[3].readValue, "Lyon\xff");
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
