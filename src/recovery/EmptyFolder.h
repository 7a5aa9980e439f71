#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "platform/files/Trash.h"

namespace tessarine {

// Emptying the output folder before a run takes away the regular,
// non-hidden files directly in it, never anything below it. In the default
// output folder they are deleted; anywhere else they are moved to the
// user's trash, so a mistaken choice of folder loses nothing, and when no
// trash can take them nothing is moved at all.
class FolderEmptying {
 public:
  // The files of `folder` as they are now; `defaultFolder` is the default
  // output folder (empty: there is none, every folder's files go to the
  // trash).
  FolderEmptying(const QString& folder, const QString& defaultFolder);

  // True when the files go to the trash rather than being deleted.
  bool toTrash() const { return toTrash_; }
  // The paths of the files that go.
  const QStringList& files() const { return files_; }

  // For files that go to the trash: finds the trash that takes them
  // (creating its folders). Returns why none can, or "" when one can, or
  // when nothing goes to the trash.
  QString prepare();

  // Takes the files away one after the other, calling `progress(handled)`
  // after each with the number handled so far; stops early when it returns
  // false. A file that cannot be
  // taken is passed over. Returns how many went.
  int run(const std::function<bool(int handled)>& progress = {});

 private:
  QString folder_;
  bool toTrash_ = false;
  QStringList files_;
  TrashPlace trash_;
};

// The folder a run may write into: `folderText`, or the default output
// folder when the text is empty or names the file system's root.
QString safeOutputFolder(const QString& folderText, const QString& defaultFolder);

}  // namespace tessarine
