#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/TestFiles.h"

namespace {

const QString kMain = QStringLiteral(TESSARINE_TEST_DATA "/msie/main");
const QString kTool = QStringLiteral(TESSARINE_CACHE_TOOL);

struct Result {
  int code = -1;
  QByteArray out, err;
};

Result run(const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(kTool, args);
  p.write(input);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

class CacheCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tessarine::test::copyTree(kMain + "/INetCookies", dir.filePath("INetCookies")));
    ASSERT_TRUE(tessarine::test::copyTree(kMain + "/INetCache", dir.filePath("INetCache")));
    caches = {"--cache", dir.filePath("INetCookies"), "--cache",
              dir.filePath("INetCache/Content.IE5")};
  }
  QTemporaryDir dir;
  QStringList caches;
};

}  // namespace

TEST_F(CacheCommandTest, ListAndCountAgree) {
  const Result count = run(QStringList{"count"} + caches);
  EXPECT_EQ(count.code, 0);
  EXPECT_EQ(count.out, "35\n");
  const Result list = run(QStringList{"list"} + caches);
  EXPECT_EQ(list.code, 0);
  ASSERT_TRUE(list.out.endsWith('\n'));
  const QList<QByteArray> lines = list.out.chopped(1).split('\n');
  ASSERT_EQ(lines.size(), 35);
  EXPECT_EQ(lines[0], "Cookie:tester@127.0.0.1/shop\t0x00100000\t" +
                          dir.filePath("INetCookies/shop[0].txt").toUtf8() +
                          "\t71\tmsie\tInternet Explorer cache\tINetCookies\t");
  for (const QByteArray& line : lines) EXPECT_EQ(line.split('\t').size(), 8) << line.constData();
}

TEST_F(CacheCommandTest, RecoverPrintsRecordsTotalAndWritesTheRegister) {
  const QString out = dir.filePath("out");
  const Result r = run(QStringList{"recover", "--ext", ".png,bmp", "--out", out} + caches);
  EXPECT_EQ(r.code, 0) << r.err.constData();
  const QList<QByteArray> lines = r.out.trimmed().split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.last(), QByteArray("Total get: ") + QByteArray::number(lines.size() - 1) + " files.");
  QFile reg(out + "/GetFileInfo.ini");
  ASSERT_TRUE(reg.open(QIODevice::ReadOnly));
  QByteArray expected;
  for (int i = 0; i + 1 < lines.size(); ++i) expected += lines[i] + "\r\n";
  EXPECT_EQ(reg.readAll(), expected);
}

TEST_F(CacheCommandTest, ClearAsksUnlessToldYes) {
  EXPECT_EQ(run(QStringList{"clear"} + caches, "n\n").code, 0);
  EXPECT_EQ(run(QStringList{"count"} + caches).out, "35\n");
  const Result cleared = run(QStringList{"clear", "--yes"} + caches);
  EXPECT_EQ(cleared.code, 0);
  EXPECT_EQ(cleared.out, "Deleted 33 entries from 1 caches.\n");
  EXPECT_EQ(run(QStringList{"count"} + caches).out, "2\n");  // the cookies stay
}

// --empty moves only the given folder's own files, to the user's trash,
// and says how many.
TEST_F(CacheCommandTest, EmptyMovesTheFolderFilesToTheTrash) {
  const QString out = dir.filePath("out");
  ASSERT_TRUE(QDir().mkpath(out + "/sub"));
  for (const char* name : {"/a.txt", "/b.txt", "/sub/c.txt"}) {
    QFile f(out + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  p.setProcessEnvironment(env);
  p.start(kTool, QStringList{"recover", "--ext", ".png", "--out", out, "--empty"} + caches);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
  const QByteArray printed = p.readAllStandardOutput();
  EXPECT_TRUE(printed.startsWith("Moved 2 files from " + out.toUtf8() + " to the Trash.\n"))
      << printed.constData();
  EXPECT_TRUE(QFile::exists(dir.filePath("data/Trash/files/a.txt")));
  EXPECT_TRUE(QFile::exists(dir.filePath("data/Trash/files/b.txt")));
  EXPECT_TRUE(QFile::exists(out + "/sub/c.txt"));
  EXPECT_FALSE(QFile::exists(out + "/a.txt"));
}

TEST_F(CacheCommandTest, BadUsageSaysWhyAndFails) {
  for (const QStringList& args : {QStringList{}, QStringList{"frobnicate"},
                                  QStringList{"recover", "--ext", ".gif"}, QStringList{"count", "--cache"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains("usage: tessarine-cache")) << r.err.constData();
  }
}

// A home folder given with --cache stands for the caches under it; sources
// names each with its store, owner, folder and entries.
TEST_F(CacheCommandTest, SourcesNamesEachCacheUnderAHome) {
  QTemporaryDir home;
  const QString windows = home.filePath(".wine/drive_c/users/tester/AppData/Local/Microsoft/Windows");
  ASSERT_TRUE(tessarine::test::copyTree(kMain + "/INetCookies", windows + "/INetCookies"));
  ASSERT_TRUE(tessarine::test::copyTree(kMain + "/INetCache", windows + "/INetCache"));
  const Result sources = run({"sources", "--cache", home.path()});
  EXPECT_EQ(sources.code, 0) << sources.err.constData();
  const QList<QByteArray> lines = sources.out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2) << sources.out.constData();
  EXPECT_EQ(lines[0], "msie\tInternet Explorer\tWine user tester\t" + (windows + "/INetCookies").toUtf8() +
                          "\t" + lines[0].split('\t')[4] + "\ton");
  EXPECT_TRUE(lines[1].startsWith("msie\tInternet Explorer\tWine user tester\t" +
                                  (windows + "/INetCache/Content.IE5").toUtf8() + "\t"));
  EXPECT_EQ(lines[0].split('\t')[4].toInt() + lines[1].split('\t')[4].toInt(), 35);
  EXPECT_EQ(run({"count", "--cache", home.path()}).out, "35\n");
}
