#include "service/paper/RowFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace velko::paper {

struct RowFont::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

RowFont::RowFont() = default;

RowFont::~RowFont() {
  if (face_) {
    if (face_->face) FT_Done_Face(face_->face);
    if (face_->library) FT_Done_FreeType(face_->library);
    delete face_;
  }
}

bool RowFont::Open(const std::string& path, std::string* why) {
  auto* f = new Face;
  if (FT_Init_FreeType(&f->library) != 0 || FT_New_Face(f->library, path.c_str(), 0, &f->face) != 0 ||
      FT_Set_Char_Size(f->face, 0, 10 * 64, 300, 300) != 0) {
    if (f->face) FT_Done_Face(f->face);
    if (f->library) FT_Done_FreeType(f->library);
    delete f;
    if (why) *why = "the row font " + path + " cannot be read (install fonts-dejavu-core)";
    return false;
  }
  face_ = f;
  return true;
}

namespace {

// The code points of UTF-8 text (a byte that is no UTF-8 counts as itself).
std::vector<unsigned> CodePoints(const std::string& text) {
  std::vector<unsigned> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    unsigned cp = n == 0 ? c : c & (0x3F >> n);
    size_t k = 1;
    for (; n > 0 && i + k < text.size() && k <= static_cast<size_t>(n); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += k;
  }
  return out;
}

}  // namespace

PixPtr RowFont::Draw(const std::string& text, int width, int height, int baseline,
                     std::vector<Glyph>* glyphs) const {
  PixPtr drawn = Own(pixCreate(width, height, 1));
  if (!drawn) return drawn;
  FT_Face face = face_->face;
  double pen = kPen;
  FT_UInt previous = 0;
  for (unsigned cp : CodePoints(text)) {
    const FT_UInt glyph = FT_Get_Char_Index(face, cp);
    if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &kern) == 0) {
        pen += kern.x / 64.0;
      }
    }
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int x0 = static_cast<int>(std::lround(pen)) + slot->bitmap_left;
    const int y0 = baseline - slot->bitmap_top;
    Glyph one;
    one.x = x0;
    one.y = y0;
    if (glyphs && bitmap.width > 0 && bitmap.rows > 0) {
      one.pix = Own(pixCreate(static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows), 1));
    }
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      for (unsigned c = 0; c < bitmap.width; ++c) {
        if (bitmap.buffer[r * static_cast<unsigned>(std::abs(bitmap.pitch)) + c] < 128) continue;
        if (one.pix) pixSetPixel(one.pix.get(), static_cast<int>(c), static_cast<int>(r), 1);
        const int x = x0 + static_cast<int>(c), y = y0 + static_cast<int>(r);
        if (x >= 0 && y >= 0 && x < width && y < height) pixSetPixel(drawn.get(), x, y, 1);
      }
    }
    if (glyphs && one.pix) glyphs->push_back(std::move(one));
    pen += slot->linearHoriAdvance / 65536.0;
    previous = glyph;
  }
  return drawn;
}

namespace {

int LeftEdge(Pix* pix) {
  BOX* box = nullptr;
  pixClipToForeground(pix, nullptr, &box);
  if (box == nullptr) return -1;
  l_int32 x = 0, unused = 0;
  boxGetGeometry(box, &x, &unused, &unused, &unused);
  boxDestroy(&box);
  return x;
}

int Count(Pix* pix) {
  l_int32 n = 0;
  pixCountPixels(pix, &n, nullptr);
  return n;
}

int LargestBlob(Pix* pix) {
  if (Count(pix) == 0) return 0;
  PIXA* parts = nullptr;
  BOXA* blobs = pixConnComp(pix, &parts, 8);
  int largest = 0;
  for (int i = 0; parts && i < pixaGetCount(parts); ++i) {
    PixPtr part = Own(pixaGetPix(parts, i, L_CLONE));
    largest = std::max(largest, Count(part.get()));
  }
  boxaDestroy(&blobs);
  pixaDestroy(&parts);
  return largest;
}

}  // namespace

