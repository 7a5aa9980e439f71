// The Preview pane driven through the main window: rows whose files lie
// in the output folder are selected in the list, and PreviewImage is
// looked at.

#include <memory>

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "files/PreviewFit.h"
#include "files/RecoveredRowsModel.h"
#include "shell/AppDir.h"
#include "shell/Settings.h"
#include "shell/TessarineApplication.h"
#include "shell/U_main.h"
#include "support/RecordingDesktop.h"

using namespace tessarine;

namespace {

// Geometry PreviewImage has once rows exist but none has been selected yet;
// deselectionKeepsThePictureAndOtherTypesEmptyIt compares against it before its first select.
const QRect kFirstBounds(8, 8, 208, 166);

// Four quadrants of distinct colours, so a picture cut to its corner and
// one scaled whole tell apart.
QImage quadrants(int width, int height) {
  // Format_RGB32 carries no alpha, and the four fills below cover every pixel, so no uninitialised
  // memory is left in the image.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  // Halves round down and the right and bottom fills take width - midX and height - midY, so odd
  // sizes lose no pixel. For 145 x 103, midX = 72 and the green quadrant is 73 wide. For the 1 x
  // 2000 picture, midX = 0, so only green and yellow are painted.
  const int midX = width / 2, midY = height / 2;
  p.fillRect(0, 0, midX, midY, Qt::red);
  p.fillRect(midX, 0, width - midX, midY, Qt::green);
  p.fillRect(0, midY, midX, height - midY, Qt::blue);
  p.fillRect(midX, midY, width - midX, height - midY, Qt::yellow);
  return image;
}

// A label without a pixmap yields a null image, which the size comparisons then fail.
QImage shown(const QLabel* label) { return label->pixmap().toImage(); }

// The colour nearest to `c` among the four of `quadrants`.
QString nearest(QColor c) {
  // Chooses by the sum of absolute channel differences. For (200, 30, 20), red scores 55 + 30 + 20
  // = 105 and yellow 55 + 225 + 20 = 300, so the answer is red. On a tie, the strict < below keeps
  // the colour listed first.
  const std::pair<const char*, QColor> colours[] = {
      {"red", Qt::red}, {"green", Qt::green}, {"blue", Qt::blue}, {"yellow", Qt::yellow}};
  QString best;
  // Starting at INT_MAX lets the first colour always win the first comparison, so best is never
  // left empty.
  int bestDistance = INT_MAX;
  for (const auto& [name, colour] : colours) {
    const int d = qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                  qAbs(c.blue() - colour.blue());
    if (d < bestDistance) bestDistance = d, best = name;
  }
  return best;
}

}  // namespace

