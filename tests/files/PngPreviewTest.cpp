// Our PNG reader on files built here chunk by chunk: every filter over
// every pixel size gives back the picture exactly at its own size, the
// averages are those of the pixels covered, and whatever the reader does
// not take or finds damaged is left to Qt's reader.

#include <cstdlib>

#include <QImage>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include "files/PngPreview.h"
#include "browsercache/body/Crc32.h"

using namespace tessarine;

namespace {

QByteArray chunk(const char* type, const QByteArray& body) {
  QByteArray typed = QByteArray(type, 4) + body;
  QByteArray out(4, '\0');
  qToBigEndian(quint32(body.size()), out.data());
  out += typed;
  QByteArray crc(4, '\0');
  qToBigEndian(browsercache::crc32Of(typed.constData(), std::size_t(typed.size())), crc.data());
  return out + crc;
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
}

// Rows of `unit`-byte pixels filtered with filter (row % 5), as an encoder
// would.
QByteArray filtered(const QByteArray& raw, int rowBytes, int unit) {
  QByteArray out;
  const auto at = [&](int y, int i) { return y < 0 || i < 0 ? 0 : quint8(raw[y * rowBytes + i]); };
  for (int y = 0; y < raw.size() / rowBytes; ++y) {
    const int filter = y % 5;
    out += char(filter);
    for (int i = 0; i < rowBytes; ++i) {
      const int x = at(y, i), a = at(y, i - unit), b = at(y - 1, i), c = at(y - 1, i - unit);
      const int predicted[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      out += char(x - predicted[filter]);
    }
  }
  return out;
}

struct Png {
  int width = 0, height = 0, depth = 8, colorType = 2, interlace = 0;
  QByteArray raw;          // unfiltered rows
  QByteArray beforeData;   // PLTE, tRNS
  QByteArray afterData;    // chunks between two IDATs when set
  int pieces = 3;          // IDAT chunks the data is cut into

  QByteArray bytes() const {
    QByteArray header(13, '\0');
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = char(depth), header[9] = char(colorType), header[12] = char(interlace);
    const int samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const int unit = qMax(1, samples * depth / 8), rowBytes = (width * samples * depth + 7) / 8;
    const QByteArray z = qCompress(filtered(raw, rowBytes, unit), 9).mid(4);  // zlib stream
    QByteArray out = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + beforeData;
    const qsizetype piece = z.size() / pieces + 1;
    for (qsizetype at = 0; at < z.size(); at += piece) {
      out += chunk("IDAT", z.mid(at, piece));
      if (at == 0) out += afterData;
    }
    return out + chunk("IEND", {});
  }
};

QByteArray randomBytes(int n, quint32 seed) {
  QRandomGenerator random(seed);
  QByteArray out(n, '\0');
  for (char& c : out) c = char(random.bounded(256));
  return out;
}

const auto natural = [](QSize size) { return size; };

QRgb rgba(const QImage& image, int x, int y) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y);
}

}  // namespace

class PngPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  // Random pixels (the worst for filters), 7 x 6, rows filtered with each
  // of the five filters in turn.
  void everyFilterOfEveryPixelSize_data() {
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("depth");
    QTest::newRow("grey") << 0 << 8;
    QTest::newRow("grey, 16-bit") << 0 << 16;
    QTest::newRow("RGB") << 2 << 8;
    QTest::newRow("RGB, 16-bit") << 2 << 16;
    QTest::newRow("palette") << 3 << 8;
    QTest::newRow("grey and alpha") << 4 << 8;
    QTest::newRow("grey and alpha, 16-bit") << 4 << 16;
    QTest::newRow("RGBA") << 6 << 8;
    QTest::newRow("RGBA, 16-bit") << 6 << 16;
  }
  void everyFilterOfEveryPixelSize() {
    QFETCH(int, colorType);
    QFETCH(int, depth);
    Png png;
    png.width = 7, png.height = 6, png.colorType = colorType, png.depth = depth;
    const int samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const int step = depth / 8;
    png.raw = randomBytes(png.width * png.height * samples * step, quint32(colorType * 100 + depth));
    QByteArray palette = randomBytes(3 * 256, 7);
    if (colorType == 3) png.beforeData = chunk("PLTE", palette);
    const PngPreview read = readPngPreview(png.bytes(), natural);
    QCOMPARE(read.natural, QSize(7, 6));
    QVERIFY(!read.image.isNull());
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        const auto sample = [&](int s) {  // the high byte of sample s
          return quint8(png.raw[((y * png.width + x) * samples + s) * step]);
        };
        int r, g, b, a = 255;
        if (colorType == 3) {
          const int i = sample(0);
          r = quint8(palette[3 * i]), g = quint8(palette[3 * i + 1]), b = quint8(palette[3 * i + 2]);
        } else if (colorType == 2 || colorType == 6) {
          r = sample(0), g = sample(1), b = sample(2);
          if (colorType == 6) a = sample(3);
        } else {
          r = g = b = sample(0);
          if (colorType == 4) a = sample(1);
        }
        const auto pm = [a](int v) { return (v * a + 127) / 255; };
        QCOMPARE(rgba(read.image, x, y), qRgba(pm(r), pm(g), pm(b), a));
      }
  }

  // tRNS: a palette's alpha per entry (entries past the table black), a
  // grey or RGB key made transparent, compared at the samples' full depth.
  void transparencyChunk() {
    Png palette;
    palette.width = 4, palette.height = 1, palette.colorType = 3;
    palette.raw = QByteArray("\x00\x01\x02\x05", 4);
    palette.beforeData = chunk("PLTE", QByteArray("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9)) +
                         chunk("tRNS", QByteArray("\x00\x80", 2));
    QImage image = readPngPreview(palette.bytes(), natural).image;
    QCOMPARE(rgba(image, 0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(rgba(image, 1, 0), qRgba(0, 128, 0, 128));
    QCOMPARE(rgba(image, 2, 0), qRgba(0, 0, 255, 255));
    QCOMPARE(rgba(image, 3, 0), qRgba(0, 0, 0, 255));

    Png key;
    key.width = 3, key.height = 1, key.colorType = 2, key.depth = 16;
    key.raw = QByteArray("\x10\x01\x20\x02\x30\x03" "\x10\x02\x20\x02\x30\x03" "\x10\x01\x20\x02\x30\x03", 18);
    key.beforeData = chunk("tRNS", QByteArray("\x10\x01\x20\x02\x30\x03", 6));
    image = readPngPreview(key.bytes(), natural).image;
    QCOMPARE(rgba(image, 0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(rgba(image, 1, 0), qRgba(0x10, 0x20, 0x30, 255));
    QCOMPARE(rgba(image, 2, 0), qRgba(0, 0, 0, 0));
  }

  // Each shown pixel is the average of the source pixels whose centres it
  // covers, transparent ones counting as black premultiplied.
  void averagesThePixelsCovered() {
    Png png;
    png.width = 4, png.height = 2, png.colorType = 6;
    png.raw = QByteArray("\xFF\x00\x00\xFF" "\x00\x00\x00\x00" "\x00\xFF\x00\xFF" "\x00\xFF\x00\xFF"
                         "\xFF\x00\x00\xFF" "\x00\x00\x00\x00" "\x00\x00\xFF\xFF" "\x00\x00\xFF\xFF", 32);
    const QImage image = readPngPreview(png.bytes(), [](QSize) { return QSize(2, 1); }).image;
    QCOMPARE(image.size(), QSize(2, 1));
    QCOMPARE(rgba(image, 0, 0), qRgba(128, 0, 0, 128));
    QCOMPARE(rgba(image, 1, 0), qRgba(0, 128, 128, 255));
    // Never larger than the picture, and not at all when no size is asked.
    QCOMPARE(readPngPreview(png.bytes(), [](QSize) { return QSize(40, 40); }).image.size(), QSize(4, 2));
    const PngPreview none = readPngPreview(png.bytes(), [](QSize) { return QSize(); });
    QVERIFY(none.image.isNull());
    QCOMPARE(none.natural, QSize(4, 2));
  }

  // Left to Qt's reader, which draws what it can or says why.
  void leavesToQtWhatItDoesNotTake() {
    Png good;
    good.width = 5, good.height = 4, good.colorType = 2;
    good.raw = randomBytes(5 * 4 * 3, 1);
    QVERIFY(!readPngPreview(good.bytes(), natural).image.isNull());

    QByteArray badCrc = good.bytes();
    badCrc[badCrc.indexOf("IDAT") + 6] ^= 1;
    QByteArray truncated = good.bytes();
    truncated.chop(30);
    Png interlaced = good;
    interlaced.interlace = 1;
    Png split = good;
    split.afterData = chunk("tEXt", "a\0b");
    Png lowDepth = good;
    lowDepth.colorType = 0, lowDepth.depth = 4;
    lowDepth.raw.resize(3 * 4);
    Png shortData = good;
    shortData.raw.chop(3 * 5);  // a row missing from the stream
    const QByteArray notPng = "GIF89a";
    for (const QByteArray& bytes :
         {badCrc, truncated, interlaced.bytes(), split.bytes(), lowDepth.bytes(), shortData.bytes(), notPng})
      QVERIFY(readPngPreview(bytes, natural).image.isNull());
    QCOMPARE(readPngPreview(interlaced.bytes(), natural).natural, QSize(5, 4));
  }
};

QTEST_GUILESS_MAIN(PngPreviewTest)
#include "PngPreviewTest.moc"
