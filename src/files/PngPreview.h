#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tessarine {

// A PNG picture read for a thumbnail: its rows inflated with ISA-L and
// unfiltered one after another, each added at once into the averages of
// the smaller picture, so that the whole picture is never held.
struct PngPreview {
  QImage image;   // at the size asked for, each pixel the average of the
                  // pixels it covers; null when not read here
  QSize natural;  // the picture's own size, when the header could be read
};

// Reads the PNG file `bytes` for a picture of the size `wanted(natural)`;
// an empty size leaves the picture to another reader. Only 8- and 16-bit
// pictures that are not interlaced are read here; those, and any file
// with a damaged chunk or short data, give a null image, so that Qt's
// reader draws them or says why.
PngPreview readPngPreview(const QByteArray& bytes,
                          const std::function<QSize(QSize natural)>& wanted);

// True when `head`, a file's first bytes, begins a PNG file.
bool looksLikePng(const QByteArray& head);

}  // namespace tessarine
