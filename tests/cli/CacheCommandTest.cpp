#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "cli/CliRun.h"
#include "support/TestFiles.h"

namespace {

using tessarine::test::runTool;
using Result = tessarine::test::ToolResult;

const QString kMain = QStringLiteral(TESSARINE_TEST_DATA "/msie/main");
const QString kTool = QStringLiteral(TESSARINE_CACHE_TOOL);

Result run(const QStringList& args, const QByteArray& input = {}) { return runTool(args, input); }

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
  // The first eight columns as they always were; the report's fields follow.
  EXPECT_EQ(lines[0].split('\t').mid(0, 8).join('\t'),
            "Cookie:tester@127.0.0.1/shop\t0x00100000\t" +
                dir.filePath("INetCookies/shop[0].txt").toUtf8() +
                "\t71\tmsie\tInternet Explorer cache\tINetCookies\t");
  for (const QByteArray& line : lines) EXPECT_EQ(line.split('\t').size(), 15) << line.constData();
  EXPECT_EQ(list.err, "");  // no progress line off a terminal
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

// Help and version go to standard output with status 0; a bad command line
// names what was wrong on standard error with status 2.
TEST(CacheCommandUsageTest, HelpVersionAndErrors) {
  const QByteArray general = "usage: tessarine-cache COMMAND [OPTION]...\n";
  const QByteArray recover = "usage: tessarine-cache recover ";
  struct Case {
    QStringList args;
    int code;
    QByteArray starts;  // what its output starts with (standard output at 0, else standard error)
    QByteArray names;   // what the output must name
  };
  const Case cases[] = {
      {{"--help"}, 0, general, "recover"},
      {{"-h"}, 0, general, "--site"},
      {{"help"}, 0, general, "sources"},
      {{"help", "recover"}, 0, recover, "--report FILE"},
      {{"recover", "--help"}, 0, recover, "--tree"},
      {{"list", "-h"}, 0, "usage: tessarine-cache list ", "--format FORMAT"},
      {{"--version"}, 0, "tessarine-cache " TESSARINE_VERSION "\n", ""},
      {{}, 2, general, "Commands:"},
      {{"frobnicate"}, 2, "tessarine-cache: ", "frobnicate"},
      {{"help", "frobnicate"}, 2, "tessarine-cache: ", "frobnicate"},
      {{"list", "--frobnicate"}, 2, "tessarine-cache: ", "--frobnicate"},
      {{"count", "--cache"}, 2, "tessarine-cache: ", "--cache"},
      {{"count", "--out", "x"}, 2, "tessarine-cache: ", "--out"},
      {{"list", "stray"}, 2, "tessarine-cache: ", "stray"},
      {{"list", "--kind", "sounds"}, 2, "tessarine-cache: ", "sounds"},
      {{"list", "--since", "2024-13-01"}, 2, "tessarine-cache: ", "2024-13-01"},
      {{"list", "--until", "yesterday"}, 2, "tessarine-cache: ", "yesterday"},
      {{"list", "--min-size", "12X"}, 2, "tessarine-cache: ", "12X"},
      {{"list", "--site", "a/b"}, 2, "tessarine-cache: ", "a/b"},
      {{"list", "--format", "xml"}, 2, "tessarine-cache: ", "xml"},
      {{"recover", "--out", "x"}, 2, "tessarine-cache: ", "--kind"},
      {{"recover", "--ext", ".gif", "--out="}, 2, "tessarine-cache: ", "--out"},
      {{"list", "--cache", ""}, 2, "tessarine-cache: ", "--cache"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    const std::string what = "tessarine-cache " + c.args.join(' ').toStdString();
    EXPECT_EQ(r.code, c.code) << what;
    const QByteArray& shown = c.code == 0 ? r.out : r.err;
    EXPECT_TRUE(shown.startsWith(c.starts)) << what << "\n" << shown.constData();
    EXPECT_TRUE(shown.contains(c.names)) << what << "\n" << shown.constData();
    EXPECT_EQ(c.code == 0 ? r.err : r.out, "") << what;
    if (c.code == 2) {
      EXPECT_TRUE(r.err.contains("usage: tessarine-cache")) << what;
    }
  }
}

// Work that could not be done ends with status 1 and says why.
TEST_F(CacheCommandTest, WorkThatFailsEndsWithStatusOne) {
  QFile file(dir.filePath("a-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    QStringList args;
    QByteArray says;
  };
  const Case cases[] = {
      {{"recover", "--ext", ".gif", "--out", "/"}, "refusing to write into the root folder"},
      {{"recover", "--ext", ".gif", "--out", dir.filePath("a-file/out")}, "cannot create folder"},
      {{"recover", "--ext", ".gif", "--out", dir.filePath("out"), "--report", dir.filePath("none/r.tsv")},
       "cannot write"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args + caches);
    EXPECT_EQ(r.code, 1) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("out/GetFileInfo.ini")));  // nothing started

  // Chromium's blockfile cache keeps its entries: the clearing failed there.
  QTemporaryDir blockfile;
  const QStringList cache = tessarine::test::copyFixture("chromium-blockfile", blockfile.path());
  ASSERT_FALSE(cache.isEmpty());
  const Result cleared = run(QStringList{"clear", "--yes"} + cache);
  EXPECT_EQ(cleared.code, 1);
  EXPECT_TRUE(cleared.out.contains("not cleared")) << cleared.out.constData();
}

// On a terminal, standard error shows one line redrawn with CR that ends
// with a newline; --quiet and a pipe show nothing.
TEST_F(CacheCommandTest, ProgressOnlyOnATerminal) {
  for (const bool quiet : {false, true}) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
    QProcess p;
    p.setStandardErrorFile(QString::fromLocal8Bit(::ttyname(slave)));
    p.start(kTool, QStringList{"recover", "--kind", "graphics", "--out", dir.filePath("out")} + caches +
                       (quiet ? QStringList{"--quiet"} : QStringList{}));
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("Total get: "));
    QByteArray shown;
    char buffer[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    ::close(slave);
    ::close(master);
    if (quiet) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_TRUE(shown.startsWith("\r")) << shown.constData();
      EXPECT_TRUE(shown.endsWith("\n")) << shown.constData();
      EXPECT_TRUE(shown.contains("35/35 entries, 17 files, ")) << shown.constData();
    }
  }
}
