// libFuzzer target: any bytes, their chunks' CRCs made right, read as a
// PNG for the preview by our own reader at a size taken from the header.
#include <cstdint>

#include <QtEndian>

#include "files/PngPreview.h"
#include "browsercache/body/Crc32.h"

using namespace tessarine;

namespace {

// Every chunk's CRC made right, so that mutations reach the decoding
// rather than stop at the check (which the tests cover).
void fixCrcs(QByteArray& bytes) {
  qsizetype at = 8;
  while (at + 12 <= bytes.size()) {
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
    if (length > quint32(bytes.size() - at - 12)) return;
    qToBigEndian(browsercache::crc32Of(bytes.constData() + at + 4, length + 4),
                 bytes.data() + at + 8 + length);
    at += 12 + qsizetype(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  fixCrcs(bytes);
  looksLikePng(bytes);
  const PngPreview png = readPngPreview(bytes, [](QSize natural) {
    return QSize(qMax(1, natural.width() / 3), qMax(1, natural.height() / 2));
  });
  // Never larger than asked, nor than the picture.
  if (!png.image.isNull() && (png.image.width() > png.natural.width() ||
                              png.image.height() > png.natural.height() ||
                              png.image.width() > qMax(1, png.natural.width() / 3)))
    __builtin_trap();
  return 0;
}
