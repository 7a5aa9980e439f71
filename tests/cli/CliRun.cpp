#include "cli/CliRun.h"

#include <vector>

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace tessarine::test {
namespace {

// A folder of tests/data copied as its own name, and the cache to read
// under the copy.
struct FixtureCache {
  QString copy;
  QString cache;
};

struct FixtureStore {
  QString store;
  std::vector<FixtureCache> caches;
};

const std::vector<FixtureStore>& fixtures() {
  static const std::vector<FixtureStore> all = {
      {"msie", {{"msie/main/INetCookies", "INetCookies"}, {"msie/main/INetCache", "INetCache/Content.IE5"}}},
      {"chromium-simple", {{"chromium-simple/cache", "cache"}}},
      {"chromium-blockfile", {{"chromium-blockfile/cache", "cache"}}},
      {"chromium-sql", {{"chromium-sql/cache", "cache"}}},
      {"firefox-cache2", {{"firefox-cache2/cache2", "cache2"}}},
      {"webkit", {{"webkitgtk/WebKitCache", "WebKitCache"}}},
      {"chromium-cachestorage", {{"chromium-cachestorage/Service Worker/CacheStorage", "CacheStorage"}}},
      {"firefox-domcache", {{"firefox-domcache/storage", "storage"}}},
  };
  return all;
}

}  // namespace

ToolResult runTool(const QStringList& args, const QByteArray& input, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(TESSARINE_CACHE_TOOL), args);
  p.write(input);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
  return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

QStringList fixtureStores() {
  QStringList stores;
  for (const FixtureStore& f : fixtures()) stores << f.store;
  return stores;
}

QStringList copyFixture(const QString& store, const QString& folder) {
  QStringList args;
  for (const FixtureStore& f : fixtures()) {
    if (f.store != store) continue;
    for (const FixtureCache& c : f.caches) {
      const QString to = folder + '/' + c.copy.section('/', -1);
      if (!copyTree(QStringLiteral(TESSARINE_TEST_DATA "/") + c.copy, to)) return {};
      args << "--cache" << folder + '/' + c.cache;
    }
  }
  return args;
}

}  // namespace tessarine::test
