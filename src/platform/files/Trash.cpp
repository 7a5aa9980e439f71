#include "platform/files/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace tessarine {
namespace {

// Longest file name the usual Linux file systems take, in bytes.
constexpr qsizetype kNameMax = 255;
constexpr qsizetype kInfoSuffixLength = 10;  // ".trashinfo"
// Enough for any sane pile of same-named files; stops a runaway loop.
constexpr int kMaxNameTries = 100000;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString errorText(int error) {
  char buffer[256];
  return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QString join(const QString& dir, const QString& name) {
  return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

// The path with links and dots resolved; empty (errno set) when it cannot be.
QString realPath(const QString& path) {
  char* resolved = ::realpath(encoded(path).constData(), nullptr);
  if (!resolved) return {};
  const QString result = QFile::decodeName(resolved);
  std::free(resolved);
  return result;
}

int statPath(const QString& path, bool followLinks, struct stat* st) {
  const QByteArray bytes = encoded(path);
  return followLinks ? ::stat(bytes.constData(), st) : ::lstat(bytes.constData(), st);
}

// Makes sure `path` is a folder, creating it 0700 when missing; empty when
// it is, else why not. A trash on a shared volume takes no links (someone
// else could point them anywhere) and no folder of another user.
QString ensureDir(const QString& path, bool followLinks, bool mustBeOwn) {
  struct stat st;
  int result = statPath(path, followLinks, &st);
  if (result != 0 && errno == ENOENT) {
    if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST)
      return QStringLiteral("%1 cannot be created (%2)").arg(path, errorText(errno));
    result = statPath(path, followLinks, &st);
  }
  if (result != 0) return QStringLiteral("%1 cannot be read (%2)").arg(path, errorText(errno));
  if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a link, not a folder").arg(path);
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(path);
  if (mustBeOwn && st.st_uid != ::getuid())
    return QStringLiteral("%1 belongs to another user").arg(path);
  return {};
}

// Creates every missing level of the absolute `path` with mode 0700.
QString ensurePath(const QString& path) {
  QString level;
  for (const QString& part : path.split('/', Qt::SkipEmptyParts)) {
    level += '/' + part;
    const QString why = ensureDir(level, true, false);
    if (!why.isEmpty()) return why;
  }
  return {};
}

QString ensureTrashFolders(const QString& trashDir, bool followLinks, bool mustBeOwn) {
  QString why = ensureDir(join(trashDir, QStringLiteral("files")), followLinks, mustBeOwn);
  if (why.isEmpty())
    why = ensureDir(join(trashDir, QStringLiteral("info")), followLinks, mustBeOwn);
  return why;
}

// $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash; empty when neither
// is an absolute path (a relative one would land in the working directory).
QString homeTrashDir() {
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (dataHome.startsWith('/')) return join(QDir::cleanPath(dataHome), QStringLiteral("Trash"));
  const QString home = qEnvironmentVariable("HOME");
  if (home.startsWith('/'))
    return join(QDir::cleanPath(home), QStringLiteral(".local/share/Trash"));
  return {};
}

QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The device of `path`, or of its nearest existing ancestor when it does
// not exist yet: the folders created for it would be on that device.
bool deviceOf(QString path, dev_t* device) {
  struct stat st;
  while (::stat(encoded(path).constData(), &st) != 0) {
    if (path == QStringLiteral("/")) return false;
    path = parentOf(path);
  }
  *device = st.st_dev;
  return true;
}

// The mount point of the file system holding the resolved path `real`.
QString topDirOf(const QString& real, dev_t device) {
  QString top = real;
  while (top != QStringLiteral("/")) {
    const QString parent = parentOf(top);
    struct stat st;
    if (::stat(encoded(parent).constData(), &st) != 0 || st.st_dev != device) break;
    top = parent;
  }
  return top;
}

// A shared trash every user may keep a folder in: only a real folder with
// the sticky bit, so no one can remove or swap another user's folder.
bool isSharedTrash(const QString& path) {
  struct stat st;
  return ::lstat(encoded(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & S_ISVTX) != 0;
}

// The name to keep a file under in the trash: "name.ext", "name.2.ext", ...
// shortened where needed so that its .trashinfo name still fits.
QString trashName(const QString& name, int number) {
  qsizetype dot = name.lastIndexOf('.');
  if (dot <= 0) dot = name.size();  // "README" and ".profile" have no extension
  QString base = name.left(dot);
  QString extension = name.mid(dot);
  const QString suffix = number > 1 ? '.' + QString::number(number) : QString();
  while (encoded(base + suffix + extension).size() + kInfoSuffixLength > kNameMax) {
    QString& part = base.size() > 1 || extension.isEmpty() ? base : extension;
    if (part.isEmpty()) break;
    part.chop(part.size() > 1 && part.back().isLowSurrogate() ? 2 : 1);
  }
  return base + suffix + extension;
}

bool writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= written;
  }
  return true;
}

// Renames without replacing anything already at `to`; file systems that
// cannot promise that get a plain rename, the name having just been checked.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  return ::rename(from.constData(), to.constData());
}

}  // namespace

