/*
 * Tests cache-folder discovery by building temporary homes laid out with browser, Electron, WebKit
 * and Wine cache folders next to look-alike folders. discoverCacheFolders must return exactly the
 * expected folders in the expected order. discoverCachesUnder must find the same folders when
 * pointed at a home or profile copied elsewhere, and cacheFolders must split the TESSARINE_CACHE
 * variable. placesOf fills UserPlaces with a home, an optional Wine prefix and an optional cache
 * home.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QDir>
#include <QTemporaryDir>

#include <QFile>

#include "browsercache/discovery/CachePlaces.h"
#include "platform/urlcache/UrlCacheConfig.h"

using tessarine::urlcache::cacheFolders;
using tessarine::browsercache::discoverCacheFolders;
using tessarine::browsercache::discoverCachesUnder;
using tessarine::browsercache::UserPlaces;

namespace {

// Keeps the input order, so the result can be compared with EXPECT_EQ, which also checks order.
std::vector<std::string> made(const QString& home, const QStringList& relative) {
  std::vector<std::string> out;
  for (const QString& r : relative) out.push_back((home + "/" + r).toStdString());
  return out;
}

// An omitted prefix or cache home becomes an empty string.
UserPlaces placesOf(const QString& home, const QString& winePrefix = {},
                    const QString& cacheHome = {}) {
  UserPlaces places;
  places.home = home.toStdString();
  places.winePrefix = winePrefix.toStdString();
  places.cacheHome = cacheHome.toStdString();
  return places;
}

}  // namespace

TEST(CacheDiscoveryTest, FindsEachBrowserWhereItKeepsItsCache) {
  QTemporaryDir home;
  const QStringList caches = {
      ".wine/drive_c/users/old/Cookies",
      ".wine/drive_c/users/tester/AppData/Local/Microsoft/Windows/INetCookies",
      ".wine/drive_c/users/old/Local Settings/Temporary Internet Files/Content.IE5",
      ".wine/drive_c/users/tester/AppData/Local/Microsoft/Windows/INetCache/Content.IE5",
      ".cache/chromium/Default/Cache/Cache_Data",
      ".cache/chromium/Profile 1/Cache/Cache_Data",
      ".cache/google-chrome/Default/Cache/Cache_Data",
      ".cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data",
      ".cache/microsoft-edge/Default/Cache/Cache_Data",
      ".cache/vivaldi/Default/Cache/Cache_Data",
      ".cache/opera/Default/Cache/Cache_Data",
      ".cache/mozilla/firefox/abc.default-release/cache2",
      ".var/app/org.chromium.Chromium/cache/chromium/Default/Cache/Cache_Data",
      ".var/app/org.mozilla.firefox/cache/mozilla/firefox/x.default/cache2",
      "snap/chromium/common/.cache/chromium/Default/Cache/Cache_Data",
      "snap/firefox/common/.cache/mozilla/firefox/y.default/cache2",
  };
  // The decoys below sit beside real caches and must not show up in the result.
  for (const QString& c : caches) ASSERT_TRUE(QDir().mkpath(home.path() + "/" + c));
  // Look-alikes that hold no HTTP cache.
  for (const char* decoy : {".cache/chromium/Default/Code Cache/js", ".cache/mozilla/firefox/z.default",
                            ".wine/drive_c/users/Public/Documents"})
    ASSERT_TRUE(QDir().mkpath(home.path() + "/" + decoy));

  // The whole vector must match, so the discovery order is the order of the caches list.
  EXPECT_EQ(discoverCacheFolders(placesOf(home.path())), made(home.path(), caches));
}

TEST(CacheDiscoveryTest, FindsAProfilesCacheWherePreferencesMoveIt) {
  QTemporaryDir home, disk;
  const QString profile = home.path() + "/.mozilla/firefox/m.default-esr";
  ASSERT_TRUE(QDir().mkpath(profile));
  ASSERT_TRUE(QDir().mkpath(disk.path() + "/ff/cache2"));
  QFile prefs(profile + "/prefs.js");
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  // The preference moves the profile's cache parent to a folder outside the home, where cache2 was
  // made.
  prefs.write(("user_pref(\"browser.cache.disk.parent_directory\", \"" + disk.path() + "/ff\");\n").toUtf8());
  prefs.close();
  const std::vector<std::string> found = discoverCacheFolders(placesOf(home.path()));
  EXPECT_NE(std::find(found.begin(), found.end(), (disk.path() + "/ff/cache2").toStdString()), found.end());
  // A profile copied off another disk, looked at as a folder, names its cache too.
  const std::vector<std::string> under = discoverCachesUnder(home.path().toStdString());
  EXPECT_NE(std::find(under.begin(), under.end(), (disk.path() + "/ff/cache2").toStdString()), under.end());
}

TEST(CacheDiscoveryTest, WinePrefixAndEnvironmentChooseTheFolders) {
  QTemporaryDir home, prefix;
  ASSERT_TRUE(QDir().mkpath(prefix.path() + "/drive_c/users/u/Cookies"));
  ASSERT_TRUE(QDir().mkpath(home.path() + "/.wine/drive_c/users/ignored/Cookies"));
  EXPECT_EQ(discoverCacheFolders(placesOf(home.path(), prefix.path())),
            std::vector<std::string>{(prefix.path() + "/drive_c/users/u/Cookies").toStdString()});
  // A home that does not exist yields no folders rather than an error.
  EXPECT_TRUE(discoverCacheFolders(placesOf("/nonexistent/home")).empty());

  ::setenv("TESSARINE_CACHE", "/a/cache::/b/cache", 1);
  // The value is split on "::" into two folders.
  EXPECT_EQ(cacheFolders(), (std::vector<std::string>{"/a/cache", "/b/cache"}));
  ::unsetenv("TESSARINE_CACHE");
}

// Every place a Linux user's programs keep caches: the XDG folders moved
// elsewhere, profiles of several browsers, Electron programs and their
// partitions, service-worker caches, WebKit, Flatpak and Snap, Wine
// prefixes of Steam, Lutris and Bottles.
TEST(CacheDiscoveryTest, FindsEveryPlaceOfAHome) {
  QTemporaryDir home, xdgCache, steamLibrary;
  const QString h = home.path(), x = xdgCache.path(), lib = steamLibrary.path();
  const struct {
    QString path;
    // Marks an entry that is written as a file instead of made as a folder.
    bool file = false;
  } laid[] = {
      {h + "/.wine/drive_c/users/tester/AppData/Local/Microsoft/Windows/INetCache/Content.IE5"},
      {h + "/.local/share/Steam/steamapps/compatdata/400/pfx/drive_c/users/steamuser/AppData/Local/Microsoft/Windows/INetCookies"},
      {h + "/.local/share/Steam/steamapps/libraryfolders.vdf", true},
      {lib + "/steamapps/compatdata/70/pfx/drive_c/users/steamuser/AppData/Local/Microsoft/Windows/INetCache/Content.IE5"},
      {h + "/Games/some-game/drive_c/users/me/Cookies"},
      {h + "/.local/share/bottles/bottles/office/drive_c/users/me/AppData/Local/Microsoft/Windows/INetCache/Content.IE5"},
      {x + "/chromium/Default/Cache/Cache_Data"},
      {x + "/chromium/Profile 2/Cache/Cache_Data"},
      {x + "/mozilla/firefox/p1.default/cache2"},
      {x + "/thunderbird/t1.default/cache2"},
      {x + "/epiphany/WebKitCache"},
      {x + "/webkitgtk-4.1/MiniBrowser/WebKitCache"},
      {h + "/.config/google-chrome/Default/Service Worker/CacheStorage"},
      {h + "/.config/google-chrome/Profile 1/WebStorage/3/CacheStorage"},
      {h + "/.config/chromium-custom/Default/Cache/Cache_Data"},
      {h + "/.config/Slack/Cache/Cache_Data"},
      {h + "/.config/Slack/Partitions/work/Cache/Cache_Data"},
      {h + "/.config/Slack/Service Worker/CacheStorage"},
      {h + "/.mozilla/firefox/p1.default/storage/default/http+++a.example/cache"},
      {h + "/.config/mozilla/firefox/p2.default/storage/default/http+++b.example/cache"},
      {h + "/.thunderbird/t1.default/storage/default"},
      {h + "/.var/app/org.gnome.Epiphany/cache/epiphany/WebKitCache"},
      {h + "/.var/app/org.mozilla.firefox/.mozilla/firefox/f.default/storage/default"},
      {h + "/snap/chromium/common/chromium/Default/Cache/Cache_Data"},
      // Look-alikes that hold no cache.
      {h + "/.cache/chromium/Default/Code Cache/js"},
      {h + "/.config/Slack/Partitions/work/blob_storage"},
      {h + "/.mozilla/firefox/p3.default/storage/permanent"},
  };
  for (const auto& l : laid) {
    if (!l.file) {
      ASSERT_TRUE(QDir().mkpath(l.path));
      continue;
    }
    QFile vdf(l.path);
    ASSERT_TRUE(vdf.open(QIODevice::WriteOnly));
    // The Steam library file points one library at lib, which must be searched for prefixes. Its
    // second entry has a relative path, and nothing from it is expected.
    vdf.write("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + lib.toUtf8() +
              "\"\n\t\t\"label\"\t\t\"\"\n\t}\n\t\"1\" { \"path\" \"relative/ignored\" }\n}\n");
  }
  // The cache home is x, so the XDG cache folders are looked for there and not under h/.cache.
  const std::vector<std::string> found =
      discoverCacheFolders(placesOf(h, "", x));
  // Expected in discovery order. Firefox and Thunderbird storage/default folders are reported as
  // their storage parent, and storage/permanent is not reported.
  std::vector<std::string> want;
  for (const QString& place : QStringList{
      h + "/.local/share/Steam/steamapps/compatdata/400/pfx/drive_c/users/steamuser/AppData/Local/Microsoft/Windows/INetCookies",
      h + "/Games/some-game/drive_c/users/me/Cookies",
      h + "/.wine/drive_c/users/tester/AppData/Local/Microsoft/Windows/INetCache/Content.IE5",
      lib + "/steamapps/compatdata/70/pfx/drive_c/users/steamuser/AppData/Local/Microsoft/Windows/INetCache/Content.IE5",
      h + "/.local/share/bottles/bottles/office/drive_c/users/me/AppData/Local/Microsoft/Windows/INetCache/Content.IE5",
      x + "/chromium/Default/Cache/Cache_Data",
      x + "/chromium/Profile 2/Cache/Cache_Data",
      x + "/mozilla/firefox/p1.default/cache2",
      x + "/thunderbird/t1.default/cache2",
      h + "/.config/google-chrome/Default/Service Worker/CacheStorage",
      h + "/.config/google-chrome/Profile 1/WebStorage/3/CacheStorage",
      h + "/.config/Slack/Cache/Cache_Data",
      h + "/.config/Slack/Service Worker/CacheStorage",
      h + "/.config/Slack/Partitions/work/Cache/Cache_Data",
      h + "/.config/chromium-custom/Default/Cache/Cache_Data",
      x + "/epiphany/WebKitCache",
      x + "/webkitgtk-4.1/MiniBrowser/WebKitCache",
      h + "/.mozilla/firefox/p1.default/storage",
      h + "/.config/mozilla/firefox/p2.default/storage",
      h + "/.thunderbird/t1.default/storage",
      h + "/.var/app/org.gnome.Epiphany/cache/epiphany/WebKitCache",
      h + "/.var/app/org.mozilla.firefox/.mozilla/firefox/f.default/storage",
      h + "/snap/chromium/common/chromium/Default/Cache/Cache_Data",
  })
    want.push_back(place.toStdString());
  EXPECT_EQ(found, want);

  // A home copied off another disk is searched the same way when chosen.
  const std::vector<std::string> under = discoverCachesUnder(h.toStdString());
  for (const QString& place : {h + "/.config/Slack/Cache/Cache_Data",
                                   h + "/.mozilla/firefox/p1.default/storage"})
    EXPECT_NE(std::find(under.begin(), under.end(), place.toStdString()), under.end()) << place.toStdString();
  // So is a profile.
  const std::vector<std::string> profile = discoverCachesUnder((h + "/.config/Slack").toStdString());
  EXPECT_NE(std::find(profile.begin(), profile.end(),
                      (h + "/.config/Slack/Partitions/work/Cache/Cache_Data").toStdString()),
            profile.end());
}
