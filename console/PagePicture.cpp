#include "console/PagePicture.h"

#include <leptonica/allheaders.h>

#include <memory>
#include <mutex>

namespace velko::console {
namespace {

// A letter page at 600 dots per inch is the largest the paper intake
// takes; nothing larger is drawn here either.
constexpr int kLargestSide = 11 * 600;

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

}  // namespace

bool PagePicture(const std::string& bytes, const std::string& type, std::string* out,
                 std::string* outType, std::string* why) {
  if (type == "image/png" || type == "image/jpeg" || type == "image/gif") {
    *out = bytes;
    *outType = type;
    return true;
  }
  // Leptonica's complaints would go to standard error; the reason says it.
  static std::once_flag quiet;
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, iscmap = 0;
  if (bytes.empty() ||
      pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &iscmap) != 0) {
    *why = "the picture cannot be read";
    return false;
  }
  if (w < 1 || h < 1 || w > kLargestSide || h > kLargestSide) {
    *why = "the picture is larger than a page";
    return false;
  }
  std::unique_ptr<Pix, PixDeleter> pix(pixReadMem(data, bytes.size()));
  if (!pix) {
    *why = "the picture cannot be read";
    return false;
  }
  const int xres = pixGetXRes(pix.get()), yres = pixGetYRes(pix.get());
  if (xres > 0 && yres > 0 && xres != yres && xres <= 4 * yres && yres <= 4 * xres) {
    std::unique_ptr<Pix, PixDeleter> square(
        pixScale(pix.get(), 1.0f, static_cast<float>(xres) / static_cast<float>(yres)));
    if (square) pix = std::move(square);
  }
  l_uint8* png = nullptr;
  size_t size = 0;
  if (pixWriteMem(&png, &size, pix.get(), IFF_PNG) != 0 || !png) {
    *why = "the picture cannot be made PNG";
    return false;
  }
  out->assign(reinterpret_cast<const char*>(png), size);
  lept_free(png);
  *outType = "image/png";
  return true;
}

}  // namespace velko::console
