#pragma once

#include <QByteArray>
#include <QImage>

namespace tessarine {

// A progressive JPEG drawn at an eighth of its size from its DC scans
// alone: each 8x8 block is one pixel, its DC term, coloured as libjpeg
// colours it at that scale. Only the DC terms are kept (one number per
// block), where libjpeg keeps every coefficient of the picture, and the AC
// scans, most of the file, are stepped over unread.
//
// Handles 8-bit Huffman-coded progressive files in grey or YCbCr whose
// colour planes divide the picture evenly; a null image for anything else
// (baseline files, RGB or CMYK, a damaged restart marker, ...), which is
// left to libjpeg and its reasons.
QImage readJpegDcImage(const QByteArray& bytes);

}  // namespace tessarine
