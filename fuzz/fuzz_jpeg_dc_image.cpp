// libFuzzer target: any bytes read as a progressive JPEG from its DC scans
// alone, and walked for the file without its AC scans.
#include <cstdint>

#include "files/JpegDcImage.h"
#include "files/JpegSegments.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QImage image = readJpegDcImage(bytes);
  // A picture is an eighth of a frame no larger than 65535 x 65535.
  if (!image.isNull() && (image.width() > 8192 || image.height() > 8192)) __builtin_trap();
  const QByteArray dcScans = jpegWithoutAcScans(bytes);
  // Leaving scans out never adds to a file: at most an end of image.
  if (dcScans.size() > bytes.size() + 2) __builtin_trap();
  return 0;
}
