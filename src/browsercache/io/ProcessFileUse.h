#pragma once

#include <string>

#include <sys/types.h>

namespace tessarine::browsercache {

// Whether a file is in use by another process, as /proc shows it.
class ProcessFileUse {
 public:
  // True when any process other than this one holds the file with device
  // `dev` and inode `ino` open (/proc/PID/fd) or mapped (/proc/PID/maps;
  // there a mapping whose path is `canonicalPath` also counts, since
  // stacked file systems may show another device number). Processes whose
  // /proc entries this user may not read are not seen.
  static bool usedByOtherProcess(dev_t dev, ino_t ino,
                                 const std::string& canonicalPath);

  // Another process holding a file below the folder `canonicalFolder` open;
  // 0 when none is seen.
  static pid_t processWithFileUnder(const std::string& canonicalFolder);

  // Whether process `pid` holds a file below `canonicalFolder` open; true
  // as well when its open files cannot be read (another user's process):
  // a holder not seen must not pass for none.
  static bool holdsFileUnder(pid_t pid, const std::string& canonicalFolder);
};

}  // namespace tessarine::browsercache
