/*
 * Tests firefoxPrefString(), which finds the value that the last pref call for a name sets in
 * prefs text, and movedProfileCache(), which reads a profile's prefs.js and user.js for
 * browser.cache.disk.parent_directory and joins that folder with cache2. A result of nullopt means
 * the pref is unset or cannot be used.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "browsercache/discovery/FirefoxPrefs.h"

using tessarine::browsercache::firefoxPrefString;
using tessarine::browsercache::movedProfileCache;

namespace {

constexpr const char* kName = "browser.cache.disk.parent_directory";

// QFile's WriteOnly mode truncates, so each call replaces the file's whole text.
void write(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

}  // namespace

// Each case pairs a text with the value expected for kName. The last call naming it decides, and a
// last call that is malformed or sets a non-string gives nullopt rather than an earlier value.
TEST(FirefoxPrefsTest, ReadsTheLastStringAPrefIsSetTo) {
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {"as Firefox writes it", "// Mozilla User Preferences\n\nuser_pref(\"browser.cache.disk.parent_directory\", \"/data/ff\");\n", "/data/ff"},
      {"user.js style, spaces, single quotes", "  pref( 'browser.cache.disk.parent_directory' ,'/a b/c' ) ;", "/a b/c"},
      {"sticky", "sticky_pref(\"browser.cache.disk.parent_directory\", \"/s\");", "/s"},
      {"escapes", R"(user_pref("browser.cache.disk.parent_directory", "/q\"x\\y\u00e9\x41");)", "/q\"x\\y\xC3\xA9" "A"},
      {"the last line wins", "user_pref(\"browser.cache.disk.parent_directory\", \"/one\");\r\nuser_pref(\"browser.cache.disk.parent_directory\", \"/two\");\r\n", "/two"},
      {"a later number unsets it", "user_pref(\"browser.cache.disk.parent_directory\", \"/one\");\nuser_pref(\"browser.cache.disk.parent_directory\", 5);", std::nullopt},
      {"another pref", "user_pref(\"browser.cache.disk.capacity\", \"/no\");", std::nullopt},
      {"a name that only begins alike", "user_pref(\"browser.cache.disk.parent_directory.x\", \"/no\");", std::nullopt},
      {"commented out", "// user_pref(\"browser.cache.disk.parent_directory\", \"/no\");", std::nullopt},
      {"not a call at the line's start", "x user_pref(\"browser.cache.disk.parent_directory\", \"/no\");", std::nullopt},
      {"unclosed string", "user_pref(\"browser.cache.disk.parent_directory\", \"/no);", std::nullopt},
      {"string over two lines", "user_pref(\"browser.cache.disk.parent_directory\", \"/no\n\");", std::nullopt},
      {"bad escape at the end", "user_pref(\"browser.cache.disk.parent_directory\", \"/no\\u12", std::nullopt},
      {"no closing parenthesis", "user_pref(\"browser.cache.disk.parent_directory\", \"/no\"", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  // c.what names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(firefoxPrefString(c.text, kName), c.value) << c.what;
}

TEST(FirefoxPrefsTest, AProfileMovesItsCacheByPrefsOrUserJs) {
  QTemporaryDir profile;
  const QString p = profile.path();
  // An empty profile has neither file, so the cache has not moved.
  EXPECT_EQ(movedProfileCache(p.toStdString()), std::nullopt);
  write(p + "/prefs.js", "user_pref(\"browser.cache.disk.parent_directory\", \"/data/ff/\");\n");
  // A trailing slash in the value is not doubled: /data/ff/ gives /data/ff/cache2.
  EXPECT_EQ(movedProfileCache(p.toStdString()), "/data/ff/cache2");
  // user.js is read after prefs.js at the browser's start, and wins.
  write(p + "/user.js", "user_pref(\"browser.cache.disk.parent_directory\", \"/elsewhere\");\n");
  EXPECT_EQ(movedProfileCache(p.toStdString()), "/elsewhere/cache2");
  write(p + "/user.js", "user_pref(\"browser.cache.disk.parent_directory\", \"relative/place\");\n");
  // A relative folder in user.js gives nullopt. The /data/ff/ from prefs.js does not come back,
  // because the value from user.js still wins.
  EXPECT_EQ(movedProfileCache(p.toStdString()), std::nullopt);
  write(p + "/user.js", "user_pref(\"browser.cache.disk.parent_directory\", \"/\");\n");
  // The root folder gives /cache2, not //cache2.
  EXPECT_EQ(movedProfileCache(p.toStdString()), "/cache2");
}
