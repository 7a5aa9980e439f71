#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::browsercache {

// The string that a Firefox profile's preference text (prefs.js, user.js)
// sets `name` to: the last line of the form `user_pref("name", "value");`
// (or `pref(`, `sticky_pref(`), quotes single or double, JavaScript
// escapes undone. nullopt when no line sets it to a string. The text is
// hostile: read once, front to back, nothing outside it.
std::optional<std::string> firefoxPrefString(std::string_view text, std::string_view name);

// The cache2 folder a Firefox or Thunderbird profile keeps apart from the
// usual places, when its preferences move it there
// (browser.cache.disk.parent_directory, from prefs.js, then user.js, which
// wins at the browser's start): "<that folder>/cache2". nullopt when the
// cache is not moved, or moved to a path that is not absolute.
std::optional<std::string> movedProfileCache(const std::string& profile);

}  // namespace tessarine::browsercache
