// One device-independent bitmap of the program's resources, as the pages
// and dialogs show it: the packed bitmap (header, colour table, bits) that a
// bitmap resource holds, its colour count and palette, and drawing into a
// painter, stretched to a rectangle (the DrawDib way) or at its own size
// (the plain GDI way).
//
// Resources are the files "bitmap/<NAME>.bmp" (by name, upper case) or
// "bitmap/<id>.bmp" (by numeric id) among the program's resources; the
// 14-byte file header is skipped and the rest is the packed bitmap. Where
// "bitmap/<NAME>@2x.bmp" is there too, the same picture drawn at twice the
// size, a screen of two device pixels to a pixel is given that one.
// Loading checks the bitmap whole (header size 40 or 12, 1, 4, 8, 24 or 32
// bits per pixel, uncompressed, colour table and every scan line inside the
// data), so drawing never reads outside it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QPainter;
class QWidget;

namespace velko::pictures {

class CDIB {
 public:
  CDIB();
  virtual ~CDIB();
  CDIB(const CDIB&) = delete;
  CDIB& operator=(const CDIB&) = delete;

  // Loads the bitmap resource NAME (letters, digits, '_' and '-'; compared
  // without regard to case) or number id. Returns 1, or 0 when the resource
  // is missing or not a bitmap this class can show (the CDIB is then empty).
  int Load(const std::string& name);
  int Load(int id);
  // Loads the bytes of a bitmap file (with its file header) or, when
  // `packed` is set, of a packed bitmap. Returns 1, or 0 (empty) when the
  // bytes are not an acceptable bitmap.
  int LoadBytes(const QByteArray& bytes, bool packed = false);
  // Releases the picture; the CDIB is empty afterwards.
  void Free();
  bool IsEmpty() const { return m_packedDib == nullptr; }

  // Draws into (0, 0, width, height): stretched in DrawDib mode (the mode
  // of this platform), at its own size and cut at the edges in GDI mode; on
  // a 2x device the picture at twice the size when there is one
  // (velko::ui::PictureFor). Draws nothing when empty.
  void Draw(QPainter& dc, int width, int height);
  // Realizes the palette for `window`. A true-colour display has no system
  // palette to change, so the number of changed entries is 0.
  virtual int Realize(QWidget* window, bool background);
  // Width and height of the picture; (0, 0) when empty.
  QSize GetSize() const;

  // Colour counting of the loaded header (0 when empty).
  bool IsWindowsHeader() const;  // header size exactly 40
  int NumColors() const;
  int ColorTableSize() const;  // bytes
  int BitsOffset() const;      // header size + colour table size
  int BitsPerPixel() const;
  // Palette built from the colour table (GDI mode); empty without colours.
  const std::vector<uint32_t>& Palette() const { return m_palette; }

  // Plain GDI drawing instead of DrawDib (the mode of platforms without it).
  void SetUseDrawDib(bool on) { m_useDrawDib = on ? 1 : 0; }
  bool UsesDrawDib() const { return m_useDrawDib != 0; }

  // The picture as an image; null when empty.
  QImage ToImage() const;

  // Makes a device bitmap from the bytes of a bitmap file: file header "BM",
  // a 40-byte header, at most 8 bits per pixel with a full colour table of
  // 2^bits entries, uncompressed, bits inside the data (an image size of 0
  // is computed from width, depth and height). Returns a null pixmap for
  // anything else (other header sizes, 24 bits per pixel, short data).
  // `window` may be null.
  static QPixmap CreateBitmapFromFileImage(const QByteArray& bytes, QWidget* window);

 private:
  void BuildPalette();
  // Loads "bitmap/<twiceName_>@2x.bmp" into twice_, once, when it is
  // there and exactly twice this picture's size.
  void LoadTwice();

  QByteArray data_;  // owns the bytes of m_packedDib
  const uint8_t* m_packedDib = nullptr;
  int m_resourceOwned = 0;
  int m_useDrawDib = 1;
  std::vector<uint32_t> m_palette;
  QImage image_;  // decoded on first draw
  QImage twice_;  // the picture at twice the size, device pixel ratio 2; null when none
  QString twiceName_;  // the resource whose @2x picture is not looked for yet
};

}  // namespace velko::pictures
