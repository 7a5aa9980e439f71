#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browsercache/Container.h"

namespace tessarine::browsercache {

// One cache a browser or program keeps, as a user would name it.
struct CacheSource {
  std::string store;        // the format (Container::storeName)
  std::string application;  // the browser or program it belongs to
  std::string profile;      // its profile or user; may be empty
  std::string folder;       // the folder it was opened on
  std::size_t entries = 0;    // entries its last reading found
  std::size_t deletable = 0;  // of which are not cookies
  // Why clearing it is refused now ("in use by chromium (process 12)", "on
  // a disk mounted read-only"); empty when nothing stands in the way.
  std::string heldBy;

  // "Chromium, Default"; the application alone without a profile.
  std::string name() const;
  // The store's short name for the terminal ("chromium-simple"), or the
  // store name itself for one not known here.
  std::string storeId() const;
  // "version N: not read" for a cache of a newer format version than this
  // library reads; empty otherwise.
  std::string notRead() const;
};

// A source for the cache `store` in `folder`, its application and profile
// told from the folder's place ("~/.cache/chromium/Default/Cache/Cache_Data":
// Chromium, Default; ".../drive_c/users/tester/...": Internet Explorer,
// Wine user tester); a folder in no known place is named by its store and
// folder name.
CacheSource describeCacheFolder(const std::string& folder, const std::string& store);

// Opens `folder` as whichever container its content shows; nullptr when it
// is no cache we read, or cannot be read.
std::unique_ptr<Container> openContainer(const std::string& folder);

}  // namespace tessarine::browsercache
