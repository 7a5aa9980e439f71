#pragma once

#include <string>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tessarine {

// Where a run that lays its copies out as the site was puts each one:
// "host/path/name" under the output folder. Every part is made safe: the
// URL's path is split on its own "/" only (an escaped "%2F" is part of a
// name), then unescaped; "." and ".." are no folders, control characters
// and "/" inside a part become "_", and each part is cut to what a file
// system takes. The query is dropped; names taken already get "[N]".
class SiteTreeLayout {
 public:
  // Where the copy of `url` would go: the folders it needs (relative,
  // parents first) and the file's path. `localName` is the name the cache
  // gives the entry; its extension is the file's type, made safe as any
  // part and added to the URL's name when that lacks it ("/" alone is
  // "index" with it).
  struct Place {
    QStringList folders;
    QString path;
  };
  static Place placeOf(const std::string& url, const QString& localName);

  // Marks the folders `url` needs as folders, so that no file of the run
  // takes one of their names: the folder is kept and the file gets "[N]".
  void reserveFoldersOf(const std::string& url);

  // Where a copy of `url` goes now: its folders, and a path not yet taken.
  Place placeFor(const std::string& url, const QString& localName) const;

  // Takes `path` (from placeFor) for a copy.
  void take(const QString& path);

 private:
  void use(const QString& path);

  // By folder ("host/a/"; "" for the output folder itself): the names in
  // it that files took or that folders need.
  QHash<QString, QSet<QString>> names_;
};

}  // namespace tessarine
