#include "files/JpegDcImage.h"

#include <array>
#include <climits>
#include <vector>

#include "files/JpegSegments.h"

namespace tessarine {
namespace {

constexpr quint8 kProgressiveFrame = 0xC2;  // SOF2: progressive, Huffman
constexpr quint8 kHuffmanTables = 0xC4;
constexpr quint8 kQuantTables = 0xDB;
constexpr quint8 kRestartInterval = 0xDD;
constexpr quint8 kStartOfScan = 0xDA;
constexpr quint8 kApp0 = 0xE0;
constexpr quint8 kApp14 = 0xEE;

// Blocks kept across all components: one 16-bit number each. Beyond this
// (a picture of about half a gigapixel) the file is left to libjpeg and
// its memory limit.
constexpr qint64 kMaxBlocks = qint64(8) << 20;

constexpr int kFastBits = 9;

// A DC Huffman table: codes of up to kFastBits bits found by one lookup
// of the next kFastBits bits, longer ones by the largest code of each
// length (the decoding of the JPEG standard, Annex F.2.2.3).
struct HuffmanTable {
  bool defined = false;
  std::array<quint16, 1 << kFastBits> fast{};  // (length << 8) | symbol; 0: longer
  std::array<qint32, 17> maxCode{};            // -1 when no code has the length
  std::array<int, 17> offset{};                // symbol index minus code
  std::array<quint8, 256> symbols{};
};

// Reads one table definition at `at` (class and id byte, 16 counts, the
// symbols) into `tables` when it is a DC table; `at` moves past it. False
// when it runs past `end` or is not a valid table, as libjpeg judges it.
bool readHuffmanTable(const QByteArray& b, qsizetype& at, qsizetype end,
                      std::array<HuffmanTable, 4>& tables) {
  if (end - at < 17) return false;
  const int tableClass = quint8(b[at]) >> 4, id = quint8(b[at]) & 15;
  std::array<int, 17> counts{};
  int total = 0;
  for (int len = 1; len <= 16; ++len) total += counts[len] = quint8(b[at + len]);
  if (total > 256 || end - at - 17 < total || tableClass > 1 || id > 3) return false;
  const qsizetype symbolsAt = at + 17;
  at = symbolsAt + total;
  if (tableClass != 0) return true;  // AC tables: not needed
  HuffmanTable& t = tables[id];
  t = HuffmanTable{};
  for (int i = 0; i < total; ++i) {
    t.symbols[i] = quint8(b[symbolsAt + i]);
    if (t.symbols[i] > 15) return false;  // a DC difference has at most 15 bits
  }
  qint32 code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    t.offset[len] = k - code;
    for (int i = 0; i < counts[len]; ++i, ++code, ++k) {
      // No code may be all ones, so the codes of a length fit in it.
      if (code + 1 >= (qint32(1) << len)) return false;
      if (len > kFastBits) continue;
      const int first = code << (kFastBits - len), n = 1 << (kFastBits - len);
      for (int j = 0; j < n; ++j) t.fast[first + j] = quint16((len << 8) | t.symbols[k]);
    }
    t.maxCode[len] = counts[len] ? code - 1 : -1;
    code <<= 1;
  }
  t.defined = true;
  return true;
}

// The bits of one scan's entropy-coded data, most significant first, with
// stuffed zero bytes dropped. At a marker, or past the end, zeros follow,
// as libjpeg feeds them to a file cut short; once a zero that is not data
// has been used, the reader is exhausted.
class BitReader {
 public:
  BitReader(const quint8* at, const quint8* end) : at_(at), end_(end) {}

  quint32 peek16() {
    if (count_ < 16) fill();
    return quint32(bits_ >> 48);
  }
  void skip(int n) {
    bits_ <<= n;
    count_ -= n;
    exhausted_ = exhausted_ || n > real_;
    real_ = n > real_ ? 0 : real_ - n;
  }
  bool exhausted() const { return exhausted_; }
  // `n` bits (at most 16) as a number.
  int take(int n) {
    if (n == 0) return 0;
    const int value = int(peek16() >> (16 - n));
    skip(n);
    return value;
  }
  // At a restart: the bits left are padding; whatever bytes remain before
  // the next marker are dropped, and that marker must be restart `n`.
  bool restart(int n) {
    bits_ = 0;
    count_ = real_ = 0;
    while (at_ + 1 < end_ && !(at_[0] == 0xFF && at_[1] != 0x00)) at_ += at_[0] == 0xFF ? 2 : 1;
    while (at_ + 1 < end_ && at_[1] == 0xFF) ++at_;  // fill bytes
    if (at_ + 1 >= end_ || at_[1] != 0xD0 + n) return false;
    at_ += 2;
    return true;
  }

