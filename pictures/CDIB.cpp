#include "pictures/CDIB.h"

#include <QPainter>
#include <algorithm>
#include <utility>

#include "formats/ByteOrder.h"
#include "platform/ui/Ui.h"
#include "resources/Resources.h"

namespace velko::pictures {

using namespace velko::formats;

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kCoreHeaderSize = 12;
constexpr int64_t kMaxDimension = 32768;
constexpr int64_t kMaxPixels = int64_t{1} << 24;  // keeps a decoded picture under 64 MB

// What the header of a packed bitmap says, after the checks that keep every
// later read inside the data.
struct Layout {
  int headerSize = 0;
  int64_t width = 0, height = 0;  // height > 0 bottom-up, < 0 top-down
  int bpp = 0;
  int colors = 0;      // entries of the colour table
  int entrySize = 0;   // 4 (Windows header) or 3 (core header)
  int64_t stride = 0;  // bytes per scan line
  int64_t bitsOffset = 0;
};

int ColorsFor(int headerSize, uint32_t clrUsed, int bpp) {
  if (headerSize == kInfoHeaderSize && clrUsed != 0) {
    return clrUsed > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(clrUsed);
  }
  switch (bpp) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

bool ReadLayout(const uint8_t* data, int64_t size, Layout& out) {
  if (data == nullptr || size < 4) return false;
  const uint32_t headerSize = ReadLittle32(data);
  Layout l;
  if (headerSize == kInfoHeaderSize) {
    if (size < kInfoHeaderSize) return false;
    l.width = static_cast<int32_t>(ReadLittle32(data + 4));
    l.height = static_cast<int32_t>(ReadLittle32(data + 8));
    if (ReadLittle16(data + 12) != 1) return false;  // planes
    l.bpp = ReadLittle16(data + 14);
    if (ReadLittle32(data + 16) != 0) return false;  // compressed bits are not shown
    l.colors = ColorsFor(kInfoHeaderSize, ReadLittle32(data + 32), l.bpp);
    l.entrySize = 4;
  } else if (headerSize == kCoreHeaderSize) {
    if (size < kCoreHeaderSize) return false;
    l.width = ReadLittle16(data + 4);
    l.height = ReadLittle16(data + 6);
    if (ReadLittle16(data + 8) != 1) return false;
    l.bpp = ReadLittle16(data + 10);
    l.colors = ColorsFor(kCoreHeaderSize, 0, l.bpp);
    l.entrySize = 3;
  } else {
    return false;
  }
  l.headerSize = static_cast<int>(headerSize);
  if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 24 && l.bpp != 32) return false;
  const int64_t rows = l.height < 0 ? -l.height : l.height;
  if (l.width <= 0 || rows <= 0 || l.width > kMaxDimension || rows > kMaxDimension) return false;
  if (l.width * rows > kMaxPixels) return false;
  if (l.bpp <= 8 && (l.colors <= 0 || l.colors > 256)) return false;
  if (l.colors > 256) return false;
  l.stride = ((l.width * l.bpp + 31) / 32) * 4;
  l.bitsOffset = l.headerSize + static_cast<int64_t>(l.colors) * l.entrySize;
  if (l.bitsOffset + l.stride * rows > size) return false;
  out = l;
  return true;
}

// A resource name as the program's resources spell it, or empty when it
// holds characters no resource name has.
QString ResourceName(const std::string& name) {
  QString q;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return {};
    q += QChar::fromLatin1(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return q;
}

QImage Decode(const uint8_t* data, const Layout& l, const std::vector<uint32_t>& palette) {
  const int width = static_cast<int>(l.width);
  const int rows = static_cast<int>(l.height < 0 ? -l.height : l.height);
  QImage image(width, rows, QImage::Format_RGB32);
  if (image.isNull()) return image;
  const uint8_t* bits = data + l.bitsOffset;
  const auto color = [&palette](unsigned index) -> QRgb {
    return index < palette.size() ? palette[index] : qRgb(0, 0, 0);
  };
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = bits + static_cast<int64_t>(row) * l.stride;
    const int y = l.height > 0 ? rows - 1 - row : row;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      switch (l.bpp) {
        case 1:
          out[x] = color((line[x / 8] >> (7 - x % 8)) & 1);
          break;
        case 4:
          out[x] = color((line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF);
          break;
        case 8:
          out[x] = color(line[x]);
          break;
        case 24:
          out[x] = qRgb(line[x * 3 + 2], line[x * 3 + 1], line[x * 3]);
          break;
        default:
          out[x] = qRgb(line[x * 4 + 2], line[x * 4 + 1], line[x * 4]);
          break;
      }
    }
  }
  return image;
}

}  // namespace

