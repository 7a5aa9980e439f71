// The DC-scan reader of progressive JPEGs against libjpeg itself: fed the
// same file without its AC scans at an eighth of the size, libjpeg draws
// each block from its DC term, so the two must agree to the byte.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <QFile>
#include <QImage>
#include <QtTest>

#include "files/JpegDcImage.h"
#include "files/JpegPreview.h"
#include "files/JpegSegments.h"

using namespace tessarine;

namespace {

QByteArray testFile(const QString& name) {
  QFile file(QStringLiteral(TESSARINE_TEST_DATA "/jpeg/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// libjpeg's own drawing at an eighth, without block smoothing (which
// guesses AC terms the reader leaves out). Null when libjpeg fails.
QImage libjpegEighth(const QByteArray& bytes) {
  struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
  } errors{};
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr i) {
    std::longjmp(reinterpret_cast<Errors*>(i->err)->jump, 1);
  };
  errors.base.emit_message = [](j_common_ptr, int) {};
  QImage image;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBX;
    info.scale_num = 1;
    info.scale_denom = 8;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGBX8888);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = image.scanLine(int(info.output_scanline));
      jpeg_read_scanlines(&info, &row, 1);
    }
  } else {
    image = QImage();
  }
  jpeg_destroy_decompress(&info);
  return image;
}

// The mean difference of the channels over all pixels.
double meanDifference(const QImage& a, const QImage& b) {
  qint64 sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
    }
  return double(sum) / (3.0 * a.width() * a.height());
}

}  // namespace

class JpegDcImageTest : public QObject {
  Q_OBJECT

 private slots:
  // Files made by cjpeg (tests/data/jpeg/make-dc-pictures.sh), 203 x 141
  // so that the last MCUs are partial.
  void drawsAsLibjpegDoes_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("4:2:0, DC terms in two steps") << "dc-420.jpg";
    QTest::newRow("4:2:2") << "dc-422.jpg";
    QTest::newRow("4:4:4, a restart every 3 MCUs") << "dc-444-restarts.jpg";
    QTest::newRow("grey") << "dc-grey.jpg";
    QTest::newRow("each plane's DC scans alone") << "dc-planes-alone.jpg";
  }
  void drawsAsLibjpegDoes() {
    QFETCH(QString, name);
    const QByteArray bytes = testFile(name);
    QVERIFY(!bytes.isEmpty());
    const QImage ours = readJpegDcImage(bytes);
    QCOMPARE(ours.size(), QSize(26, 18));
    QCOMPARE(ours, libjpegEighth(jpegWithoutAcScans(bytes)));
    // And the picture is the one the whole file shows: its baseline twin
    // holds the same coefficients. A 4:2:0 file's colour planes are drawn
    // by libjpeg in 2x2 blocks that use AC terms too; over each such block
    // the colours agree.
    const QImage whole = libjpegEighth(testFile(name.chopped(4) + "-baseline.jpg"));
    QCOMPARE(whole.size(), ours.size());
    if (name.contains("420")) {
      const QSize half = ours.size() / 2;
      const double mean = meanDifference(ours.scaled(half, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                         whole.scaled(half, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      QVERIFY2(mean < 2, qPrintable(QString::number(mean)));
    } else {
      QCOMPARE(ours, whole);
    }
  }

  // A file cut short inside its DC scans: the rest is drawn from zeros, as
  // libjpeg draws it; anything cut inside the tables is not drawn.
  void cutShortAsLibjpegDoes() {
    const QByteArray bytes = testFile("dc-420.jpg");
    const qsizetype firstScan = bytes.indexOf("\xFF\xDA");
    QVERIFY(firstScan > 0);
    for (qsizetype cut : {firstScan + 40, firstScan + 400, firstScan + 2000}) {
      const QByteArray shorter = bytes.left(cut);
      const QImage ours = readJpegDcImage(shorter);
      QVERIFY2(!ours.isNull(), qPrintable(QString::number(cut)));
      QCOMPARE(ours, libjpegEighth(jpegWithoutAcScans(shorter)));
    }
    QVERIFY(readJpegDcImage(bytes.left(firstScan - 10)).isNull());
  }

  // What the reader leaves to libjpeg: RGB planes, baseline files, a
  // damaged restart marker, not a JPEG at all. The preview still shows the
  // files libjpeg can draw.
  void leavesTheRestToLibjpeg() {
    const QByteArray rgb = testFile("dc-rgb.jpg");
    QVERIFY(readJpegDcImage(rgb).isNull());
    QVERIFY(readJpegDcImage(testFile("dc-420-baseline.jpg")).isNull());
    QVERIFY(readJpegDcImage(QByteArray("not a picture")).isNull());
    QByteArray restarts = testFile("dc-444-restarts.jpg");
    const qsizetype rst = restarts.indexOf("\xFF\xD1");
    QVERIFY(rst > 0);
    restarts[rst + 1] = char(0xD5);
    QVERIFY(readJpegDcImage(restarts).isNull());

    const auto eighth = [](QSize natural) {
      return QSize(natural.width() / 8, natural.height() / 8);
    };
    const JpegPreview shown = readJpegPreview(rgb, eighth);
    QCOMPARE(shown.image.size(), QSize(26, 18));
    QVERIFY(meanDifference(shown.image, libjpegEighth(testFile("dc-rgb-baseline.jpg"))) < 1);
    QVERIFY(!readJpegPreview(restarts, eighth).image.isNull());
  }
};

QTEST_GUILESS_MAIN(JpegDcImageTest)
#include "JpegDcImageTest.moc"
