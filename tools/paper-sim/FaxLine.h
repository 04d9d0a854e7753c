// Printed pages turned into what reaches the maker: a fax of the page as a
// fax machine sends it over a real line, or a scan of a mailed page.
//
// A fax: the page drawn at 204 x 196 dots per inch as the sending machine's
// scanner sees it (no smoothing), turned by the skew of a page fed askew,
// shifted by the scanner's margins, made one bit; at the standard
// resolution (204 x 98) two lines become one, as the coarser step of the
// scanner does. Then the line's damage: speckle (single pixels and small
// clusters, black on white and white in the ink), streaks (lines the
// receiver decoded wrong after a line error, as runs of black and white
// across part of the page, and lines it repeated in place of a lost one),
// and now and then a thin line down the page from dirt on the sender's
// scanner glass. Written as the fax server keeps it: TIFF G4 or G3 with its
// resolution.
//
// A scan: the page drawn at 300 dpi in grey with smoothing, turned and
// shifted a little, on paper of an uneven shade, with the scanner's noise.
//
// The damage comes from a seeded generator: the same seed, the same page.
// Plain C++ on Leptonica.
#pragma once

#include <cstdint>
#include <string>

#include "service/paper/PageImage.h"

namespace velko::papersim {

struct FaxDamage {
  double skewDegrees = 0;  // counterclockwise
  int shiftX = 0, shiftY = 0;  // pixels at 204 x 196
  double speckle = 0;      // share of the page's pixels turned black
  double dropout = 0;      // share of the ink's pixels turned white
  int garbledLines = 0;    // lines decoded wrong after a line error
  int repeatedLines = 0;   // lines repeated in place of a lost one
  bool dirtLine = false;   // a thin line down the page
};

// The damage of fax `seed`: skew within +-1.5 degrees, a shift within
// 0.1 inch, speckle, 1 to 6 garbled and 0 to 4 repeated lines, a dirt line
// on one page in five.
FaxDamage DrawFaxDamage(uint64_t seed);

// The fax of `pdf`'s page 1 at 204 x `ydpi` (196 or 98): one bit, with the
// resolution set. False with the reason when the page cannot be drawn.
bool FaxOfPdf(const std::string& pdf, int ydpi, const FaxDamage& damage, uint64_t seed,
              paper::PageImage* fax, std::string* why);

// The TIFF file of a fax page, G4 (or G3 when `g3`); empty when it cannot
// be written.
std::string FaxTiffBytes(Pix* fax, bool g3 = false);

// A 300-dpi grey scan of `pdf`'s page 1, turned by up to 1 degree, as a
// PNG file's bytes in *png (when not null) and the picture in *scan.
bool ScanOfPdf(const std::string& pdf, uint64_t seed, paper::PageImage* scan, std::string* png,
               std::string* why);

}  // namespace velko::papersim
