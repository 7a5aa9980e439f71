#pragma once

#include <string>
#include <vector>

namespace tessarine::browsercache {

// Where one user's files live: the home folder and the folders the XDG base
// directories and Wine name. An empty field takes its default under home.
struct UserPlaces {
  std::string home;
  std::string winePrefix;  // $WINEPREFIX; default home/.wine
  std::string cacheHome;   // $XDG_CACHE_HOME; default home/.cache
  std::string configHome;  // $XDG_CONFIG_HOME; default home/.config
  std::string dataHome;    // $XDG_DATA_HOME; default home/.local/share
};

// The cache folders of the user at `places`, in the order WinINet would list
// them (cookie containers first): IE containers of every Wine prefix (the
// user's, Steam's Proton prefixes, Lutris and Bottles), then the caches of
// browsers and programs in the user's folders, in Flatpak's and in Snap's.
// Only folders that exist are returned, each once. The README's table of
// places lists them all.
std::vector<std::string> discoverCacheFolders(const UserPlaces& places);

// The Firefox and Thunderbird profile folders of the user at `places`, in
// the user's own folders, Flatpak's and Snap's.
std::vector<std::string> mozillaProfiles(const UserPlaces& places);

// The folders that may be caches under `folder`, as a user would point at
// one: the folder itself first (a cache folder), then what it holds as a
// home folder (copied off another disk), a Wine prefix, a browser's
// user-data folder or one of its profiles. Folders that exist, each once;
// whether each holds a cache this program reads is for openContainer to
// tell.
std::vector<std::string> discoverCachesUnder(const std::string& folder);

}  // namespace tessarine::browsercache