TrashPlace trashFor(const QString& folder) {
  TrashPlace place;
  auto noTrash = [&](const QString& why) {
    place.problem = QStringLiteral("No trash can take files from %1: %2").arg(folder, why);
    return place;
  };

  const QString real = realPath(folder);
  struct stat st;
  if (real.isEmpty() || ::stat(encoded(real).constData(), &st) != 0)
    return noTrash(QStringLiteral("%1 cannot be read (%2)").arg(folder, errorText(errno)));

  const QString home = homeTrashDir();
  dev_t homeDevice;
  if (!home.isEmpty() && deviceOf(home, &homeDevice) && homeDevice == st.st_dev) {
    QString why = ensurePath(home);
    if (why.isEmpty()) why = ensureTrashFolders(home, true, false);
    if (!why.isEmpty()) return noTrash(why);
    place.trashDir = home;
    return place;
  }

  const QString top = topDirOf(real, st.st_dev);
  const QString uid = QString::number(::getuid());
  QStringList whys;

  // Takes `dir` (made when missing) as the trash, or says why not.
  auto take = [&](const QString& dir) {
    QString why = ensureDir(dir, false, true);
    if (why.isEmpty()) why = ensureTrashFolders(dir, false, true);
    if (!why.isEmpty()) {
      whys << why;
      return false;
    }
    place.trashDir = dir;
    place.topDir = top;
    return true;
  };
  const QString shared = join(top, QStringLiteral(".Trash"));
  if (isSharedTrash(shared) && take(join(shared, uid))) return place;
  if (take(join(top, QStringLiteral(".Trash-") + uid))) return place;
  return noTrash(whys.join(QStringLiteral("; ")));
}

bool moveToTrash(const TrashPlace& place, const QString& file, QString* problem) {
  auto fail = [&](const QString& why) {
    if (problem) *problem = why;
    return false;
  };
  if (!place.usable())
    return fail(place.problem.isEmpty() ? QStringLiteral("No trash can take %1").arg(file)
                                        : place.problem);

  const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(file));
  const QString name = absolute.mid(absolute.lastIndexOf('/') + 1);
  auto cannot = [&](const QString& why) {
    return fail(
        QStringLiteral("Cannot move %1 to the trash in %2: %3").arg(file, place.trashDir, why));
  };
  if (name.isEmpty()) return cannot(QStringLiteral("it is not a file"));

  // The file itself stays unresolved: trashing a link trashes the link.
  const QString realParent = realPath(parentOf(absolute));
  if (realParent.isEmpty()) return cannot(errorText(errno));
  const QString original = join(realParent, name);

  QString recorded = original;
  if (!place.topDir.isEmpty()) {
    const QString top = place.topDir;
    if (top == QStringLiteral("/"))
      recorded = original.mid(1);
    else if (original.startsWith(top + '/'))
      recorded = original.mid(top.size() + 1);
    else
      return cannot(QStringLiteral("it is on another file system"));
  }
  const QByteArray info =
      "[Trash Info]\nPath=" + encoded(recorded).toPercentEncoding("/") + "\nDeletionDate=" +
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() +
      '\n';

  const QString filesDir = join(place.trashDir, QStringLiteral("files"));
  const QString infoDir = join(place.trashDir, QStringLiteral("info"));
  const QByteArray from = encoded(original);
  for (int number = 1; number <= kMaxNameTries; ++number) {
    const QString candidate = trashName(name, number);
    const QByteArray infoPath = encoded(join(infoDir, candidate + QStringLiteral(".trashinfo")));
    // Creating the record exclusively claims the name against other trashers.
    const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return cannot(QStringLiteral("%1 cannot be created (%2)")
                        .arg(QFile::decodeName(infoPath), errorText(errno)));
    }
    const QByteArray target = encoded(join(filesDir, candidate));
    struct stat st;
    const bool taken = ::lstat(target.constData(), &st) == 0;
    const int lookError = errno;
    if (taken || lookError != ENOENT) {
      ::close(fd);
      ::unlink(infoPath.constData());
      if (taken) continue;
      return cannot(QStringLiteral("%1 cannot be read (%2)")
                        .arg(QFile::decodeName(target), errorText(lookError)));
    }
    const bool written = writeAll(fd, info);
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
      const int error = written ? errno : writeError;
      ::unlink(infoPath.constData());
      return cannot(QStringLiteral("%1 cannot be written (%2)")
                        .arg(QFile::decodeName(infoPath), errorText(error)));
    }
    if (renameNoReplace(from, target) == 0) return true;
    const int error = errno;
    ::unlink(infoPath.constData());
    if (error == EEXIST) continue;
    if (error == EXDEV) return cannot(QStringLiteral("it is on another file system"));
    return cannot(errorText(error));
  }
  return cannot(QStringLiteral("no free name is left for it"));
}

}  // namespace tessarine
