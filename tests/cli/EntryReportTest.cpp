#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "cli/CliRun.h"
#include "support/TestFiles.h"

namespace {

using tessarine::test::runTool;

const QStringList kFields = {"url",       "type",         "local_name",   "size",          "store",
                             "application", "profile",    "partition",    "status",        "content_type",
                             "decoded_size", "last_modified", "stored_at", "last_used",    "no_copy"};

using Rows = QList<QStringList>;

// A tsv field with its escapes undone.
QString unescaped(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return QString::fromUtf8(out);
}

Rows tsvRows(const QByteArray& text) {
  Rows rows;
  for (const QByteArray& line : text.split('\n')) {
    if (line.isEmpty()) continue;
    QStringList row;
    for (const QByteArray& field : line.split('\t')) row << unescaped(field);
    if (row[2] == "-") row[2].clear();  // no local file
    rows << row;
  }
  return rows;
}

// The rows of a csv text as Python's csv module reads them, header first.
Rows csvRows(const QByteArray& text, const QString& folder) {
  const QString path = folder + "/report.csv";
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  f.close();
  QProcess python;
  python.start(TESSARINE_PYTHON,
               {"-c",
                "import csv, json, sys\n"
                "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                path});
  EXPECT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
  Rows rows;
  for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
    rows << row.toVariant().toStringList();
  return rows;
}

// The objects of a json report, each as text in field order (null as "").
Rows jsonRows(const QByteArray& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  EXPECT_TRUE(doc.isArray());
  Rows rows;
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    EXPECT_EQ(o.keys().size(), kFields.size());
    QStringList row;
    for (const QString& name : kFields) {
      const QJsonValue field = o.value(name);
      EXPECT_FALSE(field.isUndefined()) << name.toStdString();
      // Numbers as numbers, absent values as null, never "".
      if (name == "size" || (!field.isNull() && (name == "status" || name == "decoded_size"))) {
        EXPECT_TRUE(field.isDouble()) << name.toStdString();
      } else if (!field.isNull()) {
        EXPECT_TRUE(field.isString() && !field.toString().isEmpty()) << name.toStdString();
      }
      row << (field.isDouble() ? QString::number(field.toInteger()) : field.toString());
    }
    rows << row;
  }
  return rows;
}

// The three formats of `list` over `caches`, read back with real parsers;
// each holds the same rows, and the tsv rows are returned.
Rows listInEveryFormat(const QStringList& caches, const QString& folder) {
  const tessarine::test::ToolResult tsv = runTool(QStringList{"list"} + caches);
  const tessarine::test::ToolResult csv = runTool(QStringList{"list", "--format", "csv"} + caches);
  const tessarine::test::ToolResult json = runTool(QStringList{"list", "--format", "json"} + caches);
  for (const auto* r : {&tsv, &csv, &json}) EXPECT_EQ(r->code, 0) << r->err.constData();
  const Rows rows = tsvRows(tsv.out);
  EXPECT_TRUE(csv.out.startsWith(kFields.join(',').toUtf8() + "\r\n"));
  Rows fromCsv = csvRows(csv.out, folder);
  EXPECT_EQ(fromCsv.value(0), kFields);
  fromCsv.removeFirst();
  EXPECT_EQ(fromCsv, rows);
  EXPECT_EQ(jsonRows(json.out), rows);
  for (const QStringList& row : rows) EXPECT_EQ(row.size(), kFields.size());
  return rows;
}

}  // namespace

// Every store's fixture: csv and json hold what tsv holds, entry for entry.
TEST(EntryReportTest, FormatsAgreeForEveryStore) {
  for (const QString& store : tessarine::test::fixtureStores()) {
    SCOPED_TRACE(store.toStdString());
    QTemporaryDir dir;
    const QStringList caches = tessarine::test::copyFixture(store, dir.path());
    ASSERT_FALSE(caches.isEmpty());
    const Rows rows = listInEveryFormat(caches, dir.path());
    EXPECT_EQ(QByteArray::number(rows.size()) + "\n", runTool(QStringList{"count"} + caches).out);
    ASSERT_FALSE(rows.isEmpty());
    for (const QStringList& row : rows) {
      EXPECT_EQ(row[4], store);
      EXPECT_TRUE(row[1].startsWith("0x") && row[1].size() == 10) << row[1].toStdString();
      // A time is ISO 8601 in UTC to the second, or absent.
      for (int field = 11; field <= 13; ++field)
        EXPECT_TRUE(row[field].isEmpty() ||
                    QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)").match(row[field]).hasMatch())
            << row[field].toStdString();
    }
  }
}

// A cache in a folder whose name holds a comma, quotes, a tab, a line
// break, a backslash and a non-ASCII letter: the profile and local names
// keep it in every format.
TEST(EntryReportTest, AwkwardTextSurvivesEveryFormat) {
  QTemporaryDir dir;
  const QString name = QString::fromUtf8("we,\"ird\"\tch\xc3\xa9\\\nx");
  ASSERT_TRUE(tessarine::test::copyTree(TESSARINE_TEST_DATA "/chromium-simple/cache", dir.filePath(name)));
  const Rows rows = listInEveryFormat({"--cache", dir.filePath(name)}, dir.path());
  ASSERT_EQ(rows.size(), 31);
  for (const QStringList& row : rows) {
    EXPECT_EQ(row[6], name);
    EXPECT_TRUE(row[2].isEmpty() || row[2].startsWith(dir.filePath(name) + '/')) << row[2].toStdString();
  }
}

// What the stored heads say: status, type, a decoded size only where no
// coding is named, and why an entry has no local copy.
TEST(EntryReportTest, FieldsFromTheStoredHead) {
  QTemporaryDir dir;
  const Rows rows = listInEveryFormat(tessarine::test::copyFixture("webkit", dir.path()), dir.path());
  QMap<QString, QStringList> byUrl;
  for (const QStringList& row : rows) byUrl.insert(row[0], row);
  const QStringList logo = byUrl.value("http://library.example/a/logo.png");
  ASSERT_FALSE(logo.isEmpty());
  EXPECT_EQ(logo.mid(8, 4), (QStringList{"200", "image/png", "279", "2024-10-02T09:00:00Z"}));
  EXPECT_EQ(logo[3], "279");
  EXPECT_EQ(logo[14], "");
  const QStringList css = byUrl.value("http://assets.library.example/css/site.css");
  EXPECT_EQ(css[10], "");  // stored with a content coding
  EXPECT_EQ(byUrl.value("http://library.example/latest-photo")[14], "redirect");
  EXPECT_EQ(byUrl.value("http://library.example/media/building-walkthrough.webm")[14], "range only");
}

// recover --report: the same fields for what was copied, the local name
// being the copy's name in the output folder.
TEST(EntryReportTest, RecoverReportsWhatItCopied) {
  QTemporaryDir dir;
  const QStringList caches = tessarine::test::copyFixture("msie", dir.path());
  const QString out = dir.filePath("out");
  for (const QString format : {"tsv", "csv", "json"}) {
    SCOPED_TRACE(format.toStdString());
    const QString report = dir.filePath("report." + format);
    const tessarine::test::ToolResult r = runTool(
        QStringList{"recover", "--ext", ".png,.bmp", "--out", out, "--report", report, "--format", format} +
        caches);
    ASSERT_EQ(r.code, 0) << r.err.constData();
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    Rows rows = format == "tsv" ? tsvRows(text) : format == "json" ? jsonRows(text) : csvRows(text, dir.path());
    if (format == "csv") rows.removeFirst();
    QStringList names;
    for (const QStringList& row : rows) {
      EXPECT_TRUE(QFile::exists(out + '/' + row[2])) << row[2].toStdString();
      EXPECT_EQ(row[4], "msie");
      names << row[2];
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"bitmap[0].bmp", "photo[0].png", "pinned[0].png"}));
  }
}

// recover --tree: each copy lies under its URL's host, as its report line
// names it.
TEST(EntryReportTest, TreeLaysTheCopiesOutUnderTheirHosts) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out"), report = dir.filePath("report.tsv");
  const tessarine::test::ToolResult r =
      runTool(QStringList{"recover", "--kind", "graphics", "--tree", "--out", out, "--report", report} +
              tessarine::test::copyFixture("webkit", dir.path()));
  ASSERT_EQ(r.code, 0) << r.err.constData();
  QFile f(report);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const Rows rows = tsvRows(f.readAll());
  EXPECT_EQ(rows.size(), 16);
  for (const QStringList& row : rows) {
    EXPECT_TRUE(row[2].startsWith(QUrl(row[0]).host() + '/')) << row[2].toStdString();
    EXPECT_TRUE(QFileInfo(out + '/' + row[2]).isFile()) << row[2].toStdString();
  }
}
