// The row font of the printed forms as the print path draws it (DejaVu
// Sans Bold, the device's face made extra-bold, at 10 points), drawn at the
// reader's 300 dots per inch, so that a reading can be checked against the
// page: the text read, drawn, must lie on the page's ink, and the page's
// ink on it. A dropped accent, a letter of the wrong case or shape, a
// character left out or added leaves ink of its size on one side only.
//
// Plain C++ on FreeType and Leptonica.
#pragma once

#include <string>
#include <vector>

#include "service/paper/PageImage.h"

namespace velko::paper {

// Where Debian's fonts-dejavu-core puts the face.
inline constexpr char kRowFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class RowFont {
 public:
  RowFont();
  ~RowFont();
  RowFont(const RowFont&) = delete;
  RowFont& operator=(const RowFont&) = delete;

  // Loads the face; false with the reason when it cannot be read.
  bool Open(const std::string& path, std::string* why);

  // Where `text` drawn lies best on the ink of `bin` (one bit, 300 dpi) in
  // the box, its baseline at `baseline`, and how well: `misfit` is the
  // largest blob of ink found on one side only, beyond two pixels of the
  // other side's, after the best placement within a few pixels. 0 for a
  // perfect match, about an accent's size for a missing accent; very large
  // when there is no ink or no text.
  struct Fit {
    int misfit = 1 << 20;
    int left = 0, top = 0, width = 0, height = 0, baseline = 0;  // the box
    int shift = 0, dy = 0;                                       // the placement
  };
  Fit Place(const std::string& text, Pix* bin, int left, int top, int right, int bottom,
            int baseline) const;
  // How far `text` drawn at a placement Place found (for another text of
  // the same place) lies from the ink: the pixels on one side only, beyond
  // one pixel of the other side's. The finer measure tells near readings
  // apart (a capital from its small letter, a letter from its accented one).
  int Closeness(const std::string& text, Pix* bin, const Fit& fit) const;

 private:
  // The pen's start in a drawing: room for a glyph reaching left of it.
  static constexpr int kPen = 8;
  struct Glyph {
    PixPtr pix;
    int x = 0, y = 0;  // its top-left corner in the drawing
  };
  // The text drawn, its pen at kPen and its baseline at `baseline`; each
  // glyph's own picture in *glyphs when asked.
  PixPtr Draw(const std::string& text, int width, int height, int baseline,
              std::vector<Glyph>* glyphs = nullptr) const;
  struct Face;
  Face* face_ = nullptr;
};

}  // namespace velko::paper
