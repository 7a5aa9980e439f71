#include "browsercache/discovery/CacheHolder.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/discovery/FirefoxPrefs.h"
#include "browsercache/io/ProcessFileUse.h"

namespace tessarine::browsercache {
namespace {

// The lock files browsers keep in a user-data or profile folder: a
// symbolic link naming "host-pid" (Chromium) or "address:+pid" (Firefox).
constexpr const char* kLockNames[] = {"SingletonLock", "lock"};

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// `path` and its parents up to (not including) the root.
std::vector<std::string> withParents(std::string path) {
  std::vector<std::string> out;
  while (path.size() > 1) {
    out.push_back(path);
    path = parentOf(path);
  }
  return out;
}

std::string hostName() {
  char buf[256] = {};
  return ::gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string();
}

std::string programOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? std::string("another program") : name;
}

// The live owner of the lock `name` in `folder`, or 0.
pid_t lockOwner(const std::string& folder, const char* name) {
  char target[512];
  const ssize_t n = ::readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
  if (n <= 0) return 0;
  const std::string text(target, static_cast<std::size_t>(n));
  const std::size_t sep = text.find_last_of("-+:");
  if (sep == std::string::npos || sep + 1 >= text.size() || text.size() - sep > 10) return 0;
  pid_t pid = 0;
  for (std::size_t i = sep + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  if (pid <= 0 || pid == ::getpid()) return 0;
  // Chromium names its host: a lock from another machine's disk is stale.
  if (std::string(name) == "SingletonLock" && text[sep] == '-' && text.substr(0, sep) != hostName())
    return 0;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return 0;
  // A number reused by an unrelated process holds nothing of the folder.
  const std::string real = canonical(folder);
  return !real.empty() && ProcessFileUse::holdsFileUnder(pid, real) ? pid : 0;
}

// Folders that may hold the lock of the program owning the cache in
// `folder`: the folder's own parents, and those of the places a browser
// keeps its profile when its cache lies under a cache folder (~/.cache/X
// for ~/.config/X and ~/.X; a Flatpak's cache/X for its config/X and .X),
// and the profiles that keep their cache in `folder`.
std::vector<std::string> lockFolders(const std::string& folder, const UserPlaces& places) {
  std::vector<std::string> out = withParents(folder);
  auto mirror = [&](const std::string& root, const std::string& rest) {
    for (const std::string& p : withParents(root + rest))
      if (p.size() > root.size()) out.push_back(p);
  };
  for (const std::string& a : withParents(folder)) {
    const std::string name = a.substr(a.find_last_of('/') + 1);
    const bool isCacheHome = !places.cacheHome.empty() && a == places.cacheHome;
    if (name != ".cache" && name != "cache" && !isCacheHome) continue;
    const std::string rest = folder.substr(a.size());  // "/chromium/Default/..."
    if (rest.size() < 2) continue;
    const std::string parent = parentOf(a);
    mirror(parent + (name == "cache" ? "/config" : "/.config"), rest);
    mirror(parent + "/.", rest.substr(1));
    if (isCacheHome) {
      if (!places.configHome.empty()) mirror(places.configHome, rest);
      if (!places.home.empty()) mirror(places.home + "/.", rest.substr(1));
    }
  }
  // A Firefox or Thunderbird profile whose preferences keep its cache here:
  // its lock is in the profile, nowhere near the cache, and the browser
  // keeps no file of the cache open for long.
  for (const std::string& profile : mozillaProfiles(places))
    if (const auto moved = movedProfileCache(profile)) {
      const std::string cache = canonical(*moved);
      if (!cache.empty() && (folder == cache || folder.compare(0, cache.size() + 1, cache + "/") == 0))
        out.push_back(profile);
    }
  return out;
}

// A Chromium-family browser told to keep its cache or its profile apart
// from the usual places takes no lock there; it names the folder on its
// command line instead.
pid_t browserNaming(const std::string& canonicalFolder) {
  static constexpr std::string_view kFlags[] = {"--disk-cache-dir=", "--user-data-dir="};
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (!found) {
    const dirent* e = ::readdir(proc);
    if (!e) break;
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string arg;
    while (!found && std::getline(in, arg, '\0')) {
      for (const std::string_view flag : kFlags) {
        if (arg.compare(0, flag.size(), flag) != 0) continue;
        const std::string named = canonical(arg.substr(flag.size()));
        if (!named.empty() && (canonicalFolder == named || canonicalFolder.compare(0, named.size() + 1, named + "/") == 0))
          found = pid;
      }
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::string CacheHolder::reason() const {
  return "in use by " + program + " (process " + std::to_string(pid) + ")";
}

CacheHolder cacheHolder(const std::string& folder, const UserPlaces& places) {
  const std::string real = canonical(folder);
  if (real.empty()) return {};
  for (const std::string& f : lockFolders(real, places))
    for (const char* name : kLockNames)
      if (const pid_t pid = lockOwner(f, name)) return {pid, programOf(pid)};
  if (const pid_t pid = browserNaming(real)) return {pid, programOf(pid)};
  if (const pid_t pid = ProcessFileUse::processWithFileUnder(real)) return {pid, programOf(pid)};
  return {};
}

}  // namespace tessarine::browsercache