// Drives a real TfrmMain: each test adds rows with addRecoveredRow, selects one by name, and then
// reads back the label's geometry, pixmap and reason tooltip. Every test but two ends by checking
// that the RecordingDesktop opened no box.
class ImagePreviewTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before every test function, so each test starts with a new temporary application folder,
  // a new desktop and a new window.
  void init() {
    app.reset(new QTemporaryDir);
    desktop.reset(new test::RecordingDesktop);
    // The static_cast is only valid because main below builds a TessarineApplication, not a plain
    // QApplication.
    static_cast<TessarineApplication*>(qApp)->setDesktop(desktop.get());
    main.reset(new TfrmMain(*desktop, app->path() + "/"));
    main->show();
    // The tests compare exact pixel rectangles, so the window must be shown and exposed before any
    // row is selected.
    QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    folder = app->path() + "/out";
    QVERIFY(QDir().mkpath(folder));
    // Every test writes its pictures into this out folder, except
    // withoutAStoredFolderTheDefaultOutputFolderIsShown, which deletes the stored setting.
    settings::writeFolder(folder);
  }
  // Only the window is dropped here, because it was built with a reference to *desktop and must
  // not outlive it. app and desktop are replaced by the next init, or destroyed with the test
  // object.
  void cleanup() { main.reset(); }

  // Pictures no larger than 145 x 103 keep their size. Larger ones shrink to fit, with truncated
  // sides: 146 x 103 becomes 145 x 102 (103 * 145 / 146 = 102.3), and 50 x 400 becomes 12 x 103
  // (12.9). 400 x 300, 640 x 480 and 1024 x 768 share one ratio, so all three expect 137 x 103.
  void fitsEverySizeIntoTheBox_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<QRect>("bounds");
    const struct {
      QSize natural;
      QRect bounds;
    } sizes[] = {
        {{100, 50}, {61, 66, 100, 50}},   {{400, 300}, {42, 40, 137, 103}},
        {{300, 100}, {39, 67, 145, 48}},  {{100, 200}, {85, 40, 51, 103}},
        {{50, 400}, {105, 40, 12, 103}},  {{145, 103}, {39, 40, 145, 103}},
        {{146, 103}, {39, 40, 145, 102}}, {{32, 32}, {95, 75, 32, 32}},
        {{640, 480}, {42, 40, 137, 103}}, {{1024, 768}, {42, 40, 137, 103}},
    };
    // Each size is tried in three formats, giving rows such as "jpg 146x103".
    for (const char* format : {"png", "jpg", "bmp"})
      for (const auto& s : sizes)
        QTest::addRow("%s %dx%d", format, s.natural.width(), s.natural.height())
            << QString(format) << s.natural << s.bounds;
  }
  void fitsEverySizeIntoTheBox() {
    QFETCH(QString, format);
    QFETCH(QSize, natural);
    QFETCH(QRect, bounds);
    const QString name = "picture." + format;
    // A null format lets the suffix choose the encoder. Quality 100 keeps JPEG colour drift small
    // enough for nearest to name each quadrant.
    QVERIFY(quadrants(natural.width(), natural.height()).save(folder + "/" + name, nullptr, 100));
    select(addRow(name, "." + format));
    QLabel* image = main->PreviewImage();
    // The label sits inside Panel6, so bounds are in Panel6's coordinates.
    QCOMPARE(image->parentWidget(), main->Panel6());
    QCOMPARE(image->geometry(), bounds);
    // The whole picture, scaled into the bounds (never its corner only).
    const QImage picture = shown(image);
    // An equal size alone would not rule out a crop, hence the four colour probes below.
    QCOMPARE(picture.size(), bounds.size());
    const int w = picture.width(), h = picture.height();
    // Quarter points fall at the centre of each quadrant, away from the seams where smooth scaling
    // blends colours. For 137 x 103 they are (34, 25), (102, 25), (34, 77) and (102, 77).
    QCOMPARE(nearest(picture.pixelColor(w / 4, h / 4)), QStringLiteral("red"));
    QCOMPARE(nearest(picture.pixelColor(w * 3 / 4, h / 4)), QStringLiteral("green"));
    QCOMPARE(nearest(picture.pixelColor(w / 4, h * 3 / 4)), QStringLiteral("blue"));
    QCOMPARE(nearest(picture.pixelColor(w * 3 / 4, h * 3 / 4)), QStringLiteral("yellow"));
    // Showing a picture must not open any box through the desktop.
    QVERIFY(desktop->boxes.isEmpty());
  }

  // Every type the tree offers as a picture, any letter case, and a file
  // whose extension lies.
  void showsEachImageType_data() {
    // name is the file on disk, type goes into the row's type column, and writeAs is the encoder
    // actually used. Rows where writeAs disagrees with the extension check that the preview still
    // decodes the content.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("writeAs");
    QTest::newRow("gif holding PNG") << "fake.gif" << ".gif" << QByteArray("png");
    QTest::newRow("ico") << "icon.ico" << ".ico" << QByteArray("ico");
    QTest::newRow("webp") << "photo.webp" << ".webp" << QByteArray("webp");
    QTest::newRow("capitals") << "PHOTO[0].JPG" << ".JPG" << QByteArray("jpg");
    QTest::newRow("mixed case png") << "Shot.Png" << ".Png" << QByteArray("png");
    QTest::newRow("ico holding png") << "x.ico" << ".ico" << QByteArray("png");
    QTest::newRow("png holding jpg") << "x.png" << ".png" << QByteArray("jpg");
    QTest::newRow("webp holding png") << "x.webp" << ".webp" << QByteArray("png");
    QTest::newRow("svg holding png") << "x.svg" << ".svg" << QByteArray("png");
    QTest::newRow("bmp holding ico") << "x.bmp" << ".bmp" << QByteArray("ico");
    QTest::newRow("jpeg holding BMP") << "scan.jpeg" << ".jpeg" << QByteArray("bmp");
  }
  void showsEachImageType() {
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QByteArray, writeAs);
    // 64 x 48 fits the box unscaled, so every row expects the same rectangle, and (48, 36) lies in
    // the yellow quadrant (midX 32, midY 24).
    QVERIFY(quadrants(64, 48).save(folder + "/" + name, writeAs.constData(), 100));
    select(addRow(name, type));
    QCOMPARE(main->PreviewImage()->geometry(), QRect(79, 67, 64, 48));
    QCOMPARE(nearest(shown(main->PreviewImage()).pixelColor(48, 36)), QStringLiteral("yellow"));
    QVERIFY(desktop->boxes.isEmpty());
  }

  // AVIF, decoded by libavif at every depth, with alpha, turned and
  // mirrored as the file says, an animation by its first frame, and found
  // by its content when its name lies. Colours: the quadrants' corners.
  void showsAvifAsTheFileSays_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QStringList>("corners");  // top left, top right, bottom left, bottom right
    // tall is wide with its sides swapped, for the file whose picture turns a quarter.
    const QRect wide(79, 67, 64, 48), tall(87, 59, 48, 64);
    const QStringList plain{"red", "green", "blue", "yellow"};
    QTest::newRow("8-bit") << "8bit.avif" << "p8.avif" << wide << plain;
    QTest::newRow("10-bit") << "10bit.avif" << "p10.avif" << wide << plain;
    QTest::newRow("12-bit") << "12bit.avif" << "p12.avif" << wide << plain;
    QTest::newRow("alpha") << "alpha.avif" << "a.avif" << wide
                           << QStringList{"red", "green", "blue", "transparent"};
    // Turning the quadrants a quarter anti-clockwise moves top-right green to the top left,
    // bottom-right yellow to the top right, red to the bottom left and blue to the bottom right.
    QTest::newRow("turned a quarter anti-clockwise")
        << "turned.avif" << "t.avif" << tall << QStringList{"green", "yellow", "red", "blue"};
    // A left-to-right mirror swaps each row's pair: green and red on top, yellow and blue below.
    QTest::newRow("mirrored left to right")
        << "mirrored.avif" << "m.avif" << wide << QStringList{"green", "red", "yellow", "blue"};
    QTest::newRow("animated: the first frame") << "animated.avif" << "anim.avif" << wide << plain;
    // The 8-bit file under a .gif name; it must still show as AVIF.
    QTest::newRow("named .gif") << "8bit.avif" << "liar.gif" << wide << plain;
    QTest::newRow("capital type") << "10bit.avif" << "SHOT.AVIF" << wide << plain;
  }
  void showsAvifAsTheFileSays() {
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QStringList, corners);
    // TESSARINE_TEST_DATA is a string macro joined to the literal at compile time. The copy fails
    // the test if the file is absent or the target exists.
    QVERIFY(QFile::copy(QStringLiteral(TESSARINE_TEST_DATA "/avif/") + file, folder + "/" + name));
    // The type column gets everything from the last dot, so SHOT.AVIF gives .AVIF and liar.gif
    // gives .gif.
    select(addRow(name, name.mid(name.lastIndexOf('.'))));
    QCOMPARE(main->PreviewImage()->geometry(), bounds);
    // The reason label stays hidden whenever a picture is shown.
    QVERIFY(main->PreviewReason()->isHidden());
    const QImage picture = shown(main->PreviewImage());
    QCOMPARE(picture.size(), bounds.size());
    const int w = picture.width(), h = picture.height();
    const QPoint points[] = {{w / 4, h / 4}, {w * 3 / 4, h / 4}, {w / 4, h * 3 / 4},
                             {w * 3 / 4, h * 3 / 4}};
    for (int i = 0; i < 4; ++i) {
      const QColor c = picture.pixelColor(points[i]);
      // nearest ignores alpha, so mostly transparent pixels are classified first and never
      // compared by colour.
      QCOMPARE(c.alpha() < 128 ? QStringLiteral("transparent") : nearest(c), corners[i]);
    }
    QVERIFY(desktop->boxes.isEmpty());
  }

  // Large JPEGs go through libjpeg at the scale the box needs (a
  // progressive one read only up to its complete DC terms): the preview
  // looks as Qt's own reader would draw it.
  void largeJpegsLookAsQtShowsThem_data() {
    // Row names give the expected reduction. 1600 x 1200 at an eighth is 200 x 150, still larger
    // than its box. 700 x 500 at an eighth would be 87 x 62, smaller than its box, so a quarter
    // (175 x 125) is expected.
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("grey");
    QTest::newRow("progressive, an eighth") << QSize(1600, 1200) << true << false;
    QTest::newRow("baseline, an eighth") << QSize(1600, 1200) << false << false;
    QTest::newRow("progressive, a quarter") << QSize(700, 500) << true << false;
    QTest::newRow("grey progressive") << QSize(1600, 1200) << true << true;
  }
  void largeJpegsLookAsQtShowsThem() {
    QFETCH(QSize, natural);
    QFETCH(bool, progressive);
    QFETCH(bool, grey);
    QImage picture = quadrants(natural.width(), natural.height());
    {
      QPainter p(&picture);
      // A left-to-right wash from clear to translucent white makes colours vary inside each
      // quadrant, so scaling differences show up in the comparison, not only at the seams.
      QLinearGradient g(0, 0, natural.width(), 0);
      g.setColorAt(0, QColor(0, 0, 0, 0));
      g.setColorAt(1, QColor(255, 255, 255, 90));
      p.fillRect(picture.rect(), g);
    }
    // The grey row converts after painting, so it keeps the same wash in one channel.
    if (grey) picture = picture.convertToFormat(QImage::Format_Grayscale8);
    QImageWriter writer(folder + "/big.jpg", "jpeg");
    writer.setQuality(90);
    // The same picture is written progressive or baseline, as the row says.
    writer.setProgressiveScanWrite(progressive);
    QVERIFY(writer.write(picture));
    select(addRow("big.jpg", ".jpg"));
    const QRect bounds = main->PreviewImage()->geometry();
    // previewFit must agree with the label, so the helper and the window share one fitting rule.
    QCOMPARE(bounds, previewFit(natural.width(), natural.height()));
    const QImage shownImage = shown(main->PreviewImage()).convertToFormat(QImage::Format_RGB32);
    QImageReader qt(folder + "/big.jpg");
    // The reference comes from Qt's own JPEG reader asked directly for the fitted size.
    qt.setScaledSize(bounds.size());
    const QImage expected = qt.read().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shownImage.size(), expected.size());
    // A qint64 sum; a per-channel mean below 1.5 out of 255 is accepted. For 137 x 103 that allows
    // a total of about 63,500.
    qint64 difference = 0;
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x) {
        const QRgb a = shownImage.pixel(x, y), b = expected.pixel(x, y);
        difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
      }
    const double mean = double(difference) / (3.0 * expected.width() * expected.height());
    QVERIFY2(mean < 1.5, qPrintable(QString::number(mean)));
  }

  // Large PNGs go through our own reader, which averages rows as they are
  // inflated: the preview looks as Qt's own reader would draw it.
  void largePngsLookAsQtShowsThem_data() {
    // The format is carried as an int and cast back to QImage::Format at 271.
    QTest::addColumn<int>("format");
    QTest::newRow("RGB") << int(QImage::Format_RGB32);
    QTest::newRow("RGBA") << int(QImage::Format_ARGB32);
    QTest::newRow("grey") << int(QImage::Format_Grayscale8);
    QTest::newRow("palette with transparency") << int(QImage::Format_Indexed8);
    QTest::newRow("RGBA, 16-bit") << int(QImage::Format_RGBA64);
  }
  void largePngsLookAsQtShowsThem() {
    QFETCH(int, format);
    // At this size the box is about 143 pixels wide, so each shown pixel covers roughly 8.7 source
    // columns.
    const QSize natural(1250, 900);
    // ARGB32, so the fade below can store alpha before the row's format is applied.
    QImage picture(natural, QImage::Format_ARGB32);
    {
      QPainter p(&picture);
      p.drawImage(0, 0, quadrants(natural.width(), natural.height()));
      QLinearGradient g(0, 0, natural.width(), 0);
      g.setColorAt(0, QColor(0, 0, 0, 0));
      g.setColorAt(1, QColor(255, 255, 255, 200));
      p.fillRect(picture.rect(), g);
      // 3-pixel black stripes every 20 pixels, each well under one shown pixel. A reader that
      // samples instead of averaging would show them as stray dark columns.
      for (int i = 0; i < 60; ++i)  // detail finer than a shown pixel
        p.fillRect(i * 20, 0, 3, natural.height(), QColor(0, 0, 0, 255));
      // DestinationIn keeps the painted colours and multiplies their alpha by the fade, from fully
      // opaque at the top to 40 at the bottom. Converting to RGB32 or Grayscale8 drops this alpha
      // again.
      p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      QLinearGradient fade(0, 0, 0, natural.height());
      fade.setColorAt(0, QColor(0, 0, 0, 255));
      fade.setColorAt(1, QColor(0, 0, 0, 40));
      p.fillRect(picture.rect(), fade);
    }
    if (format == QImage::Format_Indexed8) {
      // ThresholdDither replaces the default diffusion dither, so each pixel maps to its nearest
      // palette entry rather than being scattered between entries.
      picture = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    } else {
      picture = picture.convertToFormat(QImage::Format(format));
    }
    QVERIFY(picture.save(folder + "/big.png", "png"));
    select(addRow("big.png", ".png"));
    const QRect bounds = main->PreviewImage()->geometry();
    QCOMPARE(bounds, previewFit(natural.width(), natural.height()));
    // In premultiplied form a colour counts in proportion to its alpha, so differences in nearly
    // transparent areas weigh little, and fully transparent pixels agree whatever their colour.
    const auto premultiplied = [](const QImage& i) {
      return i.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage shownImage = premultiplied(shown(main->PreviewImage()));
    // Qt's reader, its picture scaled as Qt scales 8-bit pictures (it
    // averages a 16-bit one's colours without their alpha).
    const QImage expected = premultiplied(QImageReader(folder + "/big.png").read())
                                .scaled(bounds.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(shownImage.size(), expected.size());
    qint64 difference = 0;
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x) {
        const QRgb a = shownImage.pixel(x, y), b = expected.pixel(x, y);
        difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) +
                      qAbs(qBlue(a) - qBlue(b)) + qAbs(qAlpha(a) - qAlpha(b));
      }
    // Four channels per pixel here, alpha included, hence 4.0.
    const double mean = double(difference) / (4.0 * expected.width() * expected.height());
    QVERIFY2(mean < 1.5, qPrintable(QString::number(mean)));
  }

  void damagedJpegSaysWhyInTheBox() {
    // A valid JPEG whose first 40 bytes alone are copied into cut.jpg, leaving a header that stops
    // partway.
    QVERIFY(quadrants(800, 600).save(folder + "/whole.jpg", "jpeg", 90));
    QFile whole(folder + "/whole.jpg");
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile cut(folder + "/cut.jpg");
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(40));  // the start of the header only
    cut.close();
    select(addRow("cut.jpg", ".jpg"));
    // A failed decode leaves no pixmap at all, and the reason label is shown instead.
    QVERIFY(main->PreviewImage()->pixmap().isNull());
    QVERIFY(main->PreviewReason()->isVisible());
    QVERIFY2(main->PreviewReason()->toolTip().startsWith("Cannot show cut.jpg: "),
             qPrintable(main->PreviewReason()->toolTip()));
    QVERIFY(desktop->boxes.isEmpty());
  }

  // A header that declares billions of pixels is refused with a reason,
  // not allocated.
  void jpegDeclaringAHugeSizeSaysWhy() {
    // The test data file's header declares an enormous size; the preview must refuse it with the
    // usual reason prefix.
    QVERIFY(QFile::copy(QStringLiteral(TESSARINE_TEST_DATA "/jpeg/huge-declared-size.jpg"),
                        folder + "/huge.jpg"));
    select(addRow("huge.jpg", ".jpg"));
    QVERIFY(main->PreviewImage()->pixmap().isNull());
    QVERIFY2(main->PreviewReason()->toolTip().startsWith("Cannot show huge.jpg: "),
             qPrintable(main->PreviewReason()->toolTip()));
    QVERIFY(desktop->boxes.isEmpty());
  }

  void damagedAvifSaysWhyInTheBox() {
    QVERIFY(QFile::copy(QStringLiteral(TESSARINE_TEST_DATA "/avif/damaged.avif"), folder + "/cut.avif"));
    select(addRow("cut.avif", ".avif"));
    QVERIFY(main->PreviewImage()->pixmap().isNull());
    QVERIFY(main->PreviewReason()->isVisible());
    QVERIFY2(main->PreviewReason()->toolTip().startsWith("Cannot show cut.avif: "),
             qPrintable(main->PreviewReason()->toolTip()));
    // Something must follow the colon, so the reason carries the decoder's message, not just the
    // prefix.
    QVERIFY(main->PreviewReason()->toolTip().size() > QStringLiteral("Cannot show cut.avif: ").size());
    QVERIFY(desktop->boxes.isEmpty());
  }

  void svgIsDrawnAtTheFittedSize() {
    QFile svg(folder + "/drawing.svg");
    QVERIFY(svg.open(QIODevice::WriteOnly));
    // A 400 x 300 drawing with red in its top-left quarter and yellow in its bottom-right, so it
    // fits the box as 137 x 103, like a 400 x 300 raster.
    svg.write("<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300'>"
              "<rect width='200' height='150' fill='red'/>"
              "<rect x='200' y='150' width='200' height='150' fill='yellow'/></svg>");
    svg.close();
    select(addRow("drawing.svg", ".svg"));
    QCOMPARE(main->PreviewImage()->geometry(), QRect(42, 40, 137, 103));
    const QImage picture = shown(main->PreviewImage());
    QCOMPARE(picture.size(), QSize(137, 103));
    // (30, 20) lies inside the scaled red quarter (about 68 x 51), and (110, 80) inside the yellow
    // one.
    QCOMPARE(nearest(picture.pixelColor(30, 20)), QStringLiteral("red"));
    QCOMPARE(nearest(picture.pixelColor(110, 80)), QStringLiteral("yellow"));
  }

  void pictureThinnerThanAPixelLeavesTheBoxEmpty() {
    // 1 x 2000 fitted to height 103 is 103 / 2000 ≈ 0.05 wide, which truncates to 0. The result is
    // an empty rectangle with no pixmap and no reason box.
    QVERIFY(quadrants(1, 2000).save(folder + "/thin.png"));
    select(addRow("thin.png", ".png"));
    QCOMPARE(main->PreviewImage()->geometry(), QRect(111, 40, 0, 103));
    QVERIFY(main->PreviewImage()->pixmap().isNull());
    QVERIFY(desktop->boxes.isEmpty());
  }

  // A file that cannot be shown says why inside the preview box; moving
  // through such rows with the arrow keys opens no box.
  void undecodableOrMissingFileSaysWhyInTheBox() {
    // Two files of 500 'x' bytes that no decoder accepts, and gone.png gets a row with no file
    // behind it.
    QVERIFY(quadrants(100, 50).save(folder + "/good.png"));
    for (const char* name : {"/broken.jpg", "/broken2.png"}) {
      QFile broken(folder + name);
      QVERIFY(broken.open(QIODevice::WriteOnly));
      broken.write(QByteArray(500, 'x'));
    }
    addRow("good.png", ".png");
    addRow("broken.jpg", ".jpg");
    addRow("broken2.png", ".png");
    addRow("gone.png", ".png");  // its file is not there
    QLabel* reason = main->PreviewReason();
    // The reason shares Panel6 with the picture and starts hidden.
    QCOMPARE(reason->parentWidget(), main->Panel6());
    QVERIFY(reason->isHidden());

    // A real mouse click, as a user would select the row.
    click("broken.jpg");
    QVERIFY(main->PreviewImage()->pixmap().isNull());
    QVERIFY(reason->isVisible());
    QVERIFY2(reason->toolTip().startsWith("Cannot show broken.jpg: "), qPrintable(reason->toolTip()));
    // The reason is one line that fits its label's width and lies within Panel6; the full text
    // lives in the tooltip.
    QVERIFY(!reason->text().contains('\n'));
    QVERIFY(reason->fontMetrics().horizontalAdvance(reason->text()) <= reason->width());
    QVERIFY(main->Panel6()->rect().contains(reason->geometry()));

    // The list keeps its own order, not the order rows were added: the asserts expect broken2.png
    // at row 1 straight below broken.jpg, then gone.png.
    QTest::keyClick(main->RzListView(), Qt::Key_Down);
    QCOMPARE(main->selectedRow(), 1);
    QVERIFY(reason->toolTip().startsWith("Cannot show broken2.png: "));
    QTest::keyClick(main->RzListView(), Qt::Key_Down);
    // A missing file gets this exact reason, not a decoder message.
    QCOMPARE(reason->toolTip(), QStringLiteral("Cannot show gone.png: file not found"));
    QVERIFY(desktop->boxes.isEmpty());

    // The next image shows, and the reason goes.
    click("good.png");
    QVERIFY(!main->PreviewImage()->pixmap().isNull());
    // 100 x 50 is shown at its natural size, as in the table above.
    QCOMPARE(main->PreviewImage()->geometry(), QRect(61, 66, 100, 50));
    QVERIFY(reason->isHidden());
    QVERIFY(desktop->boxes.isEmpty());
  }

  void deselectionKeepsThePictureAndOtherTypesEmptyIt() {
    QVERIFY(quadrants(300, 100).save(folder + "/a.jpg"));
    const QString jpg = addRow("a.jpg", ".jpg");
    const QString mp3 = addRow("song.mp3", ".mp3");
    const QString flac = addRow("song.flac", ".flac");
    // Adding rows alone does not move the label from its initial place.
    QCOMPARE(main->PreviewImage()->geometry(), kFirstBounds);
    select(jpg);
    // 300 x 100 fits as 145 x 48 (100 * 145 / 300 = 48.3).
    const QRect bounds(39, 67, 145, 48);
    QCOMPARE(main->PreviewImage()->geometry(), bounds);
    // Clearing the selection leaves both the picture and its rectangle untouched.
    main->RzListView()->clearSelection();
    QVERIFY(!main->PreviewImage()->pixmap().isNull());
    QCOMPARE(main->PreviewImage()->geometry(), bounds);

    // A non-picture row empties the pixmap but keeps the last rectangle.
    select(mp3);
    QVERIFY(main->PreviewImage()->pixmap().isNull());
    QCOMPARE(main->PreviewImage()->geometry(), bounds);
    select(jpg);
    QVERIFY(!main->PreviewImage()->pixmap().isNull());
    select(flac);
    QVERIFY(main->PreviewImage()->pixmap().isNull());
    QVERIFY(desktop->boxes.isEmpty());
  }

  // Pictures are kept and the next row's decoded ahead, yet a file that a
  // later run rewrote under the same name shows as it is now.
  void movingUpAndDownShowsEachFileAsItIsNow() {
    QVERIFY(quadrants(400, 300).save(folder + "/a.png"));
    QVERIFY(quadrants(300, 400).save(folder + "/b.png"));
    QVERIFY(quadrants(500, 500).save(folder + "/c.png"));
    const QString a = addRow("a.png", ".png"), b = addRow("b.png", ".png"), c = addRow("c.png", ".png");
    // (2, 2) lies in the red quadrant of every unmirrored picture whatever its fitted size.
    const auto topLeft = [&] { return nearest(shown(main->PreviewImage()).pixelColor(2, 2)); };
    // Going down and back up revisits b and a after they were shown once.
    for (const QString& name : {a, b, c, b, a}) {
      select(name);
      QCOMPARE(main->PreviewImage()->geometry().size(),
               previewFit(name == b ? 300 : name == a ? 400 : 500, name == b ? 400 : name == a ? 300 : 500).size());
      QCOMPARE(topLeft(), QStringLiteral("red"));
    }
    // b rewritten (b was decoded ahead of a's selection going up).
    QImage green = quadrants(300, 400).mirrored(true, false);
    QVERIFY(green.save(folder + "/b.png"));
    QFile file(folder + "/b.png");
    QVERIFY(file.open(QIODevice::ReadWrite));
    // setFileTime needs the file open. The time moves 5 s ahead, so it differs from b's first time
    // even if both writes fall within one tick of the file system's clock.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    select(b);
    QCOMPARE(topLeft(), QStringLiteral("green"));
  }

  void withoutAStoredFolderTheDefaultOutputFolderIsShown() {
    // The remove is asserted, so Set.ini must exist at this point.
    QVERIFY(QFile::remove(appDir() + "Set.ini"));
    QVERIFY(QDir().mkpath(defaultOutputFolder()));
    QVERIFY(quadrants(32, 32).save(defaultOutputFolder() + "icon.png"));
    select(addRow("icon.png", ".png"));
    // 32 x 32 keeps its natural size, centred as in the table's 32 x 32 row.
    QCOMPARE(main->PreviewImage()->geometry(), QRect(95, 75, 32, 32));
    QVERIFY(!main->PreviewImage()->pixmap().isNull());
  }

 private:
  // Adds a row; rows are found again by name, as their places move.
  QString addRow(const QString& name, const QString& type) {
    // The last argument joins name, lower-cased type, 1 and the same URL with carets. For Shot.Png
    // its type part is .png, while the type column keeps .Png.
    main->addRecoveredRow(name, type, "1KB", "http://h/" + name,
                          name + "^" + type.toLower() + "^1^http://h/" + name);
    return name;
  }
  // A linear search in model order. The first row with the name wins, and an unknown name gives an
  // invalid index.
  QModelIndex indexOf(const QString& name) const {
    const RecoveredRowsModel* rows = main->recoveredRows();
    for (int i = 0; i < rows->rowCount(); ++i)
      if (rows->row(i).name() == name) return rows->index(i, 0);
    return {};
  }
  // Makes the row current without any input event, unlike click.
  void select(const QString& name) { main->RzListView()->setCurrentIndex(indexOf(name)); }
  // As a user selects: a click on the row.
  void click(const QString& name) {
    QTreeView* list = main->RzListView();
    // Clicks the centre of the row's second-column cell, in viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(indexOf(name).siblingAtColumn(1)).center());
    // Confirms the click landed on the intended row before the test goes on.
    QCOMPARE(main->selectedRow(), indexOf(name).row());
  }

  // A QTemporaryDir removes its folder when destroyed, so each reset in init wipes the previous
  // test's files.
  std::unique_ptr<QTemporaryDir> app;
  std::unique_ptr<test::RecordingDesktop> desktop;
  std::unique_ptr<TfrmMain> main;
  QString folder;
};

int main(int argc, char** argv) {
  // Built before the test object, because init casts qApp to TessarineApplication. A stock QTest
  // main would create a plain QApplication instead.
  TessarineApplication app(argc, argv);
  ImagePreviewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ImagePreviewTest.moc"
