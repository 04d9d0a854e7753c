// A page image as a fax server, a scanner or a phone hands it over: TIFF
// (one bit, G3 or G4 as fax servers write it, or grey), PNG, JPEG, PNM or
// PDF, read into a Leptonica picture with its resolution across and down.
//
// Resolution: what the file says (a fax's 204 x 98 or 204 x 196 dots per
// inch); a file that says nothing (or something no page could have) is
// taken as a letter-size page, its resolution worked out from its size. A
// PDF's first page is drawn by poppler's pdftoppm (a child process with a
// time limit) at the resolution asked for.
//
// Outside bytes: a file that is no picture, is damaged, holds no page or
// one larger than a page at 600 dots per inch (or too small for a page) is
// refused with the reason; nothing of it is kept. Leptonica's own messages
// are kept off standard error (the reason says what failed).
#pragma once

#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <string_view>

namespace velko::paper {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;
// Takes ownership of what a Leptonica function returned (may be null).
inline PixPtr Own(Pix* pix) {
  return PixPtr(pix);
}

struct PageImage {
  PixPtr pix;            // 1 or 8 bits a pixel (colour is made grey)
  int xdpi = 0;          // dots per inch across
  int ydpi = 0;          // and down
  std::string format;    // "TIFF G4", "PNG", "PDF", ... for the reader's report
};

// The largest page taken, in pixels either way (a letter page at 600 dpi),
// and the smallest (a page at 50 dpi would be some 400).
inline constexpr int kMaxPageSide = 11 * 600;
inline constexpr int kMinPageSide = 200;

// Reads the first page of the bytes of an image file. A PDF is drawn at
// `pdfDpi` (grey). False with the reason when the bytes hold no page.
bool ReadPage(std::string_view bytes, PageImage* page, std::string* why, int pdfDpi = 300);
// The same from a file.
bool ReadPageFile(const std::string& path, PageImage* page, std::string* why, int pdfDpi = 300);

// Page 1 of the PDF file `path` drawn by pdftoppm at `xdpi` x `ydpi`, grey,
// without smoothing when `sharp` (as a fax machine's scanner sees it) or
// smoothed (as a grey scanner does). False with the reason when pdftoppm is
// missing, fails or takes longer than 30 seconds.
bool RenderPdfPage(const std::string& path, int xdpi, int ydpi, bool sharp, PageImage* page,
                   std::string* why);

// Keeps Leptonica's messages off standard error for the rest of the run.
void QuietLeptonica();

}  // namespace velko::paper
