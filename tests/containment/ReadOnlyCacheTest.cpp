/*
 * Checks that the cache tool, run as its own process over copies of every store's fixtures it
 * cannot write, still lists and recovers, but refuses to clear and leaves every byte unchanged.
 * How the place is made unwritable is the suite's parameter. SetUp skips a way the machine cannot
 * use, copies the caches, builds the --cache arguments and hashes every file. The test runs list,
 * recover and clear through runOver, then compares the hashes. TearDown restores write permission.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/TestFiles.h"

namespace {

const QString kData = QStringLiteral(TESSARINE_TEST_DATA);
// The tool's path, given at build time.
const QString kTool = QStringLiteral(TESSARINE_CACHE_TOOL);

// Every file below `root` with the SHA-256 of its bytes.
QMap<QString, QByteArray> snapshot(const QString& root) {
  QMap<QString, QByteArray> files;
  // Hidden files count too, so a change to a dot file is not missed.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    // A file that cannot be opened is recorded with a marker, so it still takes part in the
    // comparison.
    files[f.fileName()] = f.open(QIODevice::ReadOnly)
                              ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                              : QByteArray("unreadable");
  }
  return files;
}

struct Result {
  // Stays -1 when the process did not exit normally (see runOver's return).
  int code = -1;
  QString out, err;
};

// How a place is made unwritable: a read-only bind mount in a mount
// namespace of the tool's own, or, where the machine refuses that, the
// tool run as an unprivileged user over folders it cannot write (root
// ignores permission bits).
enum class Way { kReadOnlyMount, kUnprivilegedUser };

// Lets GoogleTest print the parameter in words in failure messages.
void PrintTo(Way way, std::ostream* os) {
  *os << (way == Way::kReadOnlyMount ? "a read-only mount" : "an unprivileged user");
}

Result runOver(Way way, const QString& place, const QStringList& args) {
  QProcess p;
  QStringList full;
  if (way == Way::kReadOnlyMount) {
    // The script binds place onto itself, remounts that bind read-only, shifts place off its
    // arguments and execs the tool with the rest. "sh" fills $0, so place is $1. The private
    // propagation keeps the mount inside the tool's namespace, so it ends with the process.
    full << "--mount" << "--propagation" << "private" << "--" << "sh" << "-c"
         << R"(mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" && shift && exec "$@")"
         << "sh" << place << kTool;
    full << args;
    p.start("unshare", full);
  } else {
    // Drops to user and group 65534 with no supplementary groups, then runs the tool.
    full << "--reuid=65534" << "--regid=65534" << "--clear-groups" << kTool;
    full << args;
    p.start("setpriv", full);
  }
  // Waits up to two minutes; a process that has not finished still has its output read.
  EXPECT_TRUE(p.waitForFinished(120000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Tries the way on a throwaway folder. The mount probe succeeds only if touch fails inside it,
// proving the mount really refuses writes. setpriv can change user only when the test runs as
// root, so other users skip that way.
bool canUse(Way way) {
  QTemporaryDir probe;
  QProcess p;
  if (way == Way::kReadOnlyMount) {
    if (QStandardPaths::findExecutable("unshare").isEmpty()) return false;
    p.start("unshare", {"--mount", "--propagation", "private", "--", "sh", "-c",
                        R"(mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" && ! touch "$1/x")",
                        "sh", probe.path()});
  } else {
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()) return false;
    p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "true"});
  }
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class ReadOnlyCacheTest : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    if (!canUse(GetParam())) GTEST_SKIP() << "this machine cannot make a place read-only this way";
    const QString caches = root.filePath("caches");
    // A cache of every store.
    const std::pair<const char*, const char*> copies[] = {
        {"msie/main/INetCache", "ie/INetCache"},
        {"chromium-simple/cache", "chromium-simple"},
        {"chromium-sql/cache", "chromium-sql"},
        {"firefox-cache2/cache2", "firefox-cache2"},
        {"webkitgtk/WebKitCache", "webkit/WebKitCache"},
        {"chromium-cachestorage/Service Worker", "sw/Service Worker"},
        {"firefox-domcache/storage", "domcache/storage"},
    };
    for (const auto& [from, to] : copies)
      ASSERT_TRUE(tessarine::test::copyTree(kData + '/' + from, caches + '/' + to)) << from;
    // The arguments point at the folders inside the copies that hold entries, such as Content.IE5
    // and CacheStorage: seven --cache pairs, 14 items.
    for (const char* c : {"ie/INetCache/Content.IE5", "chromium-simple", "chromium-sql", "firefox-cache2",
                          "webkit/WebKitCache", "sw/Service Worker/CacheStorage", "domcache/storage"})
      args << "--cache" << caches + '/' + c;
    out = root.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    if (GetParam() == Way::kUnprivilegedUser) {
      // Readable by anyone, writable by none but root; the output by anyone.
      QProcess::execute("chmod", {"-R", "a+rX,a-w", caches});
      QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFile::ExeOther | QFile::ReadOther);
      QProcess::execute("chmod", {"a+rwx", out});
    }
    before = snapshot(caches);
    // Over 100 files guards against a copy so small that the unchanged check would prove little.
    ASSERT_GT(before.size(), 100);
  }
  // Gives the owner write back over the whole tree chmod stripped, before the temporary folder is
  // removed.
  void TearDown() override { QProcess::execute("chmod", {"-R", "u+w", root.path()}); }

  QTemporaryDir root;
  QStringList args;
  QString out;
  QMap<QString, QByteArray> before;
};

}  // namespace

TEST_P(ReadOnlyCacheTest, ListingAndRecoveryWorkAndClearingRefusesChangingNothing) {
  const QString caches = root.filePath("caches");
  const Result list = runOver(GetParam(), caches, QStringList{"list"} + args);
  EXPECT_EQ(list.code, 0) << list.err.toStdString();
  // Over 150 listed lines shows every store was read through the read-only place.
  EXPECT_GT(list.out.count('\n'), 150);

  const Result recovered =
      runOver(GetParam(), caches, QStringList{"recover", "--ext", ".png,.gif,.jpg,.html,.js", "--out", out} + args);
  EXPECT_EQ(recovered.code, 0) << recovered.err.toStdString();
  EXPECT_GT(QDir(out).entryList(QDir::Files).size(), 50);
  // Recovery writes GetFileInfo.ini into the output folder alongside the copies.
  EXPECT_TRUE(QFile::exists(out + "/GetFileInfo.ini"));

  const Result cleared = runOver(GetParam(), caches, QStringList{"clear", "--yes"} + args);
  EXPECT_NE(cleared.code, 0) << "clearing a cache it cannot change is no success";
  EXPECT_TRUE(cleared.out.startsWith("Deleted 0 entries from 0 caches.")) << cleared.out.toStdString();
  // Every cache is named with why it kept its entries.
  const QString why = GetParam() == Way::kReadOnlyMount ? "(on a disk mounted read-only)" : "(access denied)";
  for (int i = 1; i < args.size(); i += 2)
    EXPECT_TRUE(cleared.out.contains(why)) << cleared.out.toStdString();
  // One refusal line with the reason per cache: args.size() / 2, so seven.
  const int refusals = int(cleared.out.count(": not cleared " + why));
  EXPECT_EQ(refusals, args.size() / 2) << cleared.out.toStdString();
  // After all three runs, every file in the caches must hash as it did before.
  EXPECT_EQ(snapshot(caches), before);
}

// Names each instance by its way, so a skipped or failing way shows in the test name.
INSTANTIATE_TEST_SUITE_P(Ways, ReadOnlyCacheTest,
                         ::testing::Values(Way::kReadOnlyMount, Way::kUnprivilegedUser),
                         [](const auto& info) {
                           return info.param == Way::kReadOnlyMount ? std::string("ReadOnlyMount")
                                                                    : std::string("UnprivilegedUser");
                         });
