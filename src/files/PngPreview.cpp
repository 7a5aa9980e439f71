#include "files/PngPreview.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <isa-l/igzip_lib.h>

#include "browsercache/body/Crc32.h"

namespace tessarine {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype kSignatureSize = 8;
constexpr quint32 kMaxChunk = 0x7FFFFFFF;
// Wider pictures are left to Qt's reader: rows are held here, and no
// browser makes such a picture.
constexpr quint32 kMaxWidth = 1 << 18;
constexpr qint64 kMaxTargetPixels = qint64(4096) * 4096;
// How much is inflated at a time: large enough that ISA-L writes straight
// into our rows, small enough to stay in the cache while they are used.
constexpr std::size_t kBatchBytes = std::size_t(256) << 10;

enum ColorType { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

quint32 be32(const uchar* p) {
  return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}
quint16 be16(const uchar* p) { return quint16((p[0] << 8) | p[1]); }

// What the chunks say: the header, the palette and transparency, and the
// pieces of the compressed picture in file order.
struct Chunks {
  quint32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  std::array<std::array<uchar, 4>, 256> palette{};  // RGBA; black beyond the table
  bool transparency = false;                         // tRNS given
  std::array<quint16, 3> key{};                      // grey or RGB key of tRNS
  std::vector<std::pair<const uchar*, std::size_t>> data;
};

// Reads the chunks up to IEND. False for anything Qt's reader should
// judge: a chunk past the end, a bad CRC on a chunk the picture needs, a
// header this reader does not take, picture data split by other chunks.
bool readChunks(const uchar* bytes, qsizetype size, Chunks& c) {
  for (auto& entry : c.palette) entry = {0, 0, 0, 255};
  qsizetype at = kSignatureSize;
  bool header = false, dataEnded = false;
  while (at + 12 <= size) {
    const quint32 length = be32(bytes + at);
    if (length > kMaxChunk || qsizetype(length) > size - at - 12) return false;
    const uchar* type = bytes + at + 4;
    const uchar* body = type + 4;
    const auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
    const bool needed = is("IHDR") || is("PLTE") || is("tRNS") || is("IDAT");
    if (needed && browsercache::crc32Of(type, length + 4) != be32(body + length)) return false;
    if (!header && !is("IHDR")) return false;
    if (is("IHDR")) {
      if (header || length != 13) return false;
      c.width = be32(body);
      c.height = be32(body + 4);
      c.depth = body[8];
      c.colorType = body[9];
      c.interlace = body[12];
      if (body[10] != 0 || body[11] != 0) return false;  // compression, filter
      header = true;
    } else if (is("PLTE")) {
      if (length % 3 || length / 3 > 256) return false;
      for (quint32 i = 0; i < length / 3; ++i)
        c.palette[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2], 255};
    } else if (is("tRNS")) {
      if (c.colorType == kPalette && length <= 256) {
        for (quint32 i = 0; i < length; ++i) c.palette[i][3] = body[i];
        c.transparency = true;
      } else if (c.colorType == kGrey && length >= 2) {
        c.key[0] = be16(body);
        c.transparency = true;
      } else if (c.colorType == kRgb && length >= 6) {
        c.key = {be16(body), be16(body + 2), be16(body + 4)};
        c.transparency = true;
      }
    } else if (is("IDAT")) {
      if (dataEnded) return false;
      c.data.emplace_back(body, length);
    } else if (is("IEND")) {
      break;
    }
    if (!c.data.empty() && !is("IDAT")) dataEnded = true;
    at += 12 + qsizetype(length);
  }
  return header && !c.data.empty();
}

// The compressed picture inflated piece by piece across its IDAT chunks.
class Inflater {
 public:
  explicit Inflater(const Chunks& chunks) : chunks_(chunks), state_(new inflate_state) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;
  }
  // Fills `out` with the next `size` bytes; false when the data ends
  // before, or is not valid.
  bool read(uchar* out, std::size_t size) {
    inflate_state& s = *state_;
    s.next_out = out;
    s.avail_out = quint32(size);
    while (s.avail_out) {
      // With the input all given, ISA-L may still hold output to give.
      if (s.avail_in == 0 && next_ < chunks_.data.size()) {
        s.next_in = const_cast<uchar*>(chunks_.data[next_].first);
        s.avail_in = quint32(chunks_.data[next_].second);
        ++next_;
        continue;
      }
      const quint32 in = s.avail_in, left = s.avail_out;
      // Negative for damaged data; a preset dictionary PNG does not allow.
      const int status = isal_inflate(&s);
      if (status < 0 || status == ISAL_NEED_DICT) return false;
      if (s.block_state == ISAL_BLOCK_FINISH && s.avail_out) return false;
      if (s.avail_in == in && s.avail_out == left) return false;  // no progress
    }
    return true;
  }

