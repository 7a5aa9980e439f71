#pragma once

#include <QString>

namespace tessarine {

// Where files of one folder go when they are moved to the trash.
struct TrashPlace {
  QString trashDir;  // the trash directory (holds files/ and info/); empty: none
  QString topDir;    // the top directory for a per-volume trash; empty for the home trash
  QString problem;   // why no trash can take files of the folder, when trashDir is empty
  bool usable() const { return !trashDir.isEmpty(); }
};

// The trash that takes files of `folder`, its directories created when
// missing: the home trash ($XDG_DATA_HOME/Trash, else
// $HOME/.local/share/Trash) for a folder on the home trash's file system,
// else $topdir/.Trash/$uid (when $topdir/.Trash is a sticky directory and
// not a link) or $topdir/.Trash-$uid on the folder's own file system.
TrashPlace trashFor(const QString& folder);

// Moves `file` (a path inside the folder the place was found for) into the
// trash under a name free in both files/ and info/, with its .trashinfo
// record. Only ever renames: a file on another file system than the trash
// stays where it is. False with *problem set when it could not.
bool moveToTrash(const TrashPlace& place, const QString& file, QString* problem);

}  // namespace tessarine
