// Moving files to the trash: which trash takes them, the record kept for
// each, the names they get there, and that nothing lands anywhere else.
// The other-volume cases use /dev/shm, a tmpfs, and remove what they make.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/files/Trash.h"

using namespace tessarine;

static void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

const QString kShm = QStringLiteral("/dev/shm");

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDir::Name);
}

bool exists(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Permission bits, sticky bit included; -1 when missing.
int modeOf(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool sameDevice(const QString& a, const QString& b) {
  struct stat sa, sb;
  return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

QString uid() { return QString::number(::getuid()); }

// Sets an environment variable for one scope and puts the old state back.
class EnvVar {
 public:
  explicit EnvVar(const char* name)
      : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
  ~EnvVar() {
    if (wasSet_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }
  void set(const std::optional<QString>& value) {
    if (value)
      qputenv(name_, QFile::encodeName(*value));
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  bool wasSet_;
  QByteArray old_;
};

// Runs the scope in an empty working folder of its own, to see that
// nothing is made relative to it.
class EmptyWorkingDir {
 public:
  EmptyWorkingDir() : old_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~EmptyWorkingDir() { QDir::setCurrent(old_); }
  QStringList contents() const { return entries(dir_.path()); }

 private:
  QTemporaryDir dir_;
  QString old_;
};

struct TrashInfo {
  QString path;
  QString date;
};

// The record's two keys, when it has exactly the expected three lines.
std::optional<TrashInfo> readInfo(const QString& file) {
  const QList<QByteArray> lines = readAll(file).split('\n');
  if (lines.size() != 4 || lines[0] != "[Trash Info]" || !lines[1].startsWith("Path=") ||
      !lines[2].startsWith("DeletionDate=") || !lines[3].isEmpty())
    return std::nullopt;
  return TrashInfo{QString::fromUtf8(lines[1].mid(5)), QString::fromUtf8(lines[2].mid(13))};
}

// Every test gets its own data home and a source folder on the same volume.
class HomeTrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    dataHome.set(root.filePath("data"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("src")));
    folder = QFileInfo(root.filePath("src")).canonicalFilePath();
    trash = root.filePath("data/Trash");
  }

  QTemporaryDir root;
  EnvVar dataHome{"XDG_DATA_HOME"};
  EnvVar home{"HOME"};
  QString folder;
  QString trash;
};

TEST_F(HomeTrashTest, FileGoesToHomeTrashWithAbsoluteEncodedPath) {
  struct Case {
    QString name;
    QString encodedName;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {QString::fromUtf8("with space \xc3\xa4.txt"), "with%20space%20%C3%A4.txt"},
      {"100%;#?&=+.txt", "100%25%3B%23%3F%26%3D%2B.txt"},
  };
  // Far from UTC, so that a date written in UTC would show.
  EnvVar zone("TZ");
  zone.set(QString("XST-5:30"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString source = folder + '/' + c.name;
    ASSERT_TRUE(writeAll(source, c.name.toUtf8()));

    const TrashPlace place = trashFor(folder);
    ASSERT_TRUE(place.usable()) << place.problem.toStdString();
    EXPECT_EQ(place.trashDir, trash);
    EXPECT_TRUE(place.topDir.isEmpty());

    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    QString problem;
    ASSERT_TRUE(moveToTrash(place, source, &problem)) << problem.toStdString();
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_FALSE(exists(source));
    EXPECT_EQ(readAll(trash + "/files/" + c.name), c.name.toUtf8());
    const std::optional<TrashInfo> info = readInfo(trash + "/info/" + c.name + ".trashinfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, folder + '/' + c.encodedName);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                    .match(info->date)
                    .hasMatch())
        << info->date.toStdString();
    const QDateTime deleted = QDateTime::fromString(info->date, "yyyy-MM-dd'T'HH:mm:ss");
    EXPECT_TRUE(deleted >= before && deleted <= after) << info->date.toStdString();
  }
  for (const QString& level : {root.filePath("data"), trash, trash + "/files", trash + "/info"})
    EXPECT_EQ(modeOf(level), 0700) << level.toStdString();
}

TEST_F(HomeTrashTest, SameNameTwiceKeepsBoth) {
  ASSERT_TRUE(QDir().mkpath(folder + "/other"));
  const QString first = folder + "/report.txt";
  const QString second = folder + "/other/report.txt";
  ASSERT_TRUE(writeAll(first, "first"));
  ASSERT_TRUE(writeAll(second, "second"));

  QString problem;
  ASSERT_TRUE(moveToTrash(trashFor(folder), first, &problem)) << problem.toStdString();
  ASSERT_TRUE(moveToTrash(trashFor(folder + "/other"), second, &problem)) << problem.toStdString();

  EXPECT_EQ(entries(trash + "/files"), QStringList({"report.2.txt", "report.txt"}));
  EXPECT_EQ(readAll(trash + "/files/report.txt"), "first");
  EXPECT_EQ(readAll(trash + "/files/report.2.txt"), "second");
  EXPECT_EQ(readInfo(trash + "/info/report.txt.trashinfo")->path, first);
  EXPECT_EQ(readInfo(trash + "/info/report.2.txt.trashinfo")->path, second);
}

// A name counts as taken when either half of an entry holds it, even an
// orphan without its other half; nothing already there is touched.
TEST_F(HomeTrashTest, TakenNamesArePassedOver) {
  struct Case {
    QString name;
    QStringList inFiles;
    QStringList inInfo;
    QString expected;
  };
  const QString longBase(250, 'a');
  const Case cases[] = {
      {"report.txt", {"report.txt"}, {"report.txt"}, "report.2.txt"},
      {"report.txt",
       {"report.txt", "report.2.txt"},
       {"report.txt", "report.2.txt"},
       "report.3.txt"},
      {"report.txt", {"report.txt"}, {}, "report.2.txt"},
      {"report.txt", {}, {"report.txt"}, "report.2.txt"},
      {"report.txt", {"report.2.txt"}, {"report.2.txt"}, "report.txt"},
      {"README", {"README"}, {"README"}, "README.2"},
      {".profile", {".profile"}, {".profile"}, ".profile.2"},
      {"archive.tar.gz", {"archive.tar.gz"}, {}, "archive.tar.2.gz"},
      // Shortened so that the record's name, 10 bytes longer, still fits.
      {longBase + ".txt", {}, {}, QString(241, 'a') + ".txt"},
      {longBase + ".txt", {QString(241, 'a') + ".txt"}, {}, QString(239, 'a') + ".2.txt"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.left(40).toStdString() + " -> " + c.expected.left(40).toStdString());
    dataHome.set(root.filePath(QStringLiteral("data%1").arg(++round)));
    const TrashPlace place = trashFor(folder);
    ASSERT_TRUE(place.usable()) << place.problem.toStdString();
    for (const QString& taken : c.inFiles)
      ASSERT_TRUE(writeAll(place.trashDir + "/files/" + taken, "old"));
    for (const QString& taken : c.inInfo)
      ASSERT_TRUE(writeAll(place.trashDir + "/info/" + taken + ".trashinfo", "old"));

    const QString source = folder + '/' + c.name;
    ASSERT_TRUE(writeAll(source, "new"));
    QString problem;
    ASSERT_TRUE(moveToTrash(place, source, &problem)) << problem.toStdString();

    QStringList files = c.inFiles;
    files << c.expected;
    files.sort();
    EXPECT_EQ(entries(place.trashDir + "/files"), files);
    for (const QString& taken : c.inFiles)
      EXPECT_EQ(readAll(place.trashDir + "/files/" + taken), "old");
    for (const QString& taken : c.inInfo)
      EXPECT_EQ(readAll(place.trashDir + "/info/" + taken + ".trashinfo"), "old");
    EXPECT_EQ(readAll(place.trashDir + "/files/" + c.expected), "new");
    const std::optional<TrashInfo> info =
        readInfo(place.trashDir + "/info/" + c.expected + ".trashinfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, source);
    EXPECT_EQ(entries(place.trashDir + "/info").size(), c.inInfo.size() + 1);
  }
}

// The data home comes from XDG_DATA_HOME only when that is absolute, else
// from HOME; whatever is missing is made, and never in the working folder.
TEST_F(HomeTrashTest, TrashLocationFollowsEnvironment) {
  struct Case {
    const char* what;
    std::optional<QString> dataHome;
    QString expected;  // below the temporary root
  };
  const Case cases[] = {
      {"data home not made yet", QString("<root>/new/deeper/data"), "new/deeper/data/Trash"},
      {"data home unset", std::nullopt, "home/.local/share/Trash"},
      {"data home empty", QString(""), "home/.local/share/Trash"},
      {"data home relative", QString("relative/data"), "home/.local/share/Trash"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString base = root.filePath(QStringLiteral("round%1").arg(++round));
    ASSERT_TRUE(QDir().mkpath(base + "/home"));
    home.set(base + "/home");
    dataHome.set(c.dataHome ? std::optional<QString>(QString(*c.dataHome).replace("<root>", base))
                            : std::nullopt);
    const EmptyWorkingDir cwd;

    const TrashPlace place = trashFor(folder);
    ASSERT_TRUE(place.usable()) << place.problem.toStdString();
    EXPECT_EQ(place.trashDir, base + '/' + c.expected);
    const QString source = folder + QStringLiteral("/f%1").arg(round);
    ASSERT_TRUE(writeAll(source, "x"));
    QString problem;
    ASSERT_TRUE(moveToTrash(place, source, &problem)) << problem.toStdString();
    EXPECT_EQ(readAll(place.trashDir + QStringLiteral("/files/f%1").arg(round)), "x");
    EXPECT_TRUE(cwd.contents().isEmpty()) << cwd.contents().join(' ').toStdString();
    // Every level made for it is private.
    for (QString level = place.trashDir; level != base + "/home" && level != base;
         level = QFileInfo(level).path())
      EXPECT_EQ(modeOf(level), 0700) << level.toStdString();
  }
}

TEST_F(HomeTrashTest, FailedMoveLeavesNoRecord) {
  const TrashPlace place = trashFor(folder);
  ASSERT_TRUE(place.usable()) << place.problem.toStdString();
  for (const QString& missing : {folder + "/vanished.txt", folder + "/no-such-folder/x.txt"}) {
    SCOPED_TRACE(missing.toStdString());
    QString problem;
    EXPECT_FALSE(moveToTrash(place, missing, &problem));
    EXPECT_TRUE(problem.contains(missing)) << problem.toStdString();
    EXPECT_EQ(entries(trash + "/info"), QStringList());
    EXPECT_EQ(entries(trash + "/files"), QStringList());
  }
}

TEST_F(HomeTrashTest, NoTrashIsReportedWithThePath) {
  struct Case {
    QString folder;
    QString named;  // a path the problem must name
  };
  const Case cases[] = {
      {folder + "/missing", folder + "/missing"},
      // A volume nobody can make folders on, even root.
      {"/proc/self", "/proc/.Trash-" + uid()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    if (c.folder.startsWith("/proc") && !exists(c.folder)) continue;  // no /proc mounted
    const TrashPlace place = trashFor(c.folder);
    EXPECT_FALSE(place.usable());
    EXPECT_TRUE(place.problem.startsWith("No trash can take files from " + c.folder + ": "))
        << place.problem.toStdString();
    EXPECT_TRUE(place.problem.contains(c.named)) << place.problem.toStdString();

    QString problem;
    EXPECT_FALSE(moveToTrash(place, c.folder + "/x", &problem));
    EXPECT_EQ(problem, place.problem);
  }
  EXPECT_FALSE(exists(trash));
}

// Holds /dev/shm for one test at a time, across test programs, since the
// volume's trash folders are shared by all of them.
class ShmLock {
 public:
  ShmLock() : fd_(::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ShmLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

class VolumeTrashTest : public HomeTrashTest {
 protected:
  void SetUp() override {
    HomeTrashTest::SetUp();
    if (HasFatalFailure()) return;
    if (!exists(kShm) || sameDevice(kShm, root.path()))
      GTEST_SKIP() << "/dev/shm is not a volume of its own here";
    lock_.emplace();
    shm = QFileInfo(kShm).canonicalFilePath();
    shared = shm + "/.Trash";
    single = shm + "/.Trash-" + uid();
    if (exists(shared) || exists(single))
      GTEST_SKIP() << "left alone: " << shared.toStdString() << " or " << single.toStdString()
                   << " already exists";
    owned_ = true;
    shmDir.emplace(shm + "/tessarine-trash-XXXXXX");
    ASSERT_TRUE(shmDir->isValid());
    shmFolder = QFileInfo(shmDir->path()).canonicalFilePath();
  }

  void TearDown() override {
    if (owned_) removeTrashes();
  }

  void removeTrashes() {
    for (const QString& path : {shared, single}) {
      if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
        QFile::remove(path);
      else
        QDir(path).removeRecursively();
    }
  }

  QString shm, shared, single, shmFolder;
  std::optional<QTemporaryDir> shmDir;

 private:
  std::optional<ShmLock> lock_;
  bool owned_ = false;
};

TEST_F(VolumeTrashTest, FileGoesToTrashOnItsOwnVolume) {
  enum Shared {
    None,
    StickyDir,
    StickyDirWithUidFile,
    StickyDirWithUidLink,
    PlainDir,
    LinkToStickyDir,
    RegularFile
  };
  struct Case {
    const char* what;
    Shared shared;
    bool usesShared;
  };
  const Case cases[] = {
      {"no .Trash", None, false},
      {".Trash sticky", StickyDir, true},
      {".Trash sticky, its uid entry a file", StickyDirWithUidFile, false},
      {".Trash sticky, its uid entry a link", StickyDirWithUidLink, false},
      {".Trash not sticky", PlainDir, false},
      {".Trash a link to a sticky folder", LinkToStickyDir, false},
      {".Trash a file", RegularFile, false},
  };
  const QString linkTarget = shmFolder + "/elsewhere";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    switch (c.shared) {
      case None:
        break;
      case StickyDir:
      case StickyDirWithUidFile:
      case StickyDirWithUidLink:
        ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        if (c.shared == StickyDirWithUidFile) {
          ASSERT_TRUE(writeAll(shared + '/' + uid(), "mine"));
        } else if (c.shared == StickyDirWithUidLink) {
          ASSERT_EQ(::mkdir(QFile::encodeName(linkTarget).constData(), 0700), 0);
          ASSERT_TRUE(QFile::link(linkTarget, shared + '/' + uid()));
        }
        break;
      case PlainDir:
        ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        break;
      case LinkToStickyDir:
        ASSERT_EQ(::mkdir(QFile::encodeName(linkTarget).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(linkTarget).constData(), 01777), 0);
        ASSERT_TRUE(QFile::link(linkTarget, shared));
        break;
      case RegularFile:
        ASSERT_TRUE(writeAll(shared, "not a folder"));
        break;
    }
    const QStringList sharedBefore = entries(shared);

    const TrashPlace place = trashFor(shmFolder);
    ASSERT_TRUE(place.usable()) << place.problem.toStdString();
    const QString expected = c.usesShared ? shared + '/' + uid() : single;
    EXPECT_EQ(place.trashDir, expected);
    EXPECT_EQ(place.topDir, shm);
    EXPECT_EQ(modeOf(expected), 0700);
    if (!c.usesShared) {
      EXPECT_EQ(entries(shared), sharedBefore);
      EXPECT_EQ(entries(linkTarget), QStringList());
    }

    const QString source = shmFolder + "/a b.txt";
    ASSERT_TRUE(writeAll(source, c.what));
    QString problem;
    ASSERT_TRUE(moveToTrash(place, source, &problem)) << problem.toStdString();
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(readAll(expected + "/files/a b.txt"), QByteArray(c.what));
    const std::optional<TrashInfo> info = readInfo(expected + "/info/a b.txt.trashinfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, QFileInfo(shmFolder).fileName() + "/a%20b.txt");
    EXPECT_FALSE(exists(trash));

    removeTrashes();
    QDir(linkTarget).removeRecursively();
  }
}

// The volume's own trash folder is used only when it is a real folder of
// this user: a link or a folder someone else made is refused, untouched.
TEST_F(VolumeTrashTest, ForeignSingleTrashIsRefused) {
  struct Case {
    const char* what;
    bool link;
    uid_t owner;
    QString named;
  };
  const Case cases[] = {
      {"a link to a folder", true, ::getuid(), " is a link, not a folder"},
      {"a folder of another user", false, ::getuid() + 1, " belongs to another user"},
  };
  const QString linkTarget = shmFolder + "/elsewhere";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString made = c.link ? linkTarget : single;
    ASSERT_EQ(::mkdir(QFile::encodeName(made).constData(), 0700), 0);
    if (c.link) {
      ASSERT_TRUE(QFile::link(linkTarget, single));
    }
    if (c.owner != ::getuid()) {
      // Only root can hand a folder to someone else.
      if (::chown(QFile::encodeName(made).constData(), c.owner, static_cast<gid_t>(-1)) != 0)
        continue;
    }

    const TrashPlace place = trashFor(shmFolder);
    EXPECT_FALSE(place.usable()) << place.trashDir.toStdString();
    EXPECT_TRUE(place.problem.contains(single + c.named)) << place.problem.toStdString();
    EXPECT_EQ(entries(made), QStringList());

    removeTrashes();
    QDir(linkTarget).removeRecursively();
  }
}

// Only ever a rename: a file on another volume than the trash stays put.
TEST_F(VolumeTrashTest, NeverMovesAcrossVolumes) {
  struct Case {
    const char* what;
    QString placeFor;
    QString file;
  };
  const Case cases[] = {
      {"home trash, file on /dev/shm", folder, shmFolder + "/away.txt"},
      {"/dev/shm trash, file at home", shmFolder, folder + "/away.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrashPlace place = trashFor(c.placeFor);
    ASSERT_TRUE(place.usable()) << place.problem.toStdString();
    ASSERT_TRUE(writeAll(c.file, "stays"));
    QString problem;
    EXPECT_FALSE(moveToTrash(place, c.file, &problem));
    EXPECT_TRUE(problem.contains(c.file)) << problem.toStdString();
    EXPECT_EQ(readAll(c.file), "stays");
    EXPECT_EQ(entries(place.trashDir + "/files"), QStringList());
    EXPECT_EQ(entries(place.trashDir + "/info"), QStringList());
  }
}

TEST_F(VolumeTrashTest, WithoutAHomeTheVolumeTrashStillServes) {
  home.set(std::nullopt);
  dataHome.set(QString("relative/data"));
  const EmptyWorkingDir cwd;
  const TrashPlace place = trashFor(shmFolder);
  ASSERT_TRUE(place.usable()) << place.problem.toStdString();
  EXPECT_EQ(place.trashDir, single);
  EXPECT_TRUE(cwd.contents().isEmpty()) << cwd.contents().join(' ').toStdString();
}

}  // namespace
