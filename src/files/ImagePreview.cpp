#include "files/ImagePreview.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QFileInfo>
#include <QFontMetrics>

#include "files/AvifImage.h"
#include "files/JpegPreview.h"
#include "files/PngPreview.h"
#include "files/PreviewFit.h"
#include "files/RecoveredRowsModel.h"
#include "shell/Settings.h"

namespace tessarine {
namespace {

constexpr int kReasonMargin = 4;

// The image fitted into the preview, with its bounds; a null image and the
// reader's reason when the file cannot be decoded.
struct Fitted {
  QImage image;
  QRect bounds;
  QString reason;
};

// A decoded picture fitted into the box: scaled down smoothly, the bounds
// as the fit says.
void fitDecoded(Fitted& result) {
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
bool decodeOwn(QFile& file, Fitted& result,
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

// The file decoded and fitted, by what its content says it is: AVIF, which
// Qt does not read, goes to libavif, JPEG to libjpeg and a large PNG to
// our own reader, whatever the file's name says; everything else to Qt's reader, which takes the format
// its extension names and falls back to the content when the extension
// lies ("a.gif" holding PNG). Qt's reader decodes straight to the fitted
// size when it knows the natural size beforehand; libavif decodes whole,
// then the picture is scaled.
Fitted decode(const QString& path) {
  Fitted result;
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

}  // namespace

bool ImagePreview::previewsType(const QString& type) {
  static const QStringList kTypes = {".bmp", ".jpg", ".jpeg", ".gif", ".ico",
                                     ".png", ".webp", ".svg", ".avif"};
  return kTypes.contains(type, Qt::CaseInsensitive);
}

void ImagePreview::rowSelectionChanged(const RecoveredRow& row, bool selected) {
  if (!selected) return;  // the next selected row has an event of its own
  if (!previewsType(row.type())) {
    clear();
    return;
  }
  showFile(settings::outputFolder() + u'/' + row.name());
}

void ImagePreview::showFile(const QString& path) {
  const Fitted fitted = decode(path);
  if (fitted.image.isNull()) {
    image_.clear();
    showReason(QFileInfo(path).fileName(), fitted.reason);
    return;
  }
  reason_.hide();
  image_.setGeometry(fitted.bounds);
  image_.setScaledContents(true);
  if (fitted.bounds.isEmpty())
    image_.clear();  // narrower or lower than one pixel: nothing to draw
  else
    image_.setPixmap(QPixmap::fromImage(fitted.image));
}

void ImagePreview::showReason(const QString& name, const QString& why) {
  const QString text = QStringLiteral("Cannot show %1: %2").arg(name, why);
  reason_.setToolTip(text);
  reason_.setText(reason_.fontMetrics().elidedText(text, Qt::ElideMiddle,
                                                   reason_.width() - 2 * kReasonMargin));
  reason_.show();
  reason_.raise();
}

void ImagePreview::clear() {
  image_.clear();
  reason_.hide();
  reason_.clear();
}

}  // namespace tessarine
