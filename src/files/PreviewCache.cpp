#include "files/PreviewCache.h"

#include <QFileInfo>

namespace tessarine {
namespace {

// Pictures kept: each is at most the preview's size, a few tens of KB.
constexpr std::size_t kKept = 16;

}  // namespace

PreviewCache::PreviewCache() {
  pool_.setMaxThreadCount(1);
  pool_.setExpiryTimeout(10'000);
}

PreviewCache::~PreviewCache() { pool_.waitForDone(); }

PreviewCache::Stamp PreviewCache::stampOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return {};
  return {info.size(), info.lastModified()};
}

const PreviewCache::Entry* PreviewCache::find(const QString& path, const Stamp& stamp) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->path != path) continue;
    if (!(it->stamp == stamp)) {
      entries_.erase(it);
      return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it);
    return &entries_.front();
  }
  return nullptr;
}

void PreviewCache::keep(const QString& path, const Stamp& stamp, FittedPicture picture) {
  if (stamp.size < 0) return;  // no file: it may yet come
  entries_.push_front({path, stamp, std::move(picture)});
  if (entries_.size() > kKept) entries_.pop_back();
}

void PreviewCache::collectAhead(bool wait) {
  if (!ahead_) return;
  {
    std::unique_lock lock(ahead_->mutex);
    if (!ahead_->done && !wait) return;
    ahead_->finished.wait(lock, [&] { return ahead_->done; });
  }
  keep(ahead_->path, ahead_->stamp, std::move(ahead_->picture));
  ahead_.reset();
}

FittedPicture PreviewCache::fitted(const QString& path) {
  const Stamp stamp = stampOf(path);
  collectAhead(ahead_ && ahead_->path == path && ahead_->stamp == stamp);
  if (const Entry* kept = find(path, stamp)) return kept->picture;
  FittedPicture picture = decodeFitted(path);
  keep(path, stamp, picture);
  return picture;
}

void PreviewCache::decodeAhead(const QString& path) {
  collectAhead(false);
  if (ahead_) return;
  const Stamp stamp = stampOf(path);
  if (stamp.size < 0 || find(path, stamp)) return;
  ahead_ = std::make_shared<Ahead>();
  ahead_->path = path;
  ahead_->stamp = stamp;
  pool_.start([ahead = ahead_] {
    FittedPicture picture = decodeFitted(ahead->path);
    std::lock_guard lock(ahead->mutex);
    ahead->picture = std::move(picture);
    ahead->done = true;
    ahead->finished.notify_all();
  });
}

}  // namespace tessarine
