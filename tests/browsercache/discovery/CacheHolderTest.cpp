/*
 * Tests cacheHolder(), which takes a cache folder and the user's places and returns the process
 * holding that folder, or a value that tests false when none does. The fixture builds a fake home
 * in a temporary folder with a Chromium and a Firefox profile, each with an index file in its
 * cache and a profile file beside it. HoldingProcess children keep a named file open and play the
 * running browser or a viewer. Tests then add lock links, command lines or prefs and check which
 * pid comes back, so each holder must be alive and tied to that very process.
 */
#include <gtest/gtest.h>

#include <string>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "browsercache/discovery/CacheHolder.h"
#include "support/HoldingProcess.h"

using namespace tessarine::browsercache;
namespace test = tessarine::test;

namespace {

using test::HoldingProcess;
using test::hostName;

// Creates the parent folders, then an empty file. An ASSERT inside a void helper only returns from
// the helper, so the calling test goes on after a failure here.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The lock is a symlink whose target text carries the host and pid. symlink() fails if the name
// already exists, so callers remove an old lock first.
void lock(const QString& folder, const char* name, const std::string& target) {
  QDir().mkpath(folder);
  ASSERT_EQ(::symlink(target.c_str(), QFile::encodeName(folder + '/' + name).constData()), 0);
}

class CacheHolderTest : public ::testing::Test {
 protected:
  // places.home points into the temporary folder, so every path cacheHolder() derives from it
  // stays inside the fake home.
  void SetUp() override {
    places.home = home.path().toStdString();
    chromiumCache = home.filePath(".cache/chromium/Default/Cache/Cache_Data");
    firefoxCache = home.filePath(".cache/mozilla/firefox/abcd.default-esr/cache2");
    touch(chromiumCache + "/index");
    touch(firefoxCache + "/index");
    // These profile files must exist before a HoldingProcess can hold them.
    touch(home.filePath(".config/chromium/Default/History"));
    touch(home.filePath(".mozilla/firefox/abcd.default-esr/.parentlock"));
  }
  QTemporaryDir home;
  UserPlaces places;
  QString chromiumCache, firefoxCache;
};

}  // namespace

TEST_F(CacheHolderTest, ABrowsersLockApartFromItsCacheHoldsItWhileTheBrowserRuns) {
  // Both children hold a file of their profile, not of the cache, which lies under .cache apart
  // from the profile.
  HoldingProcess chromium(home.filePath(".config/chromium/Default/History"));
  HoldingProcess firefox(home.filePath(".mozilla/firefox/abcd.default-esr/.parentlock"));
  // The Chromium lock names this host and the child's pid; the Firefox lock takes the address:+pid
  // form.
  lock(home.filePath(".config/chromium"), "SingletonLock", hostName() + "-" + std::to_string(chromium.pid()));
  lock(home.filePath(".mozilla/firefox/abcd.default-esr"), "lock", "127.0.1.1:+" + std::to_string(firefox.pid()));

  const CacheHolder c = cacheHolder(chromiumCache.toStdString(), places);
  EXPECT_EQ(c.pid, chromium.pid());
  // The reason names the process by its command, here sleep, which is what HoldingProcess runs.
  EXPECT_EQ(c.reason(), "in use by sleep (process " + std::to_string(chromium.pid()) + ")");
  EXPECT_EQ(cacheHolder(firefoxCache.toStdString(), places).pid, firefox.pid());
}

TEST_F(CacheHolderTest, StaleLocksHoldNothing) {
  touch(home.filePath("elsewhere"));
  HoldingProcess unrelated(home.filePath("elsewhere"));  // alive, but holds nothing of the profile
  HoldingProcess chromium(home.filePath(".config/chromium/Default/History"));
  // A child that exits at once and is reaped gives a pid that belongs to no running child of the
  // test.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // Each case gives both lock targets; an empty Firefox target writes no Firefox lock, so that
  // case checks Firefox with no lock at all.
  const struct {
    const char* what;
    std::string chromiumTarget, firefoxTarget;
  } cases[] = {
      {"another machine's lock", "othermachine-" + std::to_string(chromium.pid()), ""},
      {"a process that has gone", hostName() + "-" + std::to_string(gone),
       "127.0.1.1:+" + std::to_string(gone)},
      {"a number taken by an unrelated process", hostName() + "-" + std::to_string(unrelated.pid()),
       "127.0.1.1:+" + std::to_string(unrelated.pid())},
      {"no number", hostName() + "-x", "nonsense"},
  };
  for (const auto& c : cases) {
    // Both locks go before each case, because lock() asserts that symlink() succeeds and it would
    // fail on a name left by the previous case.
    QFile::remove(home.filePath(".config/chromium/SingletonLock"));
    QFile::remove(home.filePath(".mozilla/firefox/abcd.default-esr/lock"));
    lock(home.filePath(".config/chromium"), "SingletonLock", c.chromiumTarget);
    if (!c.firefoxTarget.empty())
      lock(home.filePath(".mozilla/firefox/abcd.default-esr"), "lock", c.firefoxTarget);
    EXPECT_FALSE(cacheHolder(chromiumCache.toStdString(), places)) << c.what;
    EXPECT_FALSE(cacheHolder(firefoxCache.toStdString(), places)) << c.what;
  }
}

