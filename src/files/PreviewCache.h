#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include <QDateTime>
#include <QString>
#include <QThreadPool>

#include "files/PreviewDecoding.h"

namespace tessarine {

// The last pictures fitted for the preview, and the one a user moving
// through the list will want next, decoded ahead on a thread of its own
// while the current one is looked at. A file is known by its path, size
// and time of change, so one rewritten by a later run is decoded afresh.
class PreviewCache {
 public:
  PreviewCache();
  // Waits for a picture still being decoded ahead.
  ~PreviewCache();

  // The file at `path` fitted: at once when kept, after the decoding ahead
  // when it is that one, else decoded now on this thread.
  FittedPicture fitted(const QString& path);

  // Decodes the file at `path` ahead, unless it is kept or being decoded,
  // or another decoding ahead has not finished (moving faster than
  // pictures decode, the next selection decodes its own).
  void decodeAhead(const QString& path);

 private:
  struct Stamp {
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    QString path;
    Stamp stamp;
    FittedPicture picture;
  };
  struct Ahead {
    QString path;
    Stamp stamp;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    FittedPicture picture;
  };

  static Stamp stampOf(const QString& path);
  const Entry* find(const QString& path, const Stamp& stamp);
  void keep(const QString& path, const Stamp& stamp, FittedPicture picture);
  // Keeps the picture decoded ahead, waiting for it when `wait`.
  void collectAhead(bool wait);

  std::list<Entry> entries_;  // most recently used first
  std::shared_ptr<Ahead> ahead_;
  QThreadPool pool_;
};

}  // namespace tessarine
