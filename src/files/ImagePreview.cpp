/*
 * Shows the selected row's image, or a one-line reason, in two labels. Decoding and fitting are
 * left to PreviewCache, which also decodes the next row's picture ahead of time.
 */
#include "files/ImagePreview.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QFileInfo>
#include <QFontMetrics>

#include "files/PreviewCache.h"
#include "files/RecoveredRowsModel.h"
#include "shell/Settings.h"

namespace tessarine {
namespace {

constexpr int kReasonMargin = 4;

}  // namespace

bool ImagePreview::previewsType(const QString& type) {
  static const QStringList kTypes = {".bmp", ".jpg", ".jpeg", ".gif", ".ico",
                                     ".png", ".webp", ".svg", ".avif"};
  // The type includes its leading dot and must equal an entry exactly, ignoring case; ".JPG"
  // matches but "jpg" does not.
  return kTypes.contains(type, Qt::CaseInsensitive);
}

void ImagePreview::rowSelectionChanged(const RecoveredRow& row, bool selected,
                                       const RecoveredRow* next) {
  if (!selected) return;  // the next selected row has an event of its own
  if (!previewsType(row.type()))
    clear();
  else
    showFile(pathOf(row));
  // Decoding ahead happens even when the selected row itself is not an image.
  if (next && previewsType(next->type())) cache_.decodeAhead(pathOf(*next));
}

QString ImagePreview::pathOf(const RecoveredRow& row) {
  return settings::outputFolder() + u'/' + row.name();
}

void ImagePreview::showFile(const QString& path) {
  const FittedPicture fitted = cache_.fitted(path);
  if (fitted.image.isNull()) {
    image_.clear();
    showReason(QFileInfo(path).fileName(), fitted.reason);
    return;
  }
  reason_.hide();
  // The bounds change only for a picture that decoded, so a failure leaves the previous bounds in
  // place.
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
  // The text is elided in the middle to fit the label less a margin on each side; the tooltip
  // keeps the full text, and raise puts the label above the image.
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
