// Bitmap bytes from anywhere: a file given to the page commands, or a
// damaged resource. Loading, decoding and the device-bitmap conversion must
// refuse bad data without reading outside it.
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <cstdint>
#include <cstdlib>

#include "pictures/CDIB.h"

using namespace velko::pictures;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (bool packed : {false, true}) {
    CDIB dib;
    if (dib.LoadBytes(bytes, packed)) {
      const QImage image = dib.ToImage();
      if (image.size() != dib.GetSize()) std::abort();
    }
  }
  (void)CDIB::CreateBitmapFromFileImage(bytes, nullptr);
  return 0;
}
