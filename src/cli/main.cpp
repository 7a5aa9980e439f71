#include <QCoreApplication>

#include "cli/CacheCommand.h"
#include "shell/AppDir.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tessarine"));
  // The window's state files, for the choice of caches it keeps.
  tessarine::setAppDir(tessarine::locateAppDirForThisProcess());
  return tessarine::runCacheCommand(QCoreApplication::arguments().mid(1), stdin, stdout, stderr);
}