 private:
  void fill() {
    while (count_ <= 56) {
      quint8 byte = 0;
      if (at_ < end_) {
        if (*at_ != 0xFF) {
          byte = *at_++;
          real_ += 8;
        } else if (at_ + 1 < end_ && at_[1] == 0x00) {
          byte = 0xFF;
          at_ += 2;
          real_ += 8;
        }  // else a marker: zeros from here on
      }
      bits_ |= quint64(byte) << (56 - count_);
      count_ += 8;
    }
  }

  const quint8* at_;
  const quint8* end_;
  quint64 bits_ = 0;
  int count_ = 0;
  int real_ = 0;  // how many of the bits held are data
  bool exhausted_ = false;
};

// The next symbol of `t`; -1 for a code the table does not have.
int decodeSymbol(BitReader& bits, const HuffmanTable& t) {
  const quint32 look = bits.peek16();
  if (const quint16 fast = t.fast[look >> (16 - kFastBits)]) {
    bits.skip(fast >> 8);
    return fast & 0xFF;
  }
  for (int len = kFastBits + 1; len <= 16; ++len) {
    const qint32 code = qint32(look >> (16 - len));
    if (code <= t.maxCode[len]) {
      bits.skip(len);
      return t.symbols[code + t.offset[len]];
    }
  }
  return -1;
}

struct Component {
  int id = 0, h = 1, v = 1, quantTable = 0;
  int quant = 0;          // the table's DC entry, fixed at the first scan
  bool quantKnown = false;
  int dcTable = 0;
  qint32 predictor = 0;
  int blocksWide = 0, blocksHigh = 0;        // as stored: whole MCUs
  int widthInBlocks = 0, heightInBlocks = 0;  // as coded alone
  std::vector<qint16> dc;
};

int divideUp(qint64 a, qint64 b) { return int((a + b - 1) / b); }

// The sample libjpeg's 1x1 inverse transform gives for a DC term: the
// term times its quantizer over 8, rounded, centred on 128, through
// libjpeg's range limit (which wraps far-out values as it does).
quint8 dcSample(int coefficient, int quant) {
  const int value = (coefficient * quant + 4) >> 3;
  const int i = value & 1023;
  if (i < 128) return quint8(i + 128);
  if (i < 512) return 255;
  if (i < 896) return 0;
  return quint8(i - 896);
}

quint8 clamp255(int v) { return quint8(v < 0 ? 0 : v > 255 ? 255 : v); }

class DcDecoder {
 public:
  explicit DcDecoder(const QByteArray& bytes) : b_(bytes) {}

  QImage decode() {
    bool ok = true;
    const bool walked = forEachJpegSegment(b_, [&](const JpegSegment& s) {
      ok = segment(s);
      return ok && s.marker != 0xD9;
    });
    if (!walked || !ok || !framed_ || holdsRgb()) return {};
    return draw();
  }

 private:
  bool segment(const JpegSegment& s) {
    const qsizetype end = s.at + s.length;
    switch (s.marker) {
      case kProgressiveFrame:
        return !framed_ && frame(s);
      case kHuffmanTables:
        for (qsizetype at = s.at; at < end;)
          if (!readHuffmanTable(b_, at, end, dcTables_)) return false;
        return true;
      case kQuantTables:
        for (qsizetype at = s.at; at < end;) {
          const int precision = quint8(b_[at]) >> 4, id = quint8(b_[at]) & 15;
          const qsizetype size = 1 + 64 * (precision ? 2 : 1);
          if (precision > 1 || id > 3 || end - at < size) return false;
          // libjpeg multiplies by the quantizer as a 16-bit signed number.
          quant_[id] = qint16(precision ? jpegBe16(b_, at + 1) : quint8(b_[at + 1]));
          quantDefined_[id] = true;
          at += size;
        }
        return true;
      case kRestartInterval:
        if (s.length < 2) return false;
        restartInterval_ = jpegBe16(b_, s.at);
        return true;
      case kApp0:
        sawJfif_ = sawJfif_ || (s.length >= 14 && b_.mid(s.at, 5) == QByteArray("JFIF\0", 5));
        return true;
      case kApp14:
        if (s.length >= 12 && b_.mid(s.at, 5) == "Adobe") {
          sawAdobe_ = true;
          adobeTransform_ = quint8(b_[s.at + 11]);
        }
        return true;
      case kStartOfScan:
        return framed_ && scan(s);
      default:
        // Any other frame type (baseline, lossless, arithmetic) is
        // libjpeg's; every other segment is not needed here.
        return !(s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != kHuffmanTables &&
                 s.marker != 0xC8 && s.marker != 0xCC);
    }
  }

