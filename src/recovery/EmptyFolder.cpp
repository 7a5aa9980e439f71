/*
 * Lists a folder's top-level visible regular files at construction, then deletes them, or moves
 * them to the trash unless the folder is the default output folder. run finds the trash itself
 * when prepare was not called, so prepare only lets a caller learn the problem first.
 * safeOutputFolder falls back to the default folder for blank text or the root.
 */
#include "recovery/EmptyFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessarine {

FolderEmptying::FolderEmptying(const QString& folder, const QString& defaultFolder)
    : folder_(folder) {
  const QFileInfo here(folder);
  if (!here.isDir()) return;
  toTrash_ = defaultFolder.isEmpty() ||
             here.canonicalFilePath() != QFileInfo(defaultFolder).canonicalFilePath();
  const QFileInfoList found =
      QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                 QDir::Name);
  for (const QFileInfo& file : found)
    if (!file.isHidden() && file.isFile() && !file.isSymLink()) files_ << file.absoluteFilePath();
}

QString FolderEmptying::prepare() {
  if (!toTrash_ || files_.isEmpty()) return {};
  trash_ = trashFor(folder_);
  return trash_.usable() ? QString() : trash_.problem;
}

int FolderEmptying::run(const std::function<bool(int handled)>& progress) {
  // When the files go to the trash and no usable trash is found, no file is touched and 0 is
  // returned.
  if (toTrash_ && !files_.isEmpty() && !trash_.usable() && !prepare().isEmpty()) return 0;
  int gone = 0, handled = 0;
  for (const QString& file : files_) {
    QString problem;
    if (toTrash_ ? moveToTrash(trash_, file, &problem) : QFile::remove(file)) ++gone;
    if (progress && !progress(++handled)) break;
  }
  return gone;
}

QString safeOutputFolder(const QString& folderText, const QString& defaultFolder) {
  if (folderText.trimmed().isEmpty()) return defaultFolder;
  const QString canonical = QFileInfo(folderText).canonicalFilePath();
  // Both the cleaned text and its resolved path are checked, so "/.." or a link to the root also
  // fall back.
  if (QDir::cleanPath(folderText) == QStringLiteral("/") || canonical == QStringLiteral("/"))
    return defaultFolder;
  return folderText;
}

}  // namespace tessarine
