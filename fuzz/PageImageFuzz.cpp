// Arbitrary bytes as a page image handed to the paper intake (TIFF, PNG,
// JPEG, PNM, BMP): a page read or a reason, never a crash, and a page read
// is one of the sizes taken, with a resolution. (A PDF goes to pdftoppm, a
// program of its own, and is left out here.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/paper/PageImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.substr(0, 5) == "%PDF-") return 0;
  velko::paper::PageImage page;
  std::string why;
  if (!velko::paper::ReadPage(bytes, &page, &why)) {
    if (why.empty() || page.pix) std::abort();
    return 0;
  }
  const int w = pixGetWidth(page.pix.get()), h = pixGetHeight(page.pix.get());
  const int depth = pixGetDepth(page.pix.get());
  if (w <= 0 || h <= 0 || w > velko::paper::kMaxPageSide || h > velko::paper::kMaxPageSide ||
      (depth != 1 && depth != 8) || page.xdpi <= 0 || page.ydpi <= 0) {
    std::abort();
  }
  return 0;
}
