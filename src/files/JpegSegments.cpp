#include "files/JpegSegments.h"

namespace tessarine {
namespace {

constexpr quint8 kStartOfScan = 0xDA;
constexpr quint8 kEndOfImage = 0xD9;

bool hasNoLength(quint8 marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);  // TEM, RSTn
}

// Where the entropy-coded data that starts at `at` ends: at the next
// marker (0xFF followed by neither a stuffed 0x00 nor a restart marker).
qsizetype endOfScanData(const QByteArray& bytes, qsizetype at) {
  const qsizetype size = bytes.size();
  for (;;) {
    const qsizetype ff = bytes.indexOf('\xFF', at);
    if (ff < 0 || ff + 1 >= size) return size;
    const quint8 next = quint8(bytes[ff + 1]);
    if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF) return ff;
    at = ff + 1;
  }
}

}  // namespace

bool forEachJpegSegment(const QByteArray& bytes,
                        const std::function<bool(const JpegSegment&)>& visit) {
  const qsizetype size = bytes.size();
  if (size < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8) return false;
  qsizetype at = 2;
  while (at < size) {
    if (quint8(bytes[at]) != 0xFF) return false;
    while (at < size && quint8(bytes[at]) == 0xFF) ++at;  // fill bytes
    if (at >= size) return false;
    JpegSegment segment;
    segment.marker = quint8(bytes[at++]);
    segment.at = segment.dataEnd = at;
    if (segment.marker == kEndOfImage) return (visit(segment), true);
    if (!hasNoLength(segment.marker)) {
      if (at + 2 > size) return false;
      const int length = jpegBe16(bytes, at);
      if (length < 2 || at + length > size) return false;
      segment.at = at + 2;
      segment.length = length - 2;
      at += length;
      segment.dataEnd = segment.marker == kStartOfScan ? endOfScanData(bytes, at) : at;
    }
    if (!visit(segment)) return true;
    at = segment.dataEnd;
  }
  return true;
}

QByteArray jpegWithoutAcScans(const QByteArray& bytes) {
  QByteArray out;
  out.reserve(bytes.size() / 4);
  out.append("\xFF\xD8", 2);
  bool valid = true;
  const bool walked = forEachJpegSegment(bytes, [&](const JpegSegment& s) {
    if (s.marker == kEndOfImage) return false;
    // A scan's spectral selection start (Ss) follows its component list:
    // 0 for a DC scan, which is kept with its data.
    if (s.marker == kStartOfScan) {
      const qsizetype ss = s.length >= 1 ? s.at + 1 + 2 * qsizetype(quint8(bytes[s.at])) : 0;
      if (s.length < 1 || ss >= s.at + s.length) return (valid = false);
      if (quint8(bytes[ss]) != 0) return true;
    }
    const qsizetype start = s.at - (hasNoLength(s.marker) ? 0 : 2);
    out.append('\xFF').append(char(s.marker)).append(bytes.constData() + start, s.dataEnd - start);
    return true;
  });
  if (!walked || !valid) return {};
  // A file cut short ends as the whole file would.
  out.append("\xFF\xD9", 2);
  return out;
}

}  // namespace tessarine
