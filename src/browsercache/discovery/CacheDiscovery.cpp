#include "browsercache/discovery/CacheDiscovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "browsercache/chromium/blockfile/ChromiumBlockfileContainer.h"
#include "browsercache/chromium/cachestorage/ChromiumCacheStorageContainer.h"
#include "browsercache/chromium/simple/ChromiumSimpleContainer.h"
#include "browsercache/chromium/sql/ChromiumSqlContainer.h"
#include "browsercache/firefox/cache2/FirefoxCache2Container.h"
#include "browsercache/firefox/domcache/FirefoxDomCacheContainer.h"
#include "browsercache/discovery/ChromiumBrowsers.h"
#include "browsercache/msie/MsieContainer.h"
#include "browsercache/webkit/WebKitNetworkCacheContainer.h"

namespace fs = std::filesystem;

namespace tessarine::browsercache {
namespace {

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The path's parts, "." and empty ones left out.
std::vector<std::string> partsOf(const std::string& folder) {
  std::vector<std::string> parts;
  for (const fs::path& part : fs::path(folder).lexically_normal())
    if (!part.empty() && part != "/" && part != ".") parts.push_back(part.string());
  return parts;
}

}  // namespace

std::string CacheSource::name() const {
  return profile.empty() ? application : application + ", " + profile;
}

std::string CacheSource::storeId() const {
  static const struct {
    const char* storeName;
    const char* id;
  } kIds[] = {{"Internet Explorer cache", "msie"},
              {"Chromium simple cache", "chromium-simple"},
              {"Chromium blockfile cache", "chromium-blockfile"},
              {"Chromium SQL cache", "chromium-sql"},
              {"Chromium Cache Storage", "chromium-cachestorage"},
              {"Firefox cache2", "firefox-cache2"},
              {"Firefox DOM cache", "firefox-domcache"},
              {"WebKit network cache", "webkit"}};
  for (const auto& k : kIds)
    if (store.starts_with(k.storeName)) return k.id;
  return store;
}

std::string CacheSource::notRead() const {
  const std::size_t open = store.find(" (version ");
  if (open == std::string::npos || !store.ends_with(": not read)")) return {};
  return store.substr(open + 2, store.size() - open - 3);
}

CacheSource describeCacheFolder(const std::string& folder, const std::string& store) {
  CacheSource source;
  source.store = store;
  source.folder = folder;
  const std::vector<std::string> parts = partsOf(folder);
  const std::size_t n = parts.size();
  // Wine: .../drive_c/users/USER/..., in Steam's Proton prefixes
  // .../compatdata/GAME/pfx/drive_c/...
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (parts[i] == "drive_c" && parts[i + 1] == "users") {
      source.application = "Internet Explorer";
      source.profile = "Wine user " + parts[i + 2];
      if (i >= 3 && parts[i - 1] == "pfx" && parts[i - 3] == "compatdata")
        source.profile = "Steam game " + parts[i - 2] + ", " + source.profile;
      return source;
    }
  }
  // Firefox: .../mozilla/firefox/PROFILE/cache2 (or ~/.mozilla/...);
  // Thunderbird: .../thunderbird/PROFILE/cache2 (or ~/.thunderbird/...).
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if ((parts[i] == "mozilla" || parts[i] == ".mozilla") && parts[i + 1] == "firefox" && i + 2 < n) {
      source.application = "Firefox";
      source.profile = parts[i + 2];
      return source;
    }
    if (parts[i] == "thunderbird" || parts[i] == ".thunderbird") {
      source.application = "Thunderbird";
      source.profile = parts[i + 1];
      return source;
    }
  }
  // WebKit: .../PROGRAM/WebKitCache[/Version N]; GNOME Web runs as
  // "epiphany", its web apps as programs of their own.
  for (std::size_t i = n; i-- > 1;) {
    if (parts[i] != "WebKitCache") continue;
    const std::string& program = parts[i - 1];
    const bool webApp = program.starts_with("org.gnome.Epiphany.WebApp_");
    source.application = program == "epiphany" || webApp ? "GNOME Web" : program;
    if (webApp) source.profile = program;
    return source;
  }
  // Chromium family: .../BROWSER/PROFILE/Cache[/Cache_Data], and the
  // profile's service-worker caches; Electron programs keep theirs in
  // ~/.config/PROGRAM[/Partitions/NAME].
  std::size_t cache = n;
  for (std::size_t i = n; i-- > 0;)
    if (parts[i] == "Cache" || parts[i] == "Service Worker" || parts[i] == "WebStorage") {
      cache = i;
      break;
    }
  if (cache != n && cache >= 2) {
    const std::string browserPath = parts[cache - 2];
    const std::string withVendor =
        cache >= 3 ? parts[cache - 3] + "/" + parts[cache - 2] : browserPath;
    for (const auto& browser : kChromiumBrowsers) {
      if (browserPath == browser.folder || withVendor == browser.folder) {
        source.application = browser.name;
        source.profile = parts[cache - 1];
        return source;
      }
    }
    if (browserPath == ".config" || browserPath == "config") {
      source.application = parts[cache - 1];
      return source;
    }
    if (browserPath == "Partitions" && cache >= 3) {
      source.application = parts[cache - 3];
      source.profile = "partition " + parts[cache - 1];
      return source;
    }
  }
  // Anywhere else: the format, and the folder that says most about it.
  source.application = store;
  std::size_t last = n;
  while (last > 0 && (parts[last - 1] == "Cache_Data" || parts[last - 1] == "cache2" ||
                      parts[last - 1] == "Content.IE5" || parts[last - 1] == "Cache"))
    --last;
  if (last > 0) source.profile = parts[last - 1];
  return source;
}

std::unique_ptr<Container> openContainer(const std::string& folder) {
  if (!isDir(folder)) return nullptr;
  if (auto c = MsieContainer::open(folder)) return c;
  if (auto c = ChromiumSimpleContainer::open(folder)) return c;
  if (auto c = ChromiumSqlContainer::open(folder)) return c;
  if (auto c = ChromiumBlockfileContainer::open(folder)) return c;
  if (auto c = ChromiumCacheStorageContainer::open(folder)) return c;
  if (auto c = FirefoxCache2Container::open(folder)) return c;
  if (auto c = FirefoxDomCacheContainer::open(folder)) return c;
  if (auto c = WebKitNetworkCacheContainer::open(folder)) return c;
  return nullptr;
}

}  // namespace tessarine::browsercache