  // Whether three planes hold RGB rather than YCbCr, guessed as libjpeg
  // guesses it; RGB is left to libjpeg.
  bool holdsRgb() const {
    if (components_.size() != 3 || sawJfif_) return false;
    if (sawAdobe_) return adobeTransform_ == 0;
    return components_[0].id == 'R' && components_[1].id == 'G' && components_[2].id == 'B';
  }

  bool frame(const JpegSegment& s) {
    if (s.length < 6) return false;
    const int precision = quint8(b_[s.at]);
    height_ = jpegBe16(b_, s.at + 1);
    width_ = jpegBe16(b_, s.at + 3);
    const int count = quint8(b_[s.at + 5]);
    if (precision != 8 || width_ == 0 || height_ == 0 || (count != 1 && count != 3) ||
        s.length < 6 + 3 * count)
      return false;
    components_.resize(count);
    for (int i = 0; i < count; ++i) {
      Component& c = components_[i];
      const qsizetype at = s.at + 6 + 3 * i;
      c.id = quint8(b_[at]);
      c.h = quint8(b_[at + 1]) >> 4;
      c.v = quint8(b_[at + 1]) & 15;
      c.quantTable = quint8(b_[at + 2]);
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quantTable > 3) return false;
      maxH_ = qMax(maxH_, c.h);
      maxV_ = qMax(maxV_, c.v);
    }
    mcusWide_ = divideUp(width_, 8 * maxH_);
    mcusHigh_ = divideUp(height_, 8 * maxV_);
    qint64 blocks = 0;
    for (Component& c : components_) {
      // Planes drawn by repeating samples a whole number of times only.
      if (maxH_ % c.h || maxV_ % c.v) return false;
      c.blocksWide = mcusWide_ * c.h;
      c.blocksHigh = mcusHigh_ * c.v;
      c.widthInBlocks = divideUp(divideUp(qint64(width_) * c.h, maxH_), 8);
      c.heightInBlocks = divideUp(divideUp(qint64(height_) * c.v, maxV_), 8);
      blocks += qint64(c.blocksWide) * c.blocksHigh;
    }
    if (blocks > kMaxBlocks) return false;
    for (Component& c : components_) c.dc.assign(std::size_t(c.blocksWide) * c.blocksHigh, 0);
    framed_ = true;
    return true;
  }

  bool scan(const JpegSegment& s) {
    if (s.length < 1) return false;
    const int count = quint8(b_[s.at]);
    if (count < 1 || count > 4 || s.length < 1 + 2 * count + 3) return false;
    const qsizetype tail = s.at + 1 + 2 * count;
    const int ss = quint8(b_[tail]), se = quint8(b_[tail + 1]);
    const int ah = quint8(b_[tail + 2]) >> 4, al = quint8(b_[tail + 2]) & 15;
    if (ss != 0) return ss <= se && se <= 63;  // AC terms: stepped over
    if (se != 0 || ah > 13 || al > 13) return false;
    std::vector<Component*> members;
    int blocksInMcu = 0;
    for (int i = 0; i < count; ++i) {
      const int id = quint8(b_[s.at + 1 + 2 * i]);
      Component* found = nullptr;
      for (Component& c : components_)
        if (c.id == id) found = &c;
      if (!found) return false;
      for (Component* m : members)
        if (m == found) return false;
      found->dcTable = quint8(b_[s.at + 2 + 2 * i]) >> 4;
      if (found->dcTable > 3 || (ah == 0 && !dcTables_[found->dcTable].defined)) return false;
      // libjpeg takes a component's quantizers when its first scan starts.
      if (!found->quantKnown) {
        if (!quantDefined_[found->quantTable]) return false;
        found->quant = quant_[found->quantTable];
        found->quantKnown = true;
      }
      found->predictor = 0;
      blocksInMcu += found->h * found->v;
      members.push_back(found);
    }
    if (count > 1 && blocksInMcu > 10) return false;
    const auto* data = reinterpret_cast<const quint8*>(b_.constData());
    BitReader bits(data + s.at + s.length, data + s.dataEnd);

    const qint16 bit = qint16(1 << al);
    auto block = [&](Component& c, int x, int y) {
      qint16& dc = c.dc[std::size_t(y) * c.blocksWide + x];
      if (ah != 0) {
        if (bits.take(1)) dc = qint16(dc | bit);
        return true;
      }
      const int size = decodeSymbol(bits, dcTables_[c.dcTable]);
      if (size < 0) return false;
      int diff = bits.take(size);
      if (size && diff < (1 << (size - 1))) diff -= (1 << size) - 1;
      const qint64 value = qint64(c.predictor) + diff;
      if (value > INT_MAX || value < INT_MIN) return false;  // libjpeg refuses too
      c.predictor = qint32(value);
      dc = qint16(quint32(c.predictor) << al);
      return true;
    };

    // One component alone is coded block by block over its own size;
    // several are interleaved MCU by MCU.
    const bool alone = count == 1;
    const int across = alone ? members[0]->widthInBlocks : mcusWide_;
    const int down = alone ? members[0]->heightInBlocks : mcusHigh_;
    int untilRestart = restartInterval_, restarts = 0;
    for (int my = 0; my < down; ++my) {
      for (int mx = 0; mx < across; ++mx) {
        if (restartInterval_ && untilRestart == 0) {
          if (!bits.restart(restarts++ & 7)) return false;
          for (Component* c : members) c->predictor = 0;
          untilRestart = restartInterval_;
        }
        --untilRestart;
        // Out of data, libjpeg leaves the scan's remaining blocks as they
        // are; a refinement of zeros changes nothing anyway.
        if (bits.exhausted()) return true;
        if (alone) {
          if (!block(*members[0], mx, my)) return false;
          continue;
        }
        for (Component* c : members)
          for (int v = 0; v < c->v; ++v)
            for (int h = 0; h < c->h; ++h)
              if (!block(*c, mx * c->h + h, my * c->v + v)) return false;
      }
    }
    return true;
  }

