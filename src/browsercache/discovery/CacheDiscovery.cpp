#include "browsercache/discovery/CacheDiscovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "browsercache/chromium/blockfile/ChromiumBlockfileContainer.h"
#include "browsercache/chromium/cachestorage/ChromiumCacheStorageContainer.h"
#include "browsercache/chromium/simple/ChromiumSimpleContainer.h"
#include "browsercache/chromium/sql/ChromiumSqlContainer.h"
#include "browsercache/firefox/cache2/FirefoxCache2Container.h"
#include "browsercache/msie/MsieContainer.h"
#include "browsercache/webkit/WebKitNetworkCacheContainer.h"

namespace fs = std::filesystem;

namespace tessarine::browsercache {
namespace {

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The subfolders of `dir`, sorted so discovery is stable; none on error.
std::vector<fs::path> subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void addIfDir(std::vector<std::string>& out, const fs::path& p) {
  if (isDir(p)) out.push_back(p.string());
}

// The Chromium-family folders under a ~/.cache-like folder, and the names
// their users know them by.
const struct {
  const char* folder;
  const char* name;
} kChromiumBrowsers[] = {
    {"chromium", "Chromium"},
    {"google-chrome", "Google Chrome"},
    {"google-chrome-beta", "Google Chrome Beta"},
    {"google-chrome-unstable", "Google Chrome Unstable"},
    {"BraveSoftware/Brave-Browser", "Brave"},
    {"microsoft-edge", "Microsoft Edge"},
    {"microsoft-edge-beta", "Microsoft Edge Beta"},
    {"microsoft-edge-dev", "Microsoft Edge Dev"},
    {"vivaldi", "Vivaldi"},
    {"opera", "Opera"}};

void addBrowserCaches(std::vector<std::string>& out, const fs::path& cacheHome) {
  for (const auto& browser : kChromiumBrowsers)
    for (const fs::path& profile : subfolders(cacheHome / browser.folder))
      addIfDir(out, profile / "Cache" / "Cache_Data");
  for (const fs::path& profile : subfolders(cacheHome / "mozilla" / "firefox"))
    addIfDir(out, profile / "cache2");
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

CacheSource describeCacheFolder(const std::string& folder, const std::string& store) {
  CacheSource source;
  source.store = store;
  source.folder = folder;
  const std::vector<std::string> parts = partsOf(folder);
  const std::size_t n = parts.size();
  // Wine: .../drive_c/users/USER/...
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (parts[i] == "drive_c" && parts[i + 1] == "users") {
      source.application = "Internet Explorer";
      source.profile = "Wine user " + parts[i + 2];
      return source;
    }
  }
  // Firefox: .../mozilla/firefox/PROFILE/cache2
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (parts[i] == "mozilla" && parts[i + 1] == "firefox") {
      source.application = "Firefox";
      source.profile = parts[i + 2];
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
  // Chromium family: .../BROWSER/PROFILE/Cache[/Cache_Data]
  std::size_t cache = n;
  for (std::size_t i = n; i-- > 0;)
    if (parts[i] == "Cache") {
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
  if (auto c = WebKitNetworkCacheContainer::open(folder)) return c;
  return nullptr;
}

std::vector<std::string> discoverCacheFolders(const std::string& home,
                                              const std::string& winePrefix) {
  std::vector<std::string> out;
  if (home.empty() && winePrefix.empty()) return out;
  const fs::path homePath(home);

  // IE containers of every Wine user: cookies first, as WinINet lists them.
  const fs::path prefix = winePrefix.empty() ? homePath / ".wine" : fs::path(winePrefix);
  const std::vector<fs::path> users = subfolders(prefix / "drive_c" / "users");
  for (const fs::path& user : users) {
    addIfDir(out, user / "AppData/Local/Microsoft/Windows/INetCookies");
    addIfDir(out, user / "Cookies");
  }
  for (const fs::path& user : users) {
    addIfDir(out, user / "AppData/Local/Microsoft/Windows/INetCache/Content.IE5");
    addIfDir(out, user / "Local Settings/Temporary Internet Files/Content.IE5");
  }
  if (home.empty()) return out;

  addBrowserCaches(out, homePath / ".cache");
  for (const fs::path& app : subfolders(homePath / ".var" / "app"))
    addBrowserCaches(out, app / "cache");
  for (const fs::path& snap : subfolders(homePath / "snap"))
    addBrowserCaches(out, snap / "common" / ".cache");
  return out;
}

}  // namespace tessarine::browsercache