CDIB::CDIB() = default;

CDIB::~CDIB() {
  Free();
}

int CDIB::Load(const std::string& name) {
  Free();
  const QString resource = ResourceName(name);
  if (resource.isEmpty()) return 0;
  auto bytes = velko::res::Load(QStringLiteral("bitmap/%1.bmp").arg(resource));
  if (!bytes || LoadBytes(*bytes) == 0) return 0;
  m_resourceOwned = 1;
  twiceName_ = resource;
  return 1;
}

int CDIB::Load(int id) {
  Free();
  if (id <= 0 || id > 0xFFFF) return 0;
  auto bytes = velko::res::Load(QStringLiteral("bitmap/%1.bmp").arg(id));
  if (!bytes || LoadBytes(*bytes) == 0) return 0;
  m_resourceOwned = 1;
  twiceName_ = QString::number(id);
  return 1;
}

void CDIB::LoadTwice() {
  const QString resource = std::exchange(twiceName_, QString());
  if (resource.isEmpty()) return;
  auto bytes = velko::res::Load(QStringLiteral("bitmap/%1@2x.bmp").arg(resource));
  if (!bytes) return;
  CDIB twice;
  if (twice.LoadBytes(*bytes) == 0 || twice.GetSize() != GetSize() * 2) return;
  twice_ = twice.ToImage();
  twice_.setDevicePixelRatio(2.0);
}

int CDIB::LoadBytes(const QByteArray& bytes, bool packed) {
  Free();
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.constData());
  int64_t size = bytes.size();
  int64_t start = 0;
  if (!packed) {
    if (size < kFileHeaderSize || raw[0] != 'B' || raw[1] != 'M') return 0;
    start = kFileHeaderSize;
  }
  Layout layout;
  if (!ReadLayout(raw + start, size - start, layout)) return 0;
  data_ = bytes;
  m_packedDib = reinterpret_cast<const uint8_t*>(data_.constData()) + start;
  BuildPalette();
  return 1;
}

void CDIB::Free() {
  m_packedDib = nullptr;
  data_.clear();
  m_resourceOwned = 0;
  m_palette.clear();
  image_ = QImage();
  twice_ = QImage();
  twiceName_.clear();
}

bool CDIB::IsWindowsHeader() const {
  return m_packedDib != nullptr && ReadLittle32(m_packedDib) == kInfoHeaderSize;
}

int CDIB::BitsPerPixel() const {
  if (m_packedDib == nullptr) return 0;
  return IsWindowsHeader() ? ReadLittle16(m_packedDib + 14) : ReadLittle16(m_packedDib + 10);
}

int CDIB::NumColors() const {
  if (m_packedDib == nullptr) return 0;
  const int headerSize = IsWindowsHeader() ? kInfoHeaderSize : kCoreHeaderSize;
  return ColorsFor(headerSize, IsWindowsHeader() ? ReadLittle32(m_packedDib + 32) : 0,
                   BitsPerPixel());
}

int CDIB::ColorTableSize() const {
  return NumColors() * (IsWindowsHeader() ? 4 : 3);
}

int CDIB::BitsOffset() const {
  if (m_packedDib == nullptr) return 0;
  return static_cast<int>(ReadLittle32(m_packedDib)) + ColorTableSize();
}