  // Each output pixel from its block in every plane, a plane sampled more
  // coarsely repeating its samples, coloured with libjpeg's fixed-point
  // YCbCr conversion.
  QImage draw() const {
    const int w = divideUp(width_, 8), h = divideUp(height_, 8);
    QImage image(w, h, QImage::Format_RGBX8888);
    if (image.isNull()) return {};
    constexpr int kScaleBits = 16;
    constexpr qint64 kHalf = qint64(1) << (kScaleBits - 1);
    auto fix = [](double x) { return qint64(x * (1 << kScaleBits) + 0.5); };
    std::array<int, 256> crR{}, cbB{};
    std::array<qint64, 256> crG{}, cbG{};
    for (int i = 0; i < 256; ++i) {
      const int x = i - 128;
      crR[i] = int((fix(1.40200) * x + kHalf) >> kScaleBits);
      cbB[i] = int((fix(1.77200) * x + kHalf) >> kScaleBits);
      crG[i] = -fix(0.71414) * x;
      cbG[i] = -fix(0.34414) * x + kHalf;
    }
    std::vector<quint8> samples[3];
    for (int y = 0; y < h; ++y) {
      quint8* out = image.scanLine(y);
      for (std::size_t ci = 0; ci < components_.size(); ++ci) {
        const Component& c = components_[ci];
        const int ry = maxV_ / c.v, rx = maxH_ / c.h;
        const qint16* row = c.dc.data() + std::size_t(y / ry) * c.blocksWide;
        samples[ci].resize(std::size_t(w));
        for (int x = 0; x < w; ++x) samples[ci][x] = dcSample(row[x / rx], c.quant);
      }
      for (int x = 0; x < w; ++x, out += 4) {
        const int luma = samples[0][x];
        if (components_.size() == 1) {
          out[0] = out[1] = out[2] = quint8(luma);
        } else {
          const int cb = samples[1][x], cr = samples[2][x];
          out[0] = clamp255(luma + crR[cr]);
          out[1] = clamp255(luma + int((cbG[cb] + crG[cr]) >> kScaleBits));
          out[2] = clamp255(luma + cbB[cb]);
        }
        out[3] = 0xFF;
      }
    }
    return image;
  }

  const QByteArray& b_;
  std::array<HuffmanTable, 4> dcTables_{};
  std::array<int, 4> quant_{};
  std::array<bool, 4> quantDefined_{};
  int restartInterval_ = 0;
  bool sawJfif_ = false, sawAdobe_ = false;
  int adobeTransform_ = 0;
  bool framed_ = false;
  int width_ = 0, height_ = 0, maxH_ = 1, maxV_ = 1, mcusWide_ = 0, mcusHigh_ = 0;
  std::vector<Component> components_;
};

}  // namespace

QImage readJpegDcImage(const QByteArray& bytes) { return DcDecoder(bytes).decode(); }

}  // namespace tessarine
