#include "browsercache/discovery/CachePlaces.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "browsercache/discovery/ChromiumBrowsers.h"
#include "browsercache/discovery/FirefoxPrefs.h"

namespace fs = std::filesystem;

namespace tessarine::browsercache {
namespace {

// A folder holding more subfolders than this is looked at only this far:
// discovery runs at every start and must not wander through a huge tree.
constexpr std::size_t kMaxSubfolders = 4096;
// libraryfolders.vdf is a few hundred bytes; anything larger is not it.
constexpr std::uintmax_t kMaxVdfBytes = 1u << 20;

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The subfolders of `dir` (symlinks to folders included: Steam libraries
// and Flatpak's folders are often linked), sorted so discovery is stable.
std::vector<fs::path> subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end && out.size() < kMaxSubfolders;
       it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

fs::path orDefault(const std::string& set, const fs::path& fallback) {
  return set.empty() ? fallback : fs::path(set);
}

// A folder Chromium's disk cache backends keep their files in: the simple
// backend's `index` and `index-dir`, the blockfile backend's `index` and
// `data_0`, the SQL backend's first shard.
bool looksLikeChromiumCache(const fs::path& dir) {
  return (isFile(dir / "index") && (isDir(dir / "index-dir") || isFile(dir / "data_0"))) ||
         isFile(dir / "sqldb0");
}

// The Steam library folders `steamRoot` names in libraryfolders.vdf, each a
// `"path"  "<folder>"` pair; only absolute paths count.
std::vector<fs::path> steamLibraries(const fs::path& steamRoot) {
  std::vector<fs::path> out{steamRoot};
  const fs::path vdf = steamRoot / "steamapps" / "libraryfolders.vdf";
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(vdf, ec);
  if (ec || size > kMaxVdfBytes) return out;
  std::ifstream in(vdf, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The quoted strings of the line, with \\ and \" undone.
    std::vector<std::string> quoted;
    std::string current;
    bool inside = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (!inside) {
        if (c == '"') inside = true;
        continue;
      }
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        quoted.push_back(std::move(current));
        current.clear();
        inside = false;
      } else {
        current += c;
      }
    }
    if (quoted.size() == 2 && quoted[0] == "path" && fs::path(quoted[1]).is_absolute())
      out.emplace_back(quoted[1]);
  }
  return out;
}

// Where one installation keeps its folders: the user's own, or those of a
// Flatpak or Snap application, which mirror them.
struct Roots {
  fs::path cache;   // ~/.cache
  fs::path config;  // ~/.config
  fs::path home;    // where ~/.mozilla and ~/.thunderbird are
};

// The folders holding Firefox's and Thunderbird's profiles.
std::vector<fs::path> mozillaProfileFolders(const Roots& r) {
  return {r.home / ".mozilla" / "firefox", r.config / "mozilla" / "firefox", r.home / ".thunderbird"};
}

class Finder {
 public:
  const std::vector<std::string>& folders() const { return out_; }

  void add(const fs::path& p) {
    if (!isDir(p)) return;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (seen_.insert(s).second) out_.push_back(std::move(s));
  }

  // IE containers of each Wine prefix: every prefix's cookies first, as
  // WinINet lists them, then the caches.
  void addWinePrefixes(const std::vector<fs::path>& prefixes) {
    std::vector<fs::path> users;
    for (const fs::path& prefix : prefixes)
      for (const fs::path& user : subfolders(prefix / "drive_c" / "users")) users.push_back(user);
    for (const fs::path& user : users) {
      add(user / "AppData/Local/Microsoft/Windows/INetCookies");
      add(user / "Cookies");
    }
    for (const fs::path& user : users) {
      add(user / "AppData/Local/Microsoft/Windows/INetCache/Content.IE5");
      add(user / "Local Settings/Temporary Internet Files/Content.IE5");
    }
  }

  // The caches of a Chromium profile or of an Electron program's folder:
  // its HTTP cache, its service workers' caches and its partitions'.
  void addChromiumProfile(const fs::path& profile) {
    if (looksLikeChromiumCache(profile)) add(profile);
    addHttpCache(profile / "Cache");
    add(profile / "Service Worker" / "CacheStorage");
    for (const fs::path& bucket : subfolders(profile / "WebStorage")) add(bucket / "CacheStorage");
    for (const fs::path& partition : subfolders(profile / "Partitions")) {
      addHttpCache(partition / "Cache");
      add(partition / "Service Worker" / "CacheStorage");
    }
  }