RowFont::Fit RowFont::Place(const std::string& text, Pix* bin, int left, int top, int right,
                            int bottom, int baseline) const {
  Fit fit;
  if (!face_) return fit;
  left = std::max(0, left);
  top = std::max(0, top);
  right = std::min(right, static_cast<int>(pixGetWidth(bin)));
  bottom = std::min(bottom, static_cast<int>(pixGetHeight(bin)));
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return fit;
  fit.left = left;
  fit.top = top;
  fit.width = w;
  fit.height = h;
  fit.baseline = baseline - top;
  BOX* box = boxCreate(left, top, w, h);
  PixPtr page = Own(pixClipRectangle(bin, box, nullptr));
  boxDestroy(&box);
  PixPtr drawn = Draw(text, w + 2 * kPen, h, fit.baseline);
  if (!page || !drawn) return fit;
  const int drawnLeft = LeftEdge(drawn.get()), pageLeft = LeftEdge(page.get());
  if (drawnLeft < 0 || pageLeft < 0) {
    fit.misfit = drawnLeft < 0 && pageLeft < 0 ? 0 : 1 << 20;
    return fit;
  }
  // Both inks' left edges together, then the best placement near there:
  // ink on one side only, beyond two pixels of the other side's.
  PixPtr pageNear = Own(pixDilateBrick(nullptr, page.get(), 5, 5));
  for (int dy = -3; dy <= 3; ++dy) {
    for (int dx = -3; dx <= 3; ++dx) {
      const int shift = pageLeft - drawnLeft + dx;
      PixPtr placed = Own(pixCreate(w, h, 1));
      pixRasterop(placed.get(), shift, dy, w + 2 * kPen, h, PIX_SRC, drawn.get(), 0, 0);
      PixPtr placedNear = Own(pixDilateBrick(nullptr, placed.get(), 5, 5));
      PixPtr missing = Own(pixSubtract(nullptr, placed.get(), pageNear.get()));
      PixPtr extra = Own(pixSubtract(nullptr, page.get(), placedNear.get()));
      PixPtr either = Own(pixOr(nullptr, missing.get(), extra.get()));
      if (Count(either.get()) >= fit.misfit) continue;
      const int largest = LargestBlob(either.get());
      if (largest < fit.misfit) {
        fit.misfit = largest;
        fit.shift = shift;
        fit.dy = dy;
      }
      if (fit.misfit == 0) break;
    }
  }
  return fit;
}

int RowFont::Closeness(const std::string& text, Pix* bin, const Fit& fit) const {
  if (!face_ || fit.width <= 0) return 1 << 20;
  BOX* box = boxCreate(fit.left, fit.top, fit.width, fit.height);
  PixPtr page = Own(pixClipRectangle(bin, box, nullptr));
  boxDestroy(&box);
  std::vector<Glyph> glyphs;
  PixPtr drawn = Draw(text, fit.width + 2 * kPen, fit.height, fit.baseline, &glyphs);
  if (!page || !drawn) return 1 << 20;
  PixPtr pageNear = Own(pixDilateBrick(nullptr, page.get(), 3, 3));
  // Each glyph where it lies best within two pixels of its place: the
  // print path's spacing and this drawing's differ by a pixel here and
  // there, which the finer measure must not count.
  PixPtr placed = Own(pixCreate(fit.width, fit.height, 1));
  for (const Glyph& g : glyphs) {
    const int gw = pixGetWidth(g.pix.get()), gh = pixGetHeight(g.pix.get());
    int bestMissing = 1 << 20, bestDx = 0;
    for (int dx = -2; dx <= 2; ++dx) {
      const int x = g.x + fit.shift + dx, y = g.y + fit.dy;
      PixPtr under = Own(pixCreate(gw, gh, 1));
      pixRasterop(under.get(), 0, 0, gw, gh, PIX_SRC, pageNear.get(), x, y);
      PixPtr missing = Own(pixSubtract(nullptr, g.pix.get(), under.get()));
      const int n = Count(missing.get());
      if (n < bestMissing) {
        bestMissing = n;
        bestDx = dx;
      }
    }
    pixRasterop(placed.get(), g.x + fit.shift + bestDx, g.y + fit.dy, gw, gh, PIX_SRC | PIX_DST,
                g.pix.get(), 0, 0);
  }
  // Ink on one side only, beyond a pixel of the other side's.
  PixPtr placedNear = Own(pixDilateBrick(nullptr, placed.get(), 3, 3));
  PixPtr missing = Own(pixSubtract(nullptr, placed.get(), pageNear.get()));
  PixPtr extra = Own(pixSubtract(nullptr, page.get(), placedNear.get()));
  return Count(missing.get()) + Count(extra.get());
}

}  // namespace velko::paper