 private:
  const Chunks& chunks_;
  std::unique_ptr<inflate_state> state_;
  std::size_t next_ = 0;
};

// The Paeth predictor: of the left (a), above (b) and upper left (c)
// neighbours, the one nearest a + b - c, ties going to a, then b.
inline int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
}

// A filter undone over a row of `Unit`-byte pixels, `Predict(left, above,
// upper left)` giving each byte's prediction. The left and upper-left
// neighbours are carried in registers: each pixel waits on the one before
// it, and going through memory would add a store and a load to that wait.
template <int Unit, typename Predict>
void unfilterRow(uchar* row, const uchar* above, std::size_t size, Predict predict) {
  int a[Unit] = {}, c[Unit] = {};
  for (std::size_t i = 0; i < size; i += Unit) {
    for (int k = 0; k < Unit; ++k) {
      const int b = above[i + k];
      a[k] = uchar(row[i + k] + predict(a[k], b, c[k]));
      row[i + k] = uchar(a[k]);
      c[k] = b;
    }
  }
}

template <typename Predict>
void unfilterRow(int unit, uchar* row, const uchar* above, std::size_t size, Predict predict) {
  switch (unit) {
    case 1: return unfilterRow<1>(row, above, size, predict);
    case 2: return unfilterRow<2>(row, above, size, predict);
    case 3: return unfilterRow<3>(row, above, size, predict);
    case 4: return unfilterRow<4>(row, above, size, predict);
    case 6: return unfilterRow<6>(row, above, size, predict);
    default: return unfilterRow<8>(row, above, size, predict);
  }
}

// Undoes a row's filter in place; `above` is the row above already
// unfiltered (zeros for the first row), `size` a whole number of `unit`
// -byte pixels. False for a filter type PNG does not have.
bool unfilter(int filter, uchar* row, const uchar* above, std::size_t size, int unit) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      unfilterRow(unit, row, above, size, [](int a, int, int) { return a; });
      return true;
    case 2:
      for (std::size_t i = 0; i < size; ++i) row[i] = uchar(row[i] + above[i]);
      return true;
    case 3:
      unfilterRow(unit, row, above, size, [](int a, int b, int) { return (a + b) >> 1; });
      return true;
    case 4:
      unfilterRow(unit, row, above, size, paeth);
      return true;
    default:
      return false;
  }
}

// How a source pixel's one part is shared between two target pixels it
// straddles, in 256ths.
constexpr int kWhole = 256;

// The smaller picture as area averages: each target pixel the mean of the
// source area it covers, a source pixel on its edge counting for the part
// inside. Rows are summed per source column until their band of target
// rows is complete, then the columns are summed into the band's pixels.
class Averager {
 public:
  Averager(QSize source, QSize target, int channels)
      : source_(source), target_(target), channels_(channels),
        columnSums_(std::size_t(source.width()) * channels),
        pixelSums_(std::size_t(target.width()) * channels),
        column_(std::size_t(source.width())), columnWeight_(std::size_t(target.width())) {
    for (int x = 0; x < source.width(); ++x) {
      const Share share = shareOf(x, source.width(), target.width());
      column_[x] = share;
      columnWeight_[share.target] += share.first;
      if (share.first < kWhole) columnWeight_[share.target + 1] += kWhole - share.first;
    }
  }

  // Adds the next source row, `channels` bytes per pixel.
  void add(const uchar* row) {
    const Share share = shareOf(y_++, source_.height(), target_.height());
    addWeighted(row, share.first);
    if (share.first < kWhole || shareOf(y_, source_.height(), target_.height()).target != band_ ||
        y_ == source_.height()) {
      flush();
      if (share.first < kWhole) addWeighted(row, kWhole - share.first);
    }
  }

