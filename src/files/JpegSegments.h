#pragma once

#include <functional>

#include <QByteArray>

namespace tessarine {

// One marker segment of a JPEG file. `at` and `length` give the segment's
// payload (after the marker and its two length bytes; empty for markers
// without a length). For a start of scan, `dataEnd` is where the
// entropy-coded data that follows the header ends: at the next marker that
// is neither a stuffed byte nor a restart marker.
struct JpegSegment {
  quint8 marker = 0;
  qsizetype at = 0;
  qsizetype length = 0;
  qsizetype dataEnd = 0;
};

// Walks the segments of `bytes` from the start of image up to the end of
// image, calling `visit` for each (the end of image included) until it
// returns false. False when the structure is not a JPEG's: no start of
// image, a byte where a marker should be, or a segment running past the
// end. A file cut short inside a scan's data ends there, as the whole file
// would; `visit` then sees no end of image.
bool forEachJpegSegment(const QByteArray& bytes,
                        const std::function<bool(const JpegSegment&)>& visit);

// The big-endian 16-bit number at `at`; the caller checks the bounds.
inline int jpegBe16(const QByteArray& bytes, qsizetype at) {
  return (quint8(bytes[at]) << 8) | quint8(bytes[at + 1]);
}

// A progressive JPEG without its AC scans: the markers, tables and DC
// scans as they are, every scan of AC coefficients left out. Empty when
// the file's structure is not as expected.
QByteArray jpegWithoutAcScans(const QByteArray& bytes);

}  // namespace tessarine
