#pragma once

#include <string>

#include <sys/types.h>

#include "browsercache/discovery/CachePlaces.h"

namespace tessarine::browsercache {

// A running program holding a cache: clearing that cache under it would
// leave the program serving entries it still has open, and its own index
// naming files that are gone.
struct CacheHolder {
  pid_t pid = 0;        // 0: nobody holds the cache
  std::string program;  // its name, as the system shows it

  explicit operator bool() const { return pid != 0; }
  // "in use by chromium (process 1234)".
  std::string reason() const;
};

// Who holds the cache in `folder` now, for the user at `places`: the owner
// of a browser's lock in a folder the cache belongs to (Chromium's
// SingletonLock in its user-data folder, the lock of a Firefox or
// Thunderbird profile), which may lie apart from the cache (~/.cache and
// ~/.config, ~/.mozilla, or a profile whose preferences move its cache
// elsewhere), when that process is alive and holds files in
// the lock's folder; else a browser whose command line names the cache's
// folder or one above it as its cache or user-data folder
// (--disk-cache-dir, --user-data-dir); else any other process holding a
// file of the cache open. A lock left by another machine (a copied disk)
// or by a process that has gone holds nothing.
CacheHolder cacheHolder(const std::string& folder, const UserPlaces& places);

}  // namespace tessarine::browsercache
