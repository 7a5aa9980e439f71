#include "platform/urlcache/UrlCacheConfig.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace tessarine::urlcache {
namespace {

std::mutex configMutex;
std::optional<std::vector<std::string>> chosenFolders;
unsigned generation = 0;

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

}  // namespace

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
  const char* home = std::getenv("HOME");
  const char* prefix = std::getenv("WINEPREFIX");
  return browsercache::discoverCacheFolders(home ? home : "", prefix ? prefix : "");
}

}  // namespace tessarine::urlcache
