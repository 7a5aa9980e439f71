// libFuzzer target: a JPEG file as a cache holds it (any bytes) read for
// the preview through libjpeg: the scale chosen from its header, and a
// progressive file read only up to its complete DC terms.
#include <cstdint>

#include "files/JpegPreview.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  looksLikeJpeg(bytes);
  const JpegPreview jpeg = readJpegPreview(bytes, [](QSize natural) {
    return QSize(qMax(1, natural.width() / 10), qMax(1, natural.height() / 10));
  });
  if (!jpeg.image.isNull() && !jpeg.reason.isEmpty()) __builtin_trap();
  // Never larger than the picture itself.
  if (!jpeg.image.isNull() && (jpeg.image.width() > jpeg.natural.width() ||
                               jpeg.image.height() > jpeg.natural.height()))
    __builtin_trap();
  return 0;
}