  QImage image;

 private:
  // Source pixel `i` of `from` falls in target pixel `target` of `to`, for
  // `first` 256ths, the rest in the next.
  struct Share {
    int target = 0, first = kWhole;
  };
  static Share shareOf(qint64 i, qint64 from, qint64 to) {
    Share share;
    share.target = int(i * to / from);
    const qint64 boundary = (share.target + 1) * from;  // in 1/from of a target pixel
    if ((i + 1) * to > boundary) share.first = int((kWhole * (boundary - i * to) + to / 2) / to);
    return share;
  }

  void addWeighted(const uchar* row, int weight) {
    const std::size_t n = columnSums_.size();
    quint32* sums = columnSums_.data();
    if (weight == kWhole) {
      for (std::size_t i = 0; i < n; ++i) sums[i] += quint32(row[i]) << 8;
    } else {
      for (std::size_t i = 0; i < n; ++i) sums[i] += quint32(row[i]) * quint32(weight);
    }
    bandWeight_ += quint32(weight);
  }

  // The band's target row as averages, 4 bytes per pixel (grey spread to
  // RGB, alpha 255 when there is none).
  void flush() {
    std::fill(pixelSums_.begin(), pixelSums_.end(), 0);
    for (int x = 0; x < source_.width(); ++x) {
      const Share share = column_[x];
      for (int ch = 0; ch < channels_; ++ch) {
        const quint64 sum = columnSums_[std::size_t(x) * channels_ + ch];
        pixelSums_[std::size_t(share.target) * channels_ + ch] += sum * quint32(share.first);
        if (share.first < kWhole)
          pixelSums_[std::size_t(share.target + 1) * channels_ + ch] += sum * quint32(kWhole - share.first);
      }
    }
    uchar* out = image.scanLine(band_);
    for (int x = 0; x < target_.width(); ++x, out += 4) {
      const quint64 total = quint64(columnWeight_[x]) * bandWeight_;
      uchar v[4] = {0, 0, 0, 255};
      for (int ch = 0; ch < channels_; ++ch)
        v[ch] = uchar((pixelSums_[std::size_t(x) * channels_ + ch] + total / 2) / total);
      if (channels_ == 1) v[1] = v[2] = v[0];
      std::memcpy(out, v, 4);
    }
    std::fill(columnSums_.begin(), columnSums_.end(), 0);
    bandWeight_ = 0;
    ++band_;
  }

  QSize source_, target_;
  int channels_;
  std::vector<quint32> columnSums_;  // a band's rows, in 256ths of a row
  std::vector<quint64> pixelSums_;
  std::vector<Share> column_;
  std::vector<quint32> columnWeight_;
  quint32 bandWeight_ = 0;
  int band_ = 0;
  qint64 y_ = 0;
};

// A row of any kind brought to premultiplied RGBA, 8 bits a channel.
void toRgba(const Chunks& c, const uchar* row, int width, uchar* out) {
  const int step = c.depth / 8;  // bytes per sample; the first is the high one
  const int samples = c.colorType == kRgb ? 3 : c.colorType == kGreyAlpha ? 2
                      : c.colorType == kRgba ? 4 : 1;
  for (int x = 0; x < width; ++x, out += 4, row += samples * step) {
    const auto sample = [&](int i) { return row[i * step]; };
    const auto full = [&](int i) { return step == 2 ? be16(row + 2 * i) : quint16(row[i]); };
    uchar r, g, b, a = 255;
    switch (c.colorType) {
      case kGrey:
        r = g = b = sample(0);
        if (c.transparency && full(0) == c.key[0]) a = 0;
        break;
      case kRgb:
        r = sample(0), g = sample(1), b = sample(2);
        if (c.transparency && full(0) == c.key[0] && full(1) == c.key[1] && full(2) == c.key[2])
          a = 0;
        break;
      case kPalette: {
        const auto& entry = c.palette[row[0]];
        r = entry[0], g = entry[1], b = entry[2], a = entry[3];
        break;
      }
      case kGreyAlpha:
        r = g = b = sample(0);
        a = sample(1);
        break;
      default:
        r = sample(0), g = sample(1), b = sample(2), a = sample(3);
        break;
    }
    out[0] = uchar((r * a + 127) / 255);
    out[1] = uchar((g * a + 127) / 255);
    out[2] = uchar((b * a + 127) / 255);
    out[3] = a;
  }
}

}  // namespace