QSize CDIB::GetSize() const {
  Layout l;
  if (m_packedDib == nullptr) return QSize(0, 0);
  const int64_t size =
      data_.size() - (m_packedDib - reinterpret_cast<const uint8_t*>(data_.constData()));
  if (!ReadLayout(m_packedDib, size, l)) return QSize(0, 0);
  return QSize(static_cast<int>(l.width), static_cast<int>(l.height < 0 ? -l.height : l.height));
}

void CDIB::BuildPalette() {
  m_palette.clear();
  const int colors = NumColors();
  if (m_packedDib == nullptr || colors == 0) return;
  const int headerSize = static_cast<int>(ReadLittle32(m_packedDib));
  const int entry = IsWindowsHeader() ? 4 : 3;
  m_palette.reserve(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const uint8_t* e = m_packedDib + headerSize + i * entry;  // blue, green, red
    m_palette.push_back(qRgb(e[2], e[1], e[0]));
  }
}

QImage CDIB::ToImage() const {
  if (m_packedDib == nullptr) return QImage();
  Layout l;
  const int64_t size =
      data_.size() - (m_packedDib - reinterpret_cast<const uint8_t*>(data_.constData()));
  if (!ReadLayout(m_packedDib, size, l)) return QImage();
  return Decode(m_packedDib, l, m_palette);
}

void CDIB::Draw(QPainter& dc, int width, int height) {
  if (m_packedDib == nullptr || width <= 0 || height <= 0) return;
  if (image_.isNull()) image_ = ToImage();
  if (image_.isNull()) return;
  // On a screen of two device pixels to a pixel, the picture drawn at twice
  // the size where the program carries one (looked for on the first such
  // drawing).
  if (dc.device() != nullptr && dc.device()->devicePixelRatioF() >= 2.0) LoadTwice();
  const QImage picture = velko::ui::PictureFor(dc.device(), image_, twice_);
  if (m_useDrawDib) {
    dc.drawImage(QRect(0, 0, width, height), picture);
  } else {
    const int ratio = picture.devicePixelRatio() >= 2.0 ? 2 : 1;
    dc.drawImage(QPoint(0, 0), picture, QRect(0, 0, width * ratio, height * ratio));
  }
}

int CDIB::Realize(QWidget*, bool) {
  return 0;
}

QPixmap CDIB::CreateBitmapFromFileImage(const QByteArray& bytes, QWidget*) {
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.constData());
  const int64_t size = bytes.size();
  if (size < kFileHeaderSize + kInfoHeaderSize || raw[0] != 'B' || raw[1] != 'M') return QPixmap();
  // The packed bitmap after the file header, with its image size filled in.
  QByteArray packed = bytes.mid(kFileHeaderSize);
  auto* p = reinterpret_cast<uint8_t*>(packed.data());
  if (ReadLittle32(p) != kInfoHeaderSize) return QPixmap();
  const int bpp = ReadLittle16(p + 14);
  if (bpp != 1 && bpp != 4 && bpp != 8) return QPixmap();
  const int64_t width = static_cast<int32_t>(ReadLittle32(p + 4));
  const int64_t height = static_cast<int32_t>(ReadLittle32(p + 8));
  const int64_t rows = height < 0 ? -height : height;
  if (width <= 0 || rows <= 0 || width > kMaxDimension || rows > kMaxDimension) return QPixmap();
  const int64_t stride = ((width * bpp + 31) / 32) * 4;
  if (ReadLittle32(p + 20) == 0) {
    const uint32_t image = static_cast<uint32_t>(stride * rows);
    WriteLittle32(p + 20, image);
  }
  // The device bitmap takes a full table of 2^bpp colours.
  const int colors = 1 << bpp;
  const uint32_t used = ReadLittle32(p + 32);
  if (used != 0 && used != static_cast<uint32_t>(colors)) return QPixmap();
  if (ReadLittle32(p + 16) != 0) return QPixmap();
  const int64_t bitsOffset = kInfoHeaderSize + int64_t{colors} * 4;
  if (bitsOffset + stride * rows > packed.size()) return QPixmap();
  CDIB dib;
  if (!dib.LoadBytes(packed, true)) return QPixmap();
  return QPixmap::fromImage(dib.ToImage());
}

}  // namespace velko::pictures
