#include "shell/Settings.h"

#include <QDir>
#include <QFileInfo>

#include "platform/profile/ProfileFile.h"
#include "shell/AppDir.h"

namespace tessarine {
namespace settings {
namespace {

const QString kSection = QStringLiteral("GetFiles");

ProfileFile setIni() { return ProfileFile(appDir() + QStringLiteral("Set.ini")); }

}  // namespace

QString readFolder() {
  return setIni().readString(kSection, QStringLiteral("Folder"), QString());
}

bool readOverWrite() {
  return setIni().readBool(kSection, QStringLiteral("OverWrite"), true);
}

void writeFolder(const QString& folder) {
  setIni().writeString(kSection, QStringLiteral("Folder"), folder);
}

void writeOverWrite(bool overWrite) {
  setIni().writeBool(kSection, QStringLiteral("OverWrite"), overWrite);
}

urlcache::CacheChoice readCacheChoice() {
  const ProfileFile ini = setIni();
  const QString section = QStringLiteral("Caches");
  auto list = [&](const QString& prefix) {
    std::vector<std::string> out;
    for (int i = 1;; ++i) {
      const QString v = ini.readString(section, prefix + QString::number(i), QString());
      if (v.isEmpty()) break;
      out.push_back(v.toStdString());
    }
    return out;
  };
  return urlcache::CacheChoice{list(QStringLiteral("Added")), list(QStringLiteral("Off"))};
}

void writeCacheChoice(const urlcache::CacheChoice& choice) {
  QList<QPair<QString, QString>> keys;
  for (std::size_t i = 0; i < choice.added.size(); ++i)
    keys.append({QStringLiteral("Added%1").arg(i + 1), QString::fromStdString(choice.added[i])});
  for (std::size_t i = 0; i < choice.off.size(); ++i)
    keys.append({QStringLiteral("Off%1").arg(i + 1), QString::fromStdString(choice.off[i])});
  setIni().writeSection(QStringLiteral("Caches"), keys);
}

QString outputFolder() {
  const QString folder = readFolder();
  return folder.isEmpty() ? defaultOutputFolder() : folder;
}

}  // namespace settings

void applyDefaultFolderStep(QString& folderText) {
  const QString path = defaultOutputFolder();
  if (!QFileInfo(path).isDir()) {
    QDir().mkdir(path);
    folderText = path;
  } else if (folderText.isEmpty()) {
    folderText = path;
  }
}

}  // namespace tessarine