TEST_F(CacheHolderTest, AProgramHoldingAFileOfTheCacheOpenHoldsIt) {
  // Nothing holds the cache before the viewer starts, so the later pid comes from the open index
  // file alone.
  EXPECT_FALSE(cacheHolder(chromiumCache.toStdString(), places));
  HoldingProcess viewer(chromiumCache + "/index");
  EXPECT_EQ(cacheHolder(chromiumCache.toStdString(), places).pid, viewer.pid());
  // Holding a file of one cache does not make a process hold the other cache.
  EXPECT_FALSE(cacheHolder(firefoxCache.toStdString(), places));
}

TEST_F(CacheHolderTest, ABrowserNamingTheCacheOnItsCommandLineHoldsIt) {
  const QString apart = home.filePath("elsewhere/cache");
  touch(apart + "/Default/Cache/Cache_Data/index");
  const std::string cache = (apart + "/Default/Cache/Cache_Data").toStdString();
  EXPECT_FALSE(cacheHolder(cache, places));
  // Each flag names apart, a folder above the cache, so the cache counts as named when it lies
  // under the named folder.
  for (const std::string flag : {"--disk-cache-dir=", "--user-data-dir="}) {
    const std::string arg = flag + apart.toStdString();
    // The child starts its own process group and runs sh with the flag as $1, so the flag shows in
    // the shell's arguments; the trailing ':' keeps sleep from being the shell's last command, so
    // the shell stays running.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);  // its sleep goes with it
      ::execlp("sh", "sh", "-c", "sleep 120; :", "sh", arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Polls every 10 ms for up to 300 tries, about 3 s, until the child has started and its
    // command line can be seen.
    for (int i = 0; i < 300 && !cacheHolder(cache, places); ++i) ::usleep(10000);
    // The pid reported is the shell's, the process whose arguments carry the flag.
    EXPECT_EQ(cacheHolder(cache, places).pid, pid) << flag;
    // A folder beside it, whose name only begins alike, is not named.
    touch(apart + "2/index");
    EXPECT_FALSE(cacheHolder((apart + "2").toStdString(), places)) << flag;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

TEST_F(CacheHolderTest, AFirefoxWhosePreferencesMoveItsCacheHoldsItThere) {
  // As Firefox ESR does with browser.cache.disk.parent_directory: the cache
  // lies far from the profile, and no file of it stays open.
  const QString profile = home.filePath(".mozilla/firefox/abcd.default-esr");
  const QString moved = home.filePath("big disk/ff");
  touch(moved + "/cache2/entries/0123");
  touch(profile + "/prefs.js");
  QFile prefs(profile + "/prefs.js");
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  // One user_pref line naming moved as the parent folder; the cache is then moved + "/cache2".
  prefs.write(("user_pref(\"browser.cache.disk.parent_directory\", \"" + moved + "\");\n").toUtf8());
  prefs.close();
  const std::string cache = (moved + "/cache2").toStdString();
  // With no running Firefox holding the profile, the moved cache has no holder.
  EXPECT_FALSE(cacheHolder(cache, places));

  HoldingProcess firefox(profile + "/.parentlock");
  lock(profile, "lock", "127.0.0.1:+" + std::to_string(firefox.pid()));
  // The lock and the held .parentlock make this child the holder, reached only through prefs.js.
  EXPECT_EQ(cacheHolder(cache, places).pid, firefox.pid());
  // A folder inside the moved cache has the same holder.
  EXPECT_EQ(cacheHolder(cache + "/entries", places).pid, firefox.pid());
  // The folder the cache was moved into holds other things: only the cache counts.
  touch(moved + "/other/file");
  EXPECT_FALSE(cacheHolder((moved + "/other").toStdString(), places));
}