  void addRoots(const Roots& r) {
    // The browsers known by name first, in the order of the table.
    for (const ChromiumBrowser& browser : kChromiumBrowsers)
      for (const fs::path& profile : subfolders(r.cache / browser.folder))
        add(profile / "Cache" / "Cache_Data");
    for (const char* mozilla : {"mozilla/firefox", "thunderbird"})
      for (const fs::path& profile : subfolders(r.cache / mozilla)) add(profile / "cache2");
    // A profile whose preferences keep its cache elsewhere.
    for (const fs::path& profiles : mozillaProfileFolders(r))
      for (const fs::path& profile : subfolders(profiles))
        if (const auto moved = movedProfileCache(profile.string())) add(*moved);
    for (const ChromiumBrowser& browser : kChromiumBrowsers)
      for (const fs::path& profile : subfolders(r.config / browser.folder))
        addChromiumProfile(profile);
    // Any other program built on Chromium (Electron programs, Qt WebEngine
    // browsers, browsers started with a user-data folder of their own):
    // its folder, or a profile one level down, holds the caches.
    for (const fs::path& top : {r.config, r.cache})
      for (const fs::path& program : subfolders(top)) {
        addChromiumProfile(program);
        for (const fs::path& profile : subfolders(program)) addChromiumProfile(profile);
      }
    // WebKit's network cache, for any program built on WebKitGTK.
    for (const fs::path& program : subfolders(r.cache)) {
      add(program / "WebKitCache");
      for (const fs::path& inner : subfolders(program)) add(inner / "WebKitCache");
    }
    // Firefox's and Thunderbird's service-worker caches, per profile.
    for (const fs::path& profiles : mozillaProfileFolders(r))
      for (const fs::path& profile : subfolders(profiles))
        if (isDir(profile / "storage" / "default")) add(profile / "storage");
  }

 private:
  // A profile's HTTP cache: `Cache/Cache_Data` of the simple backend, or
  // `Cache` itself of older programs' blockfile backend.
  void addHttpCache(const fs::path& cache) {
    if (isDir(cache / "Cache_Data"))
      add(cache / "Cache_Data");
    else if (looksLikeChromiumCache(cache))
      add(cache);
  }

  std::vector<std::string> out_;
  std::set<std::string> seen_;
};

// Steam's Proton prefixes, Lutris' and Bottles' prefixes of `home`.
std::vector<fs::path> gamePrefixes(const fs::path& home, const fs::path& data) {
  std::vector<fs::path> prefixes;
  for (const fs::path& steam :
       {data / "Steam", home / ".steam" / "steam", home / ".var/app/com.valvesoftware.Steam/data/Steam"})
    for (const fs::path& library : steamLibraries(steam))
      for (const fs::path& game : subfolders(library / "steamapps" / "compatdata"))
        prefixes.push_back(game / "pfx");
  for (const fs::path& game : subfolders(home / "Games"))
    if (isDir(game / "drive_c")) prefixes.push_back(game);
  for (const fs::path& bottles :
       {data / "bottles" / "bottles", home / ".var/app/com.usebottles.bottles/data/bottles/bottles"})
    for (const fs::path& bottle : subfolders(bottles)) prefixes.push_back(bottle);
  return prefixes;
}

// The user's own folders, then each Flatpak's and Snap's mirror of them.
std::vector<Roots> rootsOf(const UserPlaces& places) {
  if (places.home.empty()) return {};
  const fs::path home(places.home);
  std::vector<Roots> roots{Roots{orDefault(places.cacheHome, home / ".cache"),
                                 orDefault(places.configHome, home / ".config"), home}};
  for (const fs::path& app : subfolders(home / ".var" / "app"))
    roots.push_back(Roots{app / "cache", app / "config", app});
  for (const fs::path& snap : subfolders(home / "snap"))
    roots.push_back(Roots{snap / "common" / ".cache", snap / "common", snap / "common"});
  return roots;
}

void addUser(Finder& finder, const UserPlaces& places) {
  const fs::path home(places.home);
  const fs::path data = orDefault(places.dataHome, home / ".local" / "share");
  std::vector<fs::path> prefixes{orDefault(places.winePrefix, home / ".wine")};
  if (!places.home.empty())
    for (const fs::path& p : gamePrefixes(home, data)) prefixes.push_back(p);
  finder.addWinePrefixes(prefixes);
  for (const Roots& roots : rootsOf(places)) finder.addRoots(roots);
}

}  // namespace

std::vector<std::string> discoverCacheFolders(const UserPlaces& places) {
  Finder finder;
  if (places.home.empty() && places.winePrefix.empty()) return {};
  addUser(finder, places);
  return finder.folders();
}

std::vector<std::string> mozillaProfiles(const UserPlaces& places) {
  std::vector<std::string> out;
  for (const Roots& roots : rootsOf(places))
    for (const fs::path& profiles : mozillaProfileFolders(roots))
      for (const fs::path& profile : subfolders(profiles)) out.push_back(profile.string());
  return out;
}

std::vector<std::string> discoverCachesUnder(const std::string& folder) {
  Finder finder;
  const fs::path f(folder);
  if (!isDir(f)) return {};
  // The folder itself, then as a profile or a user-data folder.
  finder.add(f);
  finder.addChromiumProfile(f);
  finder.add(f / "cache2");
  if (isDir(f / "storage" / "default")) finder.add(f / "storage");
  finder.add(f / "WebKitCache");
  finder.addRoots(Roots{f, f, f});
  // The folder as a Wine prefix, or a home with its own.
  if (isDir(f / "drive_c")) finder.addWinePrefixes({f});
  addUser(finder, UserPlaces{folder, "", "", "", ""});
  return finder.folders();
}

}  // namespace tessarine::browsercache
