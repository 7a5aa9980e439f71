// The rows of the recovered-file list: name order under any order of
// insertion, batches merged with every signal describing the rows as they
// are (checked by Qt's model tester), check boxes and removal.

#include <algorithm>
#include <optional>
#include <random>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "files/RecoveredRowsModel.h"
#include "platform/text/SortOrder.h"

using namespace tessarine;

namespace {

RecoveredRow rowNamed(const QString& name, int serial) {
  return RecoveredRow(name, ".gif", "1KB", QStringLiteral("http://h/%1").arg(serial),
                      QStringLiteral("%1^%2").arg(name).arg(serial));
}

QStringList namesOf(const RecoveredRowsModel& model) {
  QStringList names;
  for (int i = 0; i < model.rowCount(); ++i) names << model.row(i).name();
  return names;
}

QStringList recordsOf(const RecoveredRowsModel& model) {
  QStringList records;
  for (int i = 0; i < model.rowCount(); ++i) records << model.row(i).record();
  return records;
}

// Names like a cache's: many alike, some equal, some differing in case,
// accents, hyphens and symbols only.
QStringList generatedNames(int count, std::mt19937& random) {
  const QStringList stems{"logo", "Logo", "photo", "co-op", "coop", "café", "cafe", "_x",
                          "1", "a.b", "banner", "BANNER", "img", "index"};
  QStringList names;
  for (int i = 0; i < count; ++i)
    names << QStringLiteral("%1[%2].%3")
                 .arg(stems[int(random() % stems.size())])
                 .arg(random() % 40)
                 .arg(random() % 2 ? "gif" : "jpg");
  return names;
}

// The rows `records` should stand in: by name, rows of the same name in
// the order they came.
QStringList expectedOrder(QList<std::pair<QString, QString>> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return lstrcmpA(a.first, b.first) < 0; });
  QStringList records;
  for (const auto& r : rows) records << r.second;
  return records;
}

}  // namespace

