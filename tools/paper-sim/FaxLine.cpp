#include "tools/paper-sim/FaxLine.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace velko::papersim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFaxX = 204;
constexpr int kFine = 196;

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed * 0xD1B54A32D192ED03ull + 7) {}
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(engine_);
  }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  double Normal(double sigma) { return std::normal_distribution<double>(0, sigma)(engine_); }

 private:
  std::mt19937_64 engine_;
};

void SetBit(Pix* pix, int x, int y, bool black) {
  if (x < 0 || y < 0 || x >= pixGetWidth(pix) || y >= pixGetHeight(pix)) return;
  pixSetPixel(pix, x, y, black ? 1 : 0);
}

bool GetBit(Pix* pix, int x, int y) {
  l_uint32 v = 0;
  pixGetPixel(pix, x, y, &v);
  return v != 0;
}

}  // namespace

FaxDamage DrawFaxDamage(uint64_t seed) {
  Random r(seed);
  FaxDamage d;
  d.skewDegrees = r.Uniform(-1.5, 1.5);
  d.shiftX = r.Int(-20, 20);
  d.shiftY = r.Int(-20, 20);
  d.speckle = r.Uniform(0.00005, 0.0004);
  d.dropout = r.Uniform(0.0, 0.01);
  d.garbledLines = r.Int(1, 6);
  d.repeatedLines = r.Int(0, 4);
  d.dirtLine = r.Chance(0.2);
  return d;
}

bool FaxOfPdf(const std::string& pdf, int ydpi, const FaxDamage& damage, uint64_t seed,
              paper::PageImage* fax, std::string* why) {
  paper::PageImage drawn;
  if (!paper::RenderPdfPage(pdf, kFaxX, kFine, true, &drawn, why)) return false;
  Random r(seed ^ 0x5A5A5A5Aull);
  paper::PixPtr grey = std::move(drawn.pix);
  if (damage.skewDegrees != 0) {
    grey = paper::Own(pixRotate(grey.get(), damage.skewDegrees * kPi / 180.0, L_ROTATE_AREA_MAP,
                                L_BRING_IN_WHITE, 0, 0));
  }
  if (grey && (damage.shiftX != 0 || damage.shiftY != 0)) {
    grey = paper::Own(pixTranslate(nullptr, grey.get(), damage.shiftX, damage.shiftY,
                                   L_BRING_IN_WHITE));
  }
  if (grey && ydpi != kFine) {
    grey = paper::Own(pixScale(grey.get(), 1.0f, static_cast<float>(ydpi) / kFine));
  }
  if (!grey) {
    if (why) *why = "the page could not be turned into a fax";
    return false;
  }
  paper::PixPtr bits = paper::Own(pixThresholdToBinary(grey.get(), 128));
  if (!bits) {
    if (why) *why = "the page could not be made one bit";
    return false;
  }
  Pix* p = bits.get();
  const int w = pixGetWidth(p), h = pixGetHeight(p);
  // Speckle: single pixels and small clusters.
  const long specks = std::lround(damage.speckle * w * h);
  for (long i = 0; i < specks; ++i) {
    const int x = r.Int(0, w - 1), y = r.Int(0, h - 1);
    SetBit(p, x, y, true);
    if (r.Chance(0.2)) {
      SetBit(p, x + 1, y, true);
      SetBit(p, x, y + 1, true);
      SetBit(p, x + 1, y + 1, true);
    }
  }
  // White pixels in the ink.
  if (damage.dropout > 0) {
    const long holes = std::lround(damage.dropout * w * h * 0.05);
    for (long i = 0; i < holes; ++i) {
      const int x = r.Int(0, w - 1), y = r.Int(0, h - 1);
      if (GetBit(p, x, y)) SetBit(p, x, y, false);
    }
  }
  // Lines decoded wrong: runs of black and white from where the error hit
  // to the end of the line.
  for (int i = 0; i < damage.garbledLines; ++i) {
    const int y = r.Int(0, h - 1);
    int x = r.Int(0, w - 1);
    const int end = std::min(w, x + r.Int(w / 5, w));
    bool black = r.Chance(0.5);
    while (x < end) {
      const int run = r.Int(1, 24);
      for (int k = 0; k < run && x < end; ++k, ++x) SetBit(p, x, y, black);
      black = !black;
    }
  }
  // Lines repeated in place of a lost one.
  for (int i = 0; i < damage.repeatedLines; ++i) {
    const int y = r.Int(1, h - 1);
    for (int x = 0; x < w; ++x) SetBit(p, x, y, GetBit(p, x, y - 1));
  }
  if (damage.dirtLine) {
    const int x = r.Int(w / 10, w - w / 10);
    const int width = r.Int(1, 2);
    for (int y = 0; y < h; ++y) {
      for (int k = 0; k < width; ++k) SetBit(p, x + k, y, true);
    }
  }
  pixSetResolution(p, kFaxX, ydpi);
  fax->pix = std::move(bits);
  fax->xdpi = kFaxX;
  fax->ydpi = ydpi;
  fax->format = "fax";
  return true;
}

std::string FaxTiffBytes(Pix* fax, bool g3) {
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMemTiff(&data, &size, fax, g3 ? IFF_TIFF_G3 : IFF_TIFF_G4) != 0 || data == nullptr) {
    return {};
  }
  std::string bytes(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return bytes;
}

bool ScanOfPdf(const std::string& pdf, uint64_t seed, paper::PageImage* scan, std::string* png,
               std::string* why) {
  paper::PageImage drawn;
  if (!paper::RenderPdfPage(pdf, 300, 300, false, &drawn, why)) return false;
  Random r(seed ^ 0xC3C3C3C3ull);
  paper::PixPtr grey = std::move(drawn.pix);
  const double skew = r.Uniform(-1.0, 1.0);
  grey = paper::Own(pixRotate(grey.get(), skew * kPi / 180.0, L_ROTATE_AREA_MAP,
                              L_BRING_IN_WHITE, 0, 0));
  if (grey) {
    grey = paper::Own(pixTranslate(nullptr, grey.get(), r.Int(-25, 25), r.Int(-25, 25),
                                   L_BRING_IN_WHITE));
  }
  if (!grey) {
    if (why) *why = "the page could not be turned";
    return false;
  }
  // Paper of an uneven shade, ink not quite black, the sensor's noise.
  Pix* p = grey.get();
  const int w = pixGetWidth(p), h = pixGetHeight(p);
  const double paperTop = r.Uniform(225, 250), paperBottom = r.Uniform(215, 250);
  const double ink = r.Uniform(20, 60);
  l_uint32* data = pixGetData(p);
  const int wpl = pixGetWpl(p);
  for (int y = 0; y < h; ++y) {
    const double shade = paperTop + (paperBottom - paperTop) * y / h;
    l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      const double v = GET_DATA_BYTE(line, x) / 255.0;  // 1 paper, 0 ink
      const double out = ink + (shade - ink) * v + r.Normal(6);
      SET_DATA_BYTE(line, x, static_cast<int>(std::clamp(out, 0.0, 255.0)));
    }
  }
  pixSetResolution(p, 300, 300);
  if (png) {
    l_uint8* bytes = nullptr;
    size_t size = 0;
    if (pixWriteMem(&bytes, &size, p, IFF_PNG) != 0 || bytes == nullptr) {
      if (why) *why = "the scan could not be written as PNG";
      return false;
    }
    png->assign(reinterpret_cast<const char*>(bytes), size);
    lept_free(bytes);
  }
  scan->pix = std::move(grey);
  scan->xdpi = scan->ydpi = 300;
  scan->format = "PNG";
  return true;
}

}  // namespace velko::papersim
