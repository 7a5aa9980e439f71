// libFuzzer target: a Firefox profile's preference text, read for the
// folder its cache is moved to.
#include <cstdint>
#include <string_view>

#include "browsercache/discovery/FirefoxPrefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tessarine::browsercache::firefoxPrefString(text, "browser.cache.disk.parent_directory");
  // Escapes only ever shorten a string or widen one character to three bytes.
  if (value && value->size() > 3 * size) __builtin_trap();
  return 0;
}