PngPreview readPngPreview(const QByteArray& bytes,
                          const std::function<QSize(QSize natural)>& wanted) {
  PngPreview result;
  const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
  // The size first, from the header chunk every PNG begins with, so that a
  // picture left to another reader is not walked and checked for nothing.
  constexpr qsizetype kHeaderEnd = kSignatureSize + 8 + 13;
  if (!looksLikePng(bytes) || bytes.size() < kHeaderEnd ||
      std::memcmp(data + kSignatureSize + 4, "IHDR", 4) != 0)
    return result;
  const quint32 width = be32(data + kSignatureSize + 8), height = be32(data + kSignatureSize + 12);
  if (width == 0 || height == 0 || width > kMaxWidth || height > kMaxChunk) return result;
  result.natural = QSize(int(width), int(height));
  const QSize target = wanted(result.natural).boundedTo(result.natural);
  // A band's rows are summed in 256ths in 32 bits per channel; a picture
  // is made smaller here, not kept whole.
  if (target.isEmpty() || height / quint32(target.height()) >= 65000 ||
      qint64(target.width()) * target.height() > kMaxTargetPixels)
    return result;
  Chunks c;
  if (!readChunks(data, bytes.size(), c)) return result;
  const bool wide = c.depth == 16 && c.colorType != kPalette;
  if (c.interlace != 0 || (c.depth != 8 && !wide) ||
      (c.colorType != kGrey && c.colorType != kRgb && c.colorType != kPalette &&
       c.colorType != kGreyAlpha && c.colorType != kRgba))
    return result;

  const int samples = c.colorType == kRgb ? 3 : c.colorType == kGreyAlpha ? 2
                      : c.colorType == kRgba ? 4 : 1;
  const int unit = samples * c.depth / 8;  // the filters' bytes per pixel
  const std::size_t rowBytes = std::size_t(c.width) * unit;
  // Opaque 8-bit grey and RGB rows are summed as they are; every other
  // kind is brought to premultiplied RGBA first.
  const bool direct = c.depth == 8 && !c.transparency && (c.colorType == kGrey || c.colorType == kRgb);
  const bool alpha = c.transparency || c.colorType == kGreyAlpha || c.colorType == kRgba;
  Averager averager(result.natural, target, direct ? samples : 4);
  averager.image = QImage(target, alpha ? QImage::Format_RGBA8888_Premultiplied
                                        : QImage::Format_RGBX8888);
  if (averager.image.isNull()) return result;
  // Rows are inflated a batch at a time straight into one of two buffers
  // (the row above the first of a batch is the last of the other), each
  // row after its filter type byte.
  const std::size_t rowSize = 1 + rowBytes;
  const std::size_t batch = std::clamp<std::size_t>(kBatchBytes / rowSize, 1, c.height);
  std::vector<uchar> buffers[2] = {std::vector<uchar>(batch * rowSize),
                                   std::vector<uchar>(batch * rowSize)};
  std::vector<uchar> zeros(rowBytes), rgba;
  if (!direct) rgba.resize(std::size_t(c.width) * 4);
  Inflater inflater(c);
  const uchar* above = zeros.data();
  for (quint32 first = 0, b = 0; first < c.height; first += quint32(batch), b ^= 1) {
    const std::size_t rows = std::min<std::size_t>(batch, c.height - first);
    if (!inflater.read(buffers[b].data(), rows * rowSize)) return result;
    for (std::size_t i = 0; i < rows; ++i) {
      uchar* row = buffers[b].data() + i * rowSize + 1;
      if (!unfilter(row[-1], row, above, rowBytes, unit)) return result;
      if (direct) {
        averager.add(row);
      } else {
        toRgba(c, row, int(c.width), rgba.data());
        averager.add(rgba.data());
      }
      above = row;
    }
  }
  result.image = std::move(averager.image);
  return result;
}

bool looksLikePng(const QByteArray& head) {
  return head.size() >= kSignatureSize && std::memcmp(head.constData(), kSignature, kSignatureSize) == 0;
}

}  // namespace tessarine
