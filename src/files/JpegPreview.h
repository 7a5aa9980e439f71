#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace tessarine {

// A JPEG picture read for a thumbnail with libjpeg.
struct JpegPreview {
  QImage image;    // decoded at the smallest of libjpeg's scales (1/8, 1/4,
                   // 1/2, 1) still at least the size asked for; null when not
  QSize natural;   // the picture's own size, when the header could be read
  QString reason;  // why it could not be read; empty for a picture libjpeg
                   // does not turn into RGB (CMYK), which another reader may
};

// Reads the JPEG file `bytes` for a picture of the size `wanted(natural)`.
// A progressive file read at 1/8 is read without its AC scans: at that
// scale a block is its DC term alone, so they would change nothing, and
// they are most of the file and of the work.
JpegPreview readJpegPreview(const QByteArray& bytes,
                            const std::function<QSize(QSize natural)>& wanted);

// True when `head`, a file's first bytes, begins a JPEG file.
bool looksLikeJpeg(const QByteArray& head);

}  // namespace tessarine
