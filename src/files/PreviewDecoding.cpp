#include "files/PreviewDecoding.h"

#include <functional>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "files/AvifImage.h"
#include "files/JpegPreview.h"
#include "files/PngPreview.h"
#include "files/PreviewFit.h"

namespace tessarine {
namespace {

// A decoded picture fitted into the box: scaled down smoothly, the bounds
// as the fit says.
void fitDecoded(FittedPicture& result) {
  result.bounds = previewFit(result.image.width(), result.image.height());
  if (!result.bounds.isEmpty())
    result.image = result.image.scaled(result.bounds.size(), Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
}

// How many bytes of a file tell its format.
constexpr qint64 kSniffBytes = 64;

// The size a picture of natural size `natural` is shown at.
QSize fittedSize(QSize natural) {
  return natural.isEmpty() ? QSize() : previewFit(natural.width(), natural.height()).size();
}

// The smallest picture our own PNG reader takes; smaller ones are quick
// for Qt's reader.
constexpr qint64 kLargePng = 1'000'000;

// A picture decoded by one of our own readers: a JPEG through libjpeg at
// the scale the box needs (for a large progressive picture a small part
// of the work Qt's reader does), a large PNG inflated and averaged row by
// row into the fitted size without holding the whole picture. False when
// the reader leaves the file to Qt's reader (a CMYK JPEG, a small or
// interlaced PNG, or a file it refuses, so that the reason given is Qt's).
template <typename Preview>
bool decodeOwn(QFile& file, FittedPicture& result,
               Preview (*read)(const QByteArray&, const std::function<QSize(QSize)>&),
               qint64 smallest) {
  file.seek(0);
  const Preview preview = read(file.readAll(), [smallest](QSize natural) {
    return qint64(natural.width()) * natural.height() < smallest ? QSize() : fittedSize(natural);
  });
  if (preview.image.isNull() || preview.natural.isEmpty()) return false;
  result.image = preview.image;
  result.bounds = previewFit(preview.natural.width(), preview.natural.height());
  if (!result.bounds.isEmpty() && result.image.size() != result.bounds.size())
    result.image = result.image.scaled(result.bounds.size(), Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
  return true;
}

}  // namespace

// By what the content says the file is: AVIF, which Qt does not read, goes
// to libavif, JPEG to libjpeg and a large PNG to our own reader, whatever
// the file's name says; everything else to Qt's reader, which takes the
// format its extension names and falls back to the content when the
// extension lies ("a.gif" holding PNG). Qt's reader decodes straight to
// the fitted size when it knows the natural size beforehand; libavif
// decodes whole, then the picture is scaled.
FittedPicture decodeFitted(const QString& path) {
  FittedPicture result;
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
    result.reason = QFileInfo(path).isFile() ? file.errorString() : QStringLiteral("file not found");
    return result;
  }
  const QByteArray head = file.peek(kSniffBytes);
  if (looksLikeAvif(head)) {
    result.image = readAvifImage(path, &result.reason);
    if (!result.image.isNull()) fitDecoded(result);
    return result;
  }
  if (looksLikeJpeg(head) && decodeOwn(file, result, readJpegPreview, 0)) return result;
  if (looksLikePng(head) && decodeOwn(file, result, readPngPreview, kLargePng)) return result;
  file.close();
  QImageReader reader(path);
  const QSize natural = reader.size();
  if (!natural.isEmpty()) {
    result.bounds = previewFit(natural.width(), natural.height());
    if (!result.bounds.isEmpty()) reader.setScaledSize(result.bounds.size());
  }
  result.image = reader.read();
  if (result.image.isNull()) {
    result.reason = reader.errorString();
    return result;
  }
  if (natural.isEmpty()) fitDecoded(result);
  return result;
}

}  // namespace tessarine
