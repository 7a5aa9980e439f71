#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browsercache/discovery/CacheDiscovery.h"
#include "browsercache/discovery/CachePlaces.h"

namespace tessarine::urlcache {

// Which caches the URL cache serves. Until told otherwise: the folders in
// $TESSARINE_CACHE (":"-separated), or else the caches found in the usual
// places of the current user (see discoverCacheFolders) with the user's
// choice applied.
void setCacheFolders(const std::vector<std::string>& folders);

// The user's choice among discovered caches: folders added by hand (each
// searched as cacheFoldersUnder does) and caches left out, by folder.
struct CacheChoice {
  std::vector<std::string> added;
  std::vector<std::string> off;
};
void setCacheChoice(const CacheChoice& choice);
CacheChoice cacheChoice();

// The caches `folder` holds as a user would point at one: the folder itself
// when it is a cache this program reads, else every such cache under it (a
// home folder, a Wine prefix, a browser's user-data folder or profile).
std::vector<std::string> cacheFoldersUnder(const std::string& folder);

// Every cache discovery and the added folders give, left out or not, in
// enumeration order.
std::vector<std::string> choosableCacheFolders();

// Goes back to the default: $TESSARINE_CACHE or discovery.
void useDefaultCacheFolders();

// Grows by one at every setCacheFolders or useDefaultCacheFolders, so a
// snapshot can tell it was made for other folders.
unsigned configGeneration();

// The folders the URL cache serves now, in enumeration order.
std::vector<std::string> cacheFolders();

// The current user's places, from the environment ($HOME, $WINEPREFIX,
// $XDG_CACHE_HOME...).
browsercache::UserPlaces userPlaces();

}  // namespace tessarine::urlcache
