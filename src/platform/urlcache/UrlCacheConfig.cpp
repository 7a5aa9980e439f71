#include "platform/urlcache/UrlCacheConfig.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "browsercache/discovery/CachePlaces.h"

namespace tessarine::urlcache {
namespace {

std::mutex configMutex;
std::optional<std::vector<std::string>> chosenFolders;
CacheChoice choice;
unsigned generation = 0;
// What a folder was found to hold, so a folder named again is not searched
// and its caches opened again at every reading.
std::map<std::string, std::vector<std::string>> foldersUnder;

std::vector<std::string> splitColons(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t colon = text.find(':', start);
    const std::string part =
        text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!part.empty()) parts.push_back(part);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return parts;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::vector<std::string> discovered() { return browsercache::discoverCacheFolders(userPlaces()); }

void appendNew(std::vector<std::string>& to, const std::vector<std::string>& more) {
  for (const std::string& f : more)
    if (std::find(to.begin(), to.end(), f) == to.end()) to.push_back(f);
}

}  // namespace

browsercache::UserPlaces userPlaces() {
  browsercache::UserPlaces places;
  for (auto [field, name] : {std::pair{&places.home, "HOME"}, {&places.winePrefix, "WINEPREFIX"},
                             {&places.cacheHome, "XDG_CACHE_HOME"},
                             {&places.configHome, "XDG_CONFIG_HOME"},
                             {&places.dataHome, "XDG_DATA_HOME"}})
    if (const char* v = env(name)) *field = v;
  return places;
}

std::vector<std::string> cacheFoldersUnder(const std::string& folder) {
  {
    std::lock_guard lock(configMutex);
    const auto it = foldersUnder.find(folder);
    if (it != foldersUnder.end()) return it->second;
  }
  std::vector<std::string> found;
  if (browsercache::openContainer(folder)) {
    found.push_back(folder);
  } else {
    for (const std::string& f : browsercache::discoverCachesUnder(folder))
      if (browsercache::openContainer(f)) found.push_back(f);
  }
  std::lock_guard lock(configMutex);
  foldersUnder[folder] = found;
  return found;
}

void setCacheChoice(const CacheChoice& c) {
  std::lock_guard lock(configMutex);
  choice = c;
  ++generation;
}

CacheChoice cacheChoice() {
  std::lock_guard lock(configMutex);
  return choice;
}

std::vector<std::string> choosableCacheFolders() {
  std::vector<std::string> all = discovered();
  for (const std::string& added : cacheChoice().added) appendNew(all, cacheFoldersUnder(added));
  return all;
}

void setCacheFolders(const std::vector<std::string>& folders) {
  std::lock_guard lock(configMutex);
  chosenFolders = folders;
  ++generation;
}

void useDefaultCacheFolders() {
  std::lock_guard lock(configMutex);
  chosenFolders.reset();
  ++generation;
}

unsigned configGeneration() {
  std::lock_guard lock(configMutex);
  return generation;
}

std::vector<std::string> cacheFolders() {
  {
    std::lock_guard lock(configMutex);
    if (chosenFolders) return *chosenFolders;
  }
  if (const char* env = std::getenv("TESSARINE_CACHE")) return splitColons(env);
  std::vector<std::string> served = choosableCacheFolders();
  const std::vector<std::string> off = cacheChoice().off;
  const std::set<std::string> left(off.begin(), off.end());
  std::erase_if(served, [&](const std::string& f) { return left.count(f) != 0; });
  return served;
}

}  // namespace tessarine::urlcache