class RecoveredRowsModelTest : public QObject {
  Q_OBJECT
 private slots:
  // Rows stand in name order whether added one by one or in batches of any
  // size, equal names in the order they came.
  void rowsStandInNameOrder_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("batch");  // 0: one by one, at once
    QTest::newRow("one by one") << 250 << 0;
    QTest::newRow("batches of 1") << 120 << 1;
    QTest::newRow("batches of 37") << 250 << 37;
    QTest::newRow("one batch") << 250 << 250;
    // Too many for Qt's tester, which checks the whole model at each
    // signal; the insertion check below still runs.
    QTest::newRow("thousands in batches of 97") << 3000 << 97;
    QTest::newRow("thousands in one batch") << 3000 << 3000;
  }
  void rowsStandInNameOrder() {
    QFETCH(int, rows);
    QFETCH(int, batch);
    std::mt19937 random(rows + batch);
    RecoveredRowsModel model;
    std::optional<QAbstractItemModelTester> tester;
    if (rows <= 250) tester.emplace(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Every insertion signal tells the truth: the rows it announces hold
    // rows not seen before.
    QSet<QString> seen;
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex&, int first, int last) {
              for (int i = first; i <= last; ++i) QVERIFY(!seen.contains(model.row(i).record()));
              for (int i = first; i <= last; ++i) seen.insert(model.row(i).record());
            });
    QList<std::pair<QString, QString>> added;
    const QStringList names = generatedNames(rows, random);
    for (int i = 0; i < rows; ++i) {
      RecoveredRow row = rowNamed(names[i], i);
      added.append({row.name(), row.record()});
      if (batch == 0) {
        model.addRow(std::move(row));
        continue;
      }
      model.queueRow(std::move(row));
      if ((i + 1) % batch == 0) {
        model.flushPending();
        QCOMPARE(model.rowCount(), i + 1);
      }
    }
    model.flushPending();
    QCOMPARE(model.pendingCount(), 0);
    QCOMPARE(recordsOf(model), expectedOrder(added));
    QCOMPARE(seen.size(), rows);
  }

  // The order of the table, and each pair's reverse.
  void namesFromTheOrderTable() {
    const QStringList ordered{"_a.gif", "1.gif", "a.b[0].jpg", "cafe.gif", "café.gif",
                              "cafz.gif", "coop.gif", "co-op.gif", "HOLIDAY[0].JPG",
                              "logo[1].gif", "logo1.gif", "photo.jpg", "Photo.jpg"};
    QStringList shuffled = ordered;
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      RecoveredRowsModel model;
      for (int i = 0; i < shuffled.size(); ++i) {
        if (round % 2)
          model.addRow(rowNamed(shuffled[i], i));
        else
          model.queueRow(rowNamed(shuffled[i], i));
      }
      model.flushPending();
      QCOMPARE(namesOf(model), ordered);
    }
  }

  // A queued row shows by itself within a batch interval once the event
  // loop runs; clear() drops queued rows too.
  void queuedRowsShowWhenTheEventLoopRuns() {
    RecoveredRowsModel model;
    model.queueRow(rowNamed("b.gif", 1));
    model.queueRow(rowNamed("a.gif", 2));
    QCOMPARE(model.rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 2, 10 * RecoveredRowsModel::kBatchMs);
    QCOMPARE(namesOf(model), (QStringList{"a.gif", "b.gif"}));
    model.queueRow(rowNamed("c.gif", 3));
    model.clear();
    QTest::qWait(2 * RecoveredRowsModel::kBatchMs);
    QCOMPARE(model.rowCount(), 0);
  }

  // Ticks, records and removal act on exactly the rows meant, whatever
  // pattern of rows is ticked among thousands.
  void checkedRowsAreTheOnesRemoved_data() {
    QTest::addColumn<int>("pattern");
    QTest::newRow("none") << 0;
    QTest::newRow("every third") << 1;
    QTest::newRow("all") << 2;
    QTest::newRow("first and last") << 3;
    QTest::newRow("a block in the middle") << 4;
    QTest::newRow("every other") << 5;
  }
  void checkedRowsAreTheOnesRemoved() {
    QFETCH(int, pattern);
    constexpr int kRows = 250;
    std::mt19937 random(11);
    RecoveredRowsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QStringList names = generatedNames(kRows, random);
    for (int i = 0; i < kRows; ++i) model.queueRow(rowNamed(names[i], i));
    model.flushPending();
    auto ticked = [&](int i) {
      switch (pattern) {
        case 1: return i % 3 == 0;
        case 2: return true;
        case 3: return i == 0 || i == kRows - 1;
        case 4: return i >= 50 && i < 200;
        case 5: return i % 2 == 1;
      }
      return false;
    };
    QStringList kept;
    for (int i = 0; i < kRows; ++i) {
      if (ticked(i))
        QVERIFY(model.setData(model.index(i, 0), Qt::Checked, Qt::CheckStateRole));
      else
        kept << model.row(i).record();
    }
    for (int i = 0; i < kRows; ++i)
      QCOMPARE(model.index(i, 0).data(Qt::CheckStateRole).toInt(),
               int(ticked(i) ? Qt::Checked : Qt::Unchecked));
    QCOMPARE(model.recordsOfUncheckedRows(), kept);
    QCOMPARE(model.removeCheckedRows(), kRows - int(kept.size()));
    QCOMPARE(recordsOf(model), kept);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setAllChecked(true);
    QCOMPARE(changed.size(), kept.isEmpty() ? 0 : 1);
    QCOMPARE(model.recordsOfUncheckedRows(), QStringList{});
    model.setAllChecked(false);
    QCOMPARE(model.recordsOfUncheckedRows(), kept);
  }

  // A row reads its texts out of a record as the run writes it, and keeps
  // its own texts when the record does not hold them exactly.
  void rowTextsWhateverTheRecord_data() {
    QTest::addColumn<QStringList>("texts");  // name, type, size text, address, record
    auto row = [](const char* tag, QStringList texts) { QTest::newRow(tag) << texts; };
    row("as a run writes it", {"logo[1].gif", ".gif", "2KB", "http://h/a^b.gif", "logo[1].gif^.gif^2048^http://h/a^b.gif"});
    row("capital type", {"PHOTO.JPG", ".JPG", "0KB", "http://h/p", "PHOTO.JPG^.jpg^1023^http://h/p"});
    row("name with ^", {"a^b.png", ".png", "1KB", "u", "a^b.png^.png^1024^u"});
    row("empty address", {"a.png", ".png", "0KB", "", "a.png^.png^0^"});
    row("other record", {"b.jpg", ".jpg", "9KB", "http://other/b.jpg", "second b.jpg"});
    row("size text not the bytes'", {"a.png", ".png", "1KB", "u", "a.png^.png^5000^u"});
    row("type not the name's end", {"a.png", ".x", "1KB", "u", "a.png^.x^1024^u"});
    row("bytes not a number", {"a.png", ".png", "1KB", "u", "a.png^.png^1k^u"});
    row("address not the record's", {"a.png", ".png", "1KB", "v", "a.png^.png^1024^u"});
    row("no record", {"a.png", ".png", "1KB", "u", ""});
  }
  void rowTextsWhateverTheRecord() {
    QFETCH(QStringList, texts);
    const RecoveredRow row(texts[0], texts[1], texts[2], texts[3], texts[4]);
    QCOMPARE(row.name(), texts[0]);
    QCOMPARE(row.nameView(), QStringView(texts[0]));
    QCOMPARE(row.type(), texts[1]);
    QCOMPARE(row.sizeText(), texts[2]);
    QCOMPARE(row.address(), texts[3]);
    QCOMPARE(row.record(), texts[4]);
  }

  void cellsAsTheListShowsThem() {
    RecoveredRowsModel model;
    model.addRow(RecoveredRow("logo[1].gif", ".gif", "29351KB", "http://h/logo.gif", "rec"));
    const QModelIndex name = model.index(0, RecoveredRowsModel::kName);
    QCOMPARE(name.data().toString(), QStringLiteral("logo[1].gif"));
    QCOMPARE(name.siblingAtColumn(1).data().toString(), QStringLiteral(".gif"));
    QCOMPARE(name.siblingAtColumn(2).data().toString(), QStringLiteral("29351KB"));
    QCOMPARE(name.siblingAtColumn(3).data().toString(), QStringLiteral("http://h/logo.gif"));
    QCOMPARE(name.data(Qt::UserRole).toString(), QStringLiteral("rec"));
    QVERIFY(name.flags() & Qt::ItemIsUserCheckable);
    QVERIFY(!(name.siblingAtColumn(1).flags() & Qt::ItemIsUserCheckable));
    QVERIFY(!(name.flags() & Qt::ItemIsEditable));
    QVERIFY(!model.setData(name, "other", Qt::EditRole));
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Web Address"));
    QCOMPARE(name.siblingAtColumn(3).data(Qt::ToolTipRole).toString(),
             QStringLiteral("logo[1].gif\nhttp://h/logo.gif"));
  }

  // The partition a response was cached under shows on its Web Address.
  void partitionIsTheAddressTooltip() {
    RecoveredRowsModel model;
    model.addRow(RecoveredRow("logo[1].gif", ".gif", "1KB", "http://h/logo.gif", "rec",
                              "_dk_https://a.example https://a.example"));
    const QModelIndex address = model.index(0, RecoveredRowsModel::kAddress);
    QCOMPARE(address.data(Qt::ToolTipRole).toString(),
             QStringLiteral("logo[1].gif\nhttp://h/logo.gif\nPartition: _dk_https://a.example https://a.example"));
    QCOMPARE(address.siblingAtColumn(0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("logo[1].gif\nhttp://h/logo.gif"));
  }
};

QTEST_GUILESS_MAIN(RecoveredRowsModelTest)
#include "RecoveredRowsModelTest.moc"
