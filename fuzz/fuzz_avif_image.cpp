// libFuzzer target: an AVIF file as a cache holds it (any bytes) read for
// the preview: libavif behind our reader, the crop, turn and mirror, and
// the content sniffing that sends a file to it.
#include "FuzzScratch.h"
#include "files/AvifImage.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QString path = QString::fromStdString(fuzz::scratchFolder() + "/picture.avif");
  fuzz::writeWhole(path.toStdString(), data, size);
  looksLikeAvif(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  QString reason;
  const QImage image = readAvifImage(path, &reason);
  if (image.isNull() == reason.isEmpty()) __builtin_trap();  // a reason exactly when it failed
  if (!image.isNull() && qint64(image.width()) * image.height() > 8192LL * 8192) __builtin_trap();
  return 0;
}
