#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browsercache/discovery/CacheDiscovery.h"

namespace tessarine::urlcache {

// Which caches the URL cache serves. Until told otherwise: the folders in
// $TESSARINE_CACHE (":"-separated), or else the caches found in the usual
// places of the current user (see discoverCacheFolders).
void setCacheFolders(const std::vector<std::string>& folders);

// Goes back to the default: $TESSARINE_CACHE or discovery.
void useDefaultCacheFolders();

// Grows by one at every setCacheFolders or useDefaultCacheFolders, so a
// snapshot can tell it was made for other folders.
unsigned configGeneration();

// The folders the URL cache serves now, in enumeration order.
std::vector<std::string> cacheFolders();

}  // namespace tessarine::urlcache
