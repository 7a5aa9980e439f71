#pragma once

#include <QImage>
#include <QRect>
#include <QString>

namespace tessarine {

// A picture decoded for the preview and fitted into it, with its bounds in
// the preview panel; a null image and the reader's reason when the file
// cannot be shown.
struct FittedPicture {
  QImage image;
  QRect bounds;
  QString reason;
};

// The image file at `path` decoded and fitted, its format told by its
// content (see the readers below). Safe to call on any thread.
FittedPicture decodeFitted(const QString& path);

}  // namespace tessarine
