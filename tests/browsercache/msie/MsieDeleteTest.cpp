/*
 * Tests removal of entries from a writable copy of the main IE content container. The resulting
 * index.dat is compared byte for byte with files captured after WinINet's own delete and clear,
 * and the test checks which cache files disappear. The fixture copies the container and opens it,
 * then stamps each local file with the modification time decoded from its record; later tests show
 * that a file whose time no longer matches is kept. Other tests hold the index open, mapped or
 * flock-locked from outside, or patch single fields, and expect remove() to refuse and leave every
 * byte as it was.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MsieTestSupport.h"
#include "browsercache/io/ByteReader.h"
#include "browsercache/msie/FatTime.h"
#include "browsercache/msie/MsieContainer.h"
#include "support/ContainerCalls.h"

using tessarine::browsercache::ByteReader;
using tessarine::browsercache::ContainerEntry;
using tessarine::browsercache::MsieContainer;
using tessarine::browsercache::msie::FatTime;
using namespace msietest;
namespace fs = std::filesystem;

namespace {

// These two URLs are removed in the same order as the WinINet delete that produced the
// after-delete capture. This logo lives under /b/; the listing tests use the one under /a/.
const std::string kLogo = "http://127.0.0.1:8731/b/logo.gif";
const std::string kBig = "http://127.0.0.1:8731/video/big.wmv";

// A writable copy of the main content container whose files carry the
// modification times their records hold (a checkout does not keep them).
class MsieDeleteTest : public testing::Test {
 protected:
  // The container must be open before enumerate() is called. The index is also read separately
  // from disk so that the raw 32-bit field in each record can be decoded with FatTime.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    dir_ = tmp_.path().toStdString() + "/Content.IE5";
    copyTree(dataDir() + "/main/INetCache/Content.IE5", dir_);
    container_ = MsieContainer::open(dir_);
    ASSERT_TRUE(container_);
    const QByteArray index = readBytes(indexPath());
    const ByteReader r(index.constData(), static_cast<std::size_t>(index.size()));
    for (const auto& e : container_->enumerate()) {
      // Entries without a local file have nothing to stamp.
      if (e.localPath.empty()) continue;
      // e.key is the record's byte offset in index.dat, so key + 0x5C addresses a field of that
      // record. A record whose time does not decode fails setup, and the failure names its URL.
      const auto t = FatTime::toUnix(*r.u32(e.key + 0x5C), false);
      ASSERT_TRUE(t) << e.url;
      setMtime(e.localPath, *t);
    }
  }

  // Sets both access and modification time to t seconds with zero nanoseconds. With flags 0 a
  // symlink is followed; a failure is reported with the path.
  static void setMtime(const std::string& path, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  std::string indexPath() const { return dir_ + "/index.dat"; }

  // Searches a fresh enumeration on each call, so the result reflects removals already made. An
  // unknown URL records a non-fatal failure and yields a default entry.
  ContainerEntry entry(const std::string& url) {
    for (const auto& e : container_->enumerate())
      if (e.url == url) return e;
    ADD_FAILURE() << "not listed: " << url;
    return {};
  }

  std::vector<std::string> urls() {
    std::vector<std::string> out;
    for (const auto& e : container_->enumerate()) out.push_back(e.url);
    return out;
  }

  // This is the expected content listing after an operation: the oracle rows minus those carrying
  // the 0x00100000 type bit, which the listing test routes to the cookie container.
  static std::vector<std::string> contentUrlsOf(const char* fixture) {
    std::vector<std::string> out;
    for (const auto& row : readOracle(dataDir() + "/" + fixture + "/oracle-list.tsv"))
      if (!(row.type & 0x00100000)) out.push_back(row.url);
    return out;
  }

  QTemporaryDir tmp_;
  std::string dir_;
  std::unique_ptr<MsieContainer> container_;
};

}  // namespace

// After both removals, the index must equal the after-delete capture exactly and the two files
// must be gone. The sibling logo[1].gif and the folder JNTMVJL5 must remain, and the listing must
// match the oracle's.
TEST_F(MsieDeleteTest, DeleteChangesExactlyWhatWinInetChanges) {
  const ContainerEntry logo = entry(kLogo), big = entry(kBig);
  EXPECT_EQ(container_->remove(logo).kind(), tessarine::test::Kind::kOk);
  EXPECT_EQ(container_->remove(big).kind(), tessarine::test::Kind::kOk);
  // The oracle's delete left these bytes; its list ran only afterwards.
  EXPECT_EQ(readBytes(indexPath()),
            readBytes(dataDir() + "/after-delete/INetCache/Content.IE5/index.dat"));
  EXPECT_FALSE(fs::exists(logo.localPath));
  EXPECT_FALSE(fs::exists(big.localPath));
  EXPECT_TRUE(fs::exists(dir_ + "/NV7ZZ2HQ/logo[1].gif"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/JNTMVJL5"));
  EXPECT_EQ(urls(), contentUrlsOf("after-delete"));

  // Gone already, or never cached: 2, and not a byte changes.
  const QByteArray after = readBytes(indexPath());
  // This copy keeps logo's key and paths but carries a URL that was never cached.
  ContainerEntry notCached = logo;
  notCached.url = "http://127.0.0.1:8731/not/cached.gif";
  // Removing the same entry a second time must report kNotFound and write nothing.
  EXPECT_EQ(container_->remove(logo).kind(), tessarine::test::Kind::kNotFound);
  EXPECT_EQ(container_->remove(notCached).kind(), tessarine::test::Kind::kNotFound);
  EXPECT_EQ(readBytes(indexPath()), after);
}

// Every non-cookie entry is removed. The index must then equal the after-clear capture, the
// listing must be empty, and each of the four cache subfolders must still exist but be empty.
TEST_F(MsieDeleteTest, ClearLeavesWhatWinInetsClearLeft) {
  // Includes the sticky entry (its size comes off 0x40) and the entry
  // without a local file (its directory count still drops).
  for (const auto& e : container_->enumerate())
    if (!(e.entryType & 0x00100000)) { EXPECT_EQ(container_->remove(e).kind(), tessarine::test::Kind::kOk) << e.url; }
  EXPECT_EQ(readBytes(indexPath()),
            readBytes(dataDir() + "/after-clear/INetCache/Content.IE5/index.dat"));
  EXPECT_TRUE(container_->enumerate().empty());
  for (const char* sub : {"NV7ZZ2HQ", "JNTMVJL5", "VBZP558X", "R3LC2MDC"})
    EXPECT_TRUE(fs::is_empty(dir_ + "/" + sub)) << sub;
}

// With the key pointing at another record, remove() still deletes the logo entry, so it must
// locate the record by URL. That leaves 32 entries, and kBig is still listed.
TEST_F(MsieDeleteTest, StaleKeyStillFindsTheUrl) {
  ContainerEntry logo = entry(kLogo);
  logo.key = 0x5000;  // another record's offset
  EXPECT_EQ(container_->remove(logo).kind(), tessarine::test::Kind::kOk);
  EXPECT_EQ(urls().size(), 32u);
  EXPECT_TRUE(entry(kBig).url == kBig);
}

// Cross-checks the result with libmsiecf's msiecfinfo. After the two removals it should count 31
// live items and 2 recovered (deleted) records. The test is skipped when the tool is not on the
// PATH.
TEST_F(MsieDeleteTest, ResultReadsInMsiecfinfo) {
  ASSERT_EQ(container_->remove(entry(kLogo)).kind(), tessarine::test::Kind::kOk);
  ASSERT_EQ(container_->remove(entry(kBig)).kind(), tessarine::test::Kind::kOk);
  const QString tool = QStandardPaths::findExecutable("msiecfinfo");
  if (tool.isEmpty()) GTEST_SKIP() << "msiecfinfo (libmsiecf-utils) is not installed";
  QProcess p;
  p.start(tool, {QString::fromStdString(indexPath())});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression("Number of items\\s*: 31\\n"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression("Number of recovered items\\s*: 2\\n")))
      << out.toStdString();
}

// Moving logo's mtime an hour ahead makes the file differ from its record's time. remove() still
// returns kOk and drops the entry, leaving 32, but the file stays on disk.
TEST_F(MsieDeleteTest, ReplacedOrUndatedFileIsLeftAlone) {
  const ContainerEntry logo = entry(kLogo);
  struct stat st {};
  ASSERT_EQ(::stat(logo.localPath.c_str(), &st), 0);
  setMtime(logo.localPath, st.st_mtime + 3600);
  EXPECT_EQ(container_->remove(logo).kind(), tessarine::test::Kind::kOk);
  EXPECT_TRUE(fs::exists(logo.localPath));
  EXPECT_EQ(urls().size(), 32u);

  // Within the 2-second FAT resolution the file counts as unchanged.
  const ContainerEntry big = entry(kBig);
  ASSERT_EQ(::stat(big.localPath.c_str(), &st), 0);
  // One second ahead stays within the two-second FAT granularity, so the file still matches its
  // record and is deleted.
  setMtime(big.localPath, st.st_mtime + 1);
  EXPECT_EQ(container_->remove(big).kind(), tessarine::test::Kind::kOk);
  EXPECT_FALSE(fs::exists(big.localPath));
}

// Two rounds run in a forked child: one holds the index open and mapped, the other keeps only the
// mapping after closing the descriptor. The ready pipe tells the parent the child holds the file;
// the release pipe lets the child exit. While the file is held, remove() must report kBusy.
TEST_F(MsieDeleteTest, FileOpenOrMappedElsewhereIsNotWritten) {
  const QByteArray before = readBytes(indexPath());
  for (bool mapOnly : {false, true}) {
    SCOPED_TRACE(mapOnly ? "mapped" : "open");
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child maps the first 4096 bytes shared and read-only, then reports 'y' or 'n'. It blocks
    // until released and leaves with _exit, so the parent's test state is not torn down twice.
    if (child == 0) {
      const int fd = ::open(indexPath().c_str(), O_RDONLY);
      void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      if (mapOnly) ::close(fd);
      const char ok = (fd >= 0 && map != MAP_FAILED) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    // This runs while the child is blocked on release, so the file is held for the whole call.
    EXPECT_EQ(container_->remove(entry(kLogo)).kind(), tessarine::test::Kind::kBusy);
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
  EXPECT_EQ(readBytes(indexPath()), before);
  EXPECT_TRUE(fs::exists(entry(kLogo).localPath));
  EXPECT_EQ(container_->remove(entry(kLogo)).kind(), tessarine::test::Kind::kOk);  // once nobody holds it
}

// An exclusive flock on a separate descriptor must make remove() report kBusy without writing
// anything.
TEST_F(MsieDeleteTest, LockOfAnotherTessarineIsHonoured) {
  const QByteArray before = readBytes(indexPath());
  // flock locks belong to the open file, so a second open conflicts even
  // inside one process, as another Tessarine process would.
  const int fd = ::open(indexPath().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(container_->remove(entry(kLogo)).kind(), tessarine::test::Kind::kBusy);
  ::close(fd);
  EXPECT_EQ(readBytes(indexPath()), before);
}

// Each case patches one 32-bit value into a fresh unpatched copy of the index and expects a given
// kind from remove(). Afterwards the patched bytes must be unchanged and the logo file still
// present. Use count 1 means busy, wrong header fields mean damaged, and a record reaching past
// the total blocks is not found.
TEST_F(MsieDeleteTest, RefusesLockedEntriesAndInconsistentFiles) {
  const ContainerEntry logo = entry(kLogo);
  const QByteArray original = readBytes(indexPath());
  struct Case {
    const char* what;
    std::uint32_t offset;
    std::uint32_t value;
    tessarine::test::Kind expected;
  };
  const Case cases[] = {
      {"use count 1 (locked)", static_cast<std::uint32_t>(logo.key) + 0x58, 1,
       tessarine::test::Kind::kBusy},
      {"file size field wrong", 0x1C, 0xC080, tessarine::test::Kind::kDamaged},
      {"total blocks wrong", 0x24, 0x200, tessarine::test::Kind::kDamaged},
      {"record beyond total blocks", static_cast<std::uint32_t>(logo.key) + 4, 200,
       tessarine::test::Kind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray bytes = original;
    // The value is stored low byte first, so 0xC080 becomes the bytes 80 C0 00 00.
    for (int i = 0; i < 4; ++i) bytes[c.offset + i] = static_cast<char>(c.value >> (8 * i));
    writeBytes(indexPath(), bytes);
    EXPECT_EQ(container_->remove(logo).kind(), c.expected);
    EXPECT_EQ(readBytes(indexPath()), bytes);
    EXPECT_TRUE(fs::exists(logo.localPath));
  }
}
