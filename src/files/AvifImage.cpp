#include "files/AvifImage.h"

#include <memory>

#include <avif/avif.h>

#include <QFile>
#include <QTransform>

namespace tessarine {
namespace {

// The ftyp box: size (4), "ftyp" (4), major brand (4), minor version (4),
// compatible brands (4 each) up to the box's size.
constexpr int kFtypHeader = 16;
constexpr int kBrandSize = 4;

struct DecoderDeleter {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

QString reasonOf(avifResult result, const avifDecoder& decoder) {
  QString reason = QString::fromUtf8(avifResultToString(result));
  if (decoder.diag.error[0])
    reason += QStringLiteral(" (") +
              QString::fromUtf8(decoder.diag.error,
                                qsizetype(qstrnlen(decoder.diag.error, sizeof decoder.diag.error))) +
              u')';
  return reason;
}

// The picture as the file asks it to be shown: the clean aperture, then
// the rotation (anti-clockwise), then the mirroring, in that order.
QImage transformed(QImage image, const avifImage& avif) {
  if (avif.transformFlags & AVIF_TRANSFORM_CLAP) {
    avifCropRect crop{};
    avifDiagnostics diag{};
    if (avifCropRectConvertCleanApertureBox(&crop, &avif.clap, avif.width, avif.height,
                                            avif.yuvFormat, &diag))
      image = image.copy(int(crop.x), int(crop.y), int(crop.width), int(crop.height));
  }
  if ((avif.transformFlags & AVIF_TRANSFORM_IROT) && avif.irot.angle % 4 != 0)
    image = image.transformed(QTransform().rotate(-90.0 * (avif.irot.angle % 4)));
  if (avif.transformFlags & AVIF_TRANSFORM_IMIR)
    image = avif.imir.mode == 0 ? image.mirrored(false, true) : image.mirrored(true, false);
  return image;
}

}  // namespace

QImage readAvifImage(const QString& path, QString* reason) {
  QString scratch;
  if (!reason) reason = &scratch;
  const std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
  if (!decoder) {
    *reason = QStringLiteral("out of memory");
    return {};
  }
  // As lenient as the browsers that cached the file; metadata is not shown.
  decoder->strictFlags = AVIF_STRICT_DISABLED;
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  decoder->maxThreads = 2;
  // A preview needs no more: a hostile file may not make us hold gigabytes.
  decoder->imageSizeLimit = 8192 * 8192;
  avifResult result = avifDecoderSetIOFile(decoder.get(), QFile::encodeName(path).constData());
  if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
  if (result == AVIF_RESULT_OK) result = avifDecoderNextImage(decoder.get());
  if (result != AVIF_RESULT_OK) {
    *reason = reasonOf(result, *decoder);
    return {};
  }
  const avifImage& avif = *decoder->image;
  QImage image(int(avif.width), int(avif.height),
               decoder->alphaPresent ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  if (image.isNull()) {
    *reason = QStringLiteral("too large to show (%1 x %2)").arg(avif.width).arg(avif.height);
    return {};
  }
  // Straight into the image's own pixels, every depth brought to 8 bits.
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, &avif);
  rgb.depth = 8;
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.pixels = image.bits();
  rgb.rowBytes = quint32(image.bytesPerLine());
  result = avifImageYUVToRGB(&avif, &rgb);
  if (result != AVIF_RESULT_OK) {
    *reason = QString::fromUtf8(avifResultToString(result));
    return {};
  }
  return transformed(std::move(image), avif);
}

bool looksLikeAvif(const QByteArray& head) {
  if (head.size() < kFtypHeader || head.mid(4, 4) != "ftyp") return false;
  const quint32 boxSize = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16) |
                          (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
  const qsizetype end = qMin<qsizetype>(head.size(), qsizetype(boxSize));
  auto isAvifBrand = [&](qsizetype at) {
    const QByteArray brand = head.mid(at, kBrandSize);
    return brand == "avif" || brand == "avis";
  };
  if (isAvifBrand(8)) return true;
  for (qsizetype at = kFtypHeader; at + kBrandSize <= end; at += kBrandSize)
    if (isAvifBrand(at)) return true;
  return false;
}

}  // namespace tessarine
