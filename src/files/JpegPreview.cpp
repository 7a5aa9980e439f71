#include "files/JpegPreview.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "files/JpegDcImage.h"
#include "files/JpegSegments.h"

namespace tessarine {
namespace {

// libjpeg reports errors by calling back; the call jumps back to the one
// place that cleans up. Nothing with a destructor is made after that place.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

constexpr long kMaxMemory = 256L << 20;
constexpr qint64 kMaxOutputPixels = 8192LL * 8192;

// Damaged data in a picture still shown is not worth a word.
void onMessage(j_common_ptr, int) {}

// The largest libjpeg divisor (8, 4, 2, 1) that keeps the picture at least
// `wanted`.
unsigned divisorFor(QSize natural, QSize wanted) {
  for (unsigned d : {8u, 4u, 2u}) {
    if (wanted.width() * qint64(d) <= natural.width() &&
        wanted.height() * qint64(d) <= natural.height())
      return d;
  }
  return 1;
}

// The decoding itself, from the one place libjpeg's errors jump back to:
// false when it jumped. Everything it changes lives outside its frame.
bool decode(jpeg_decompress_struct& info, ErrorManager& errors, const QByteArray& bytes,
            const std::function<QSize(QSize natural)>& wanted, JpegPreview& result,
            QByteArray& dcScans) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&info);
  // A hostile header may declare a picture of billions of pixels; libjpeg
  // fails instead of allocating more than this (a progressive file keeps
  // every coefficient).
  info.mem->max_memory_to_use = kMaxMemory;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  result.natural = QSize(int(info.image_width), int(info.image_height));
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
    return true;  // left to a reader that knows CMYK
  const unsigned divisor = divisorFor(result.natural, wanted(result.natural));
  info.scale_num = 1;
  info.scale_denom = divisor;
  jpeg_calc_output_dimensions(&info);
  if (qint64(info.output_width) * info.output_height > kMaxOutputPixels) {
    result.reason = QStringLiteral("too large to show (%1 x %2)")
                        .arg(info.image_width)
                        .arg(info.image_height);
    return true;
  }
  // At an eighth a block is its DC term: a progressive file is drawn from
  // its DC scans alone, by our own reader when it can (it keeps a number
  // per block where libjpeg keeps every coefficient), else by libjpeg fed
  // the file without its AC scans.
  if (divisor == 8 && info.progressive_mode) {
    result.image = readJpegDcImage(bytes);
    if (!result.image.isNull()) return true;
    dcScans = jpegWithoutAcScans(bytes);
    if (!dcScans.isEmpty()) {
      jpeg_abort_decompress(&info);
      jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(dcScans.constData()),
                   static_cast<unsigned long>(dcScans.size()));
      jpeg_read_header(&info, TRUE);
    }
  }
  info.out_color_space = JCS_EXT_RGBX;
  info.scale_num = 1;
  info.scale_denom = divisor;
  // Smoothing guesses the AC terms a progressive file has not yet given;
  // at an eighth only the colour planes' 2x2 blocks would use them, and it
  // costs a third of the time.
  info.do_block_smoothing = divisor == 8 ? FALSE : TRUE;
  jpeg_start_decompress(&info);
  result.image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGBX8888);
  if (result.image.isNull()) {
    result.reason = QStringLiteral("too large to show");
    return true;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = result.image.scanLine(int(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  // What may follow the picture is not wanted: no need to read to its end.
  jpeg_abort_decompress(&info);
  return true;
}

}  // namespace

JpegPreview readJpegPreview(const QByteArray& bytes,
                            const std::function<QSize(QSize natural)>& wanted) {
  JpegPreview result;
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  QByteArray dcScans;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.emit_message = onMessage;
  if (!decode(info, errors, bytes, wanted, result, dcScans)) {
    result.image = QImage();
    result.reason = QString::fromLocal8Bit(errors.message);
  }
  jpeg_destroy_decompress(&info);
  return result;
}

bool looksLikeJpeg(const QByteArray& head) {
  return head.size() >= 3 && quint8(head[0]) == 0xFF && quint8(head[1]) == 0xD8 &&
         quint8(head[2]) == 0xFF;
}

}  // namespace tessarine
