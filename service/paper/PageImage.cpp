#include "service/paper/PageImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/files/Files.h"
#include "platform/process/Process.h"

namespace velko::paper {
namespace {

constexpr const char* kPdfToPpm = "/usr/bin/pdftoppm";
constexpr int kPdfLimitMs = 30000;
// The biggest file taken: a page at 600 dpi in 8 bits, uncompressed.
constexpr size_t kMaxFileBytes = 64u << 20;

bool Refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

const char* FormatName(int format) {
  switch (format) {
    case IFF_TIFF_G4:
      return "TIFF G4";
    case IFF_TIFF_G3:
      return "TIFF G3";
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG:
      return "TIFF";
    case IFF_PNG:
      return "PNG";
    case IFF_JFIF_JPEG:
      return "JPEG";
    case IFF_PNM:
      return "PNM";
    case IFF_BMP:
      return "BMP";
    default:
      return nullptr;
  }
}

bool IsPdf(std::string_view bytes) {
  return bytes.size() >= 5 && bytes.substr(0, 5) == "%PDF-";
}

// The resolution of a page of w x h pixels when the file gives none, or
// one that no letter or A4 page could have at that size: the page's size
// taken as 8.5 x 11 inches.
void SettleResolution(int w, int h, int* xdpi, int* ydpi) {
  const auto plausible = [](int dpi, int pixels, double inches) {
    if (dpi < 50 || dpi > 1200) return false;
    const double size = pixels / static_cast<double>(dpi);
    return size > inches * 0.6 && size < inches * 1.4;
  };
  if (!plausible(*xdpi, w, 8.5)) *xdpi = static_cast<int>(std::lround(w / 8.5));
  if (!plausible(*ydpi, h, 11.0)) *ydpi = static_cast<int>(std::lround(h / 11.0));
}

}  // namespace

void QuietLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

bool ReadPage(std::string_view bytes, PageImage* page, std::string* why, int pdfDpi) {
  QuietLeptonica();
  if (bytes.empty()) return Refuse(why, "the file is empty");
  if (bytes.size() > kMaxFileBytes) return Refuse(why, "the file is larger than any page");
  if (IsPdf(bytes)) {
    // pdftoppm reads a file: the bytes go to a private one beside nothing.
    char name[] = "/tmp/velko-paper-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return Refuse(why, std::string("no temporary file: ") + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    bool ok = done == bytes.size();
    if (!ok) {
      Refuse(why, "the PDF could not be written for pdftoppm");
    } else {
      ok = RenderPdfPage(name, pdfDpi, pdfDpi, false, page, why);
    }
    unlink(name);
    return ok;
  }
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatBuffer(data, &format) != 0 || FormatName(format) == nullptr) {
    return Refuse(why, "the file is no page image (TIFF, PNG, JPEG, PNM, BMP or PDF)");
  }
  l_int32 w = 0, h = 0, bps = 0, spp = 0, cmap = 0, hformat = 0;
  if (pixReadHeaderMem(data, bytes.size(), &hformat, &w, &h, &bps, &spp, &cmap) != 0) {
    return Refuse(why, std::string("the ") + FormatName(format) + " file is damaged");
  }
  if (w < kMinPageSide || h < kMinPageSide || w > kMaxPageSide || h > kMaxPageSide) {
    return Refuse(why, "the picture is " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels, no page at a fax's or a scanner's resolution");
  }
  if (format == IFF_TIFF) {
    // Which TIFF: a fax server's G3 or G4, or another compression.
    l_int32 tw = 0, th = 0, tbps = 0, tspp = 0, tres = 0, tcmap = 0, compression = 0;
    if (readHeaderMemTiff(data, bytes.size(), 0, &tw, &th, &tbps, &tspp, &tres, &tcmap,
                          &compression) == 0 &&
        FormatName(compression) != nullptr) {
      format = compression;
    }
  }
  PixPtr pix = Own(pixReadMem(data, bytes.size()));
  if (!pix) return Refuse(why, std::string("the ") + FormatName(format) + " file is damaged");
  if (pixGetWidth(pix.get()) != w || pixGetHeight(pix.get()) != h) {
    return Refuse(why, std::string("the ") + FormatName(format) + " file is damaged");
  }
  const int depth = pixGetDepth(pix.get());
  if (depth != 1 || pixGetColormap(pix.get()) != nullptr) {
    PixPtr grey = Own(pixConvertTo8(pix.get(), 0));
    if (!grey) return Refuse(why, "the picture's pixels cannot be read as grey");
    pix = std::move(grey);
  }
  page->xdpi = pixGetXRes(pix.get());
  page->ydpi = pixGetYRes(pix.get());
  SettleResolution(w, h, &page->xdpi, &page->ydpi);
  page->pix = std::move(pix);
  page->format = FormatName(format);
  return true;
}

bool ReadPageFile(const std::string& path, PageImage* page, std::string* why, int pdfDpi) {
  std::vector<std::uint8_t> bytes;
  if (!velko::shell::ReadFileBytes(path, kMaxFileBytes + 1, bytes)) {
    return Refuse(why, path + ": cannot be read (" + std::strerror(errno) + ")");
  }
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!ReadPage(view, page, why, pdfDpi)) {
    if (why) *why = path + ": " + *why;
    return false;
  }
  return true;
}

bool RenderPdfPage(const std::string& path, int xdpi, int ydpi, bool sharp, PageImage* page,
                   std::string* why) {
  QuietLeptonica();
  if (xdpi < 50 || ydpi < 50 || xdpi > 600 || ydpi > 600) {
    return Refuse(why, "a PDF is drawn at 50 to 600 dots per inch");
  }
  velko::process::Command command;
  command.argv = {kPdfToPpm, "-f", "1", "-l", "1", "-rx", std::to_string(xdpi), "-ry",
                  std::to_string(ydpi), "-gray"};
  if (sharp) {
    for (const char* option : {"-aa", "no", "-aaVector", "no"}) command.argv.push_back(option);
  }
  command.argv.push_back("--");
  command.argv.push_back(path);
  command.out = velko::process::Io::kPipe;
  command.err = velko::process::Io::kPipe;
  command.keepLast = 0;
  const velko::process::Result run = velko::process::Run(command, kPdfLimitMs);
  if (!run.started) {
    return Refuse(why, "pdftoppm cannot be started (" + run.error +
                           "): install poppler-utils to read PDF pages");
  }
  if (run.timedOut) return Refuse(why, "pdftoppm took longer than 30 seconds on the PDF");
  if (!run.exit.Succeeded() || run.out.empty()) {
    std::string said = run.err.substr(0, 200);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return Refuse(why, "the PDF has no page that pdftoppm could draw" +
                           (said.empty() ? std::string() : ": " + said));
  }
  PixPtr pix = Own(pixReadMem(reinterpret_cast<const l_uint8*>(run.out.data()), run.out.size()));
  if (!pix) return Refuse(why, "pdftoppm's picture of the PDF cannot be read");
  if (pixGetDepth(pix.get()) != 8) pix = Own(pixConvertTo8(pix.get(), 0));
  if (!pix) return Refuse(why, "pdftoppm's picture of the PDF cannot be read");
  pixSetResolution(pix.get(), xdpi, ydpi);
  page->pix = std::move(pix);
  page->xdpi = xdpi;
  page->ydpi = ydpi;
  page->format = "PDF";
  return true;
}

}  // namespace velko::paper
