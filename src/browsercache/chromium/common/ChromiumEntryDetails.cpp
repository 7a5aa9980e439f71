#include "browsercache/chromium/common/ChromiumEntryDetails.h"

#include <limits>

#include <sys/stat.h>

#include "browsercache/chromium/common/ChromiumCommonFormat.h"
#include "browsercache/chromium/simple/ChromiumSimpleFormat.h"
#include "browsercache/io/FileTime.h"

namespace tessarine::browsercache::chromium_details {
namespace {

using chromium_common::kFiletimeUnitsPerMicrosecond;

// The max-age of a Cache-Control value in seconds, -1 when absent.
std::int64_t maxAgeOf(std::string_view cacheControl) {
  const std::size_t at = cacheControl.find("max-age=");
  if (at == std::string_view::npos) return -1;
  std::int64_t v = 0;
  std::size_t i = at + 8, digits = 0;
  for (; i < cacheControl.size() && cacheControl[i] >= '0' &&
         cacheControl[i] <= '9' && digits < 12;
       ++i, ++digits)
    v = v * 10 + (cacheControl[i] - '0');
  return digits ? v : -1;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::uint64_t filetimeOf(std::int64_t micros) {
  if (micros <= 0 ||
      micros > std::numeric_limits<std::int64_t>::max() /
                   kFiletimeUnitsPerMicrosecond)
    return 0;
  return static_cast<std::uint64_t>(micros * kFiletimeUnitsPerMicrosecond);
}

std::string cacheFolderOf(const std::string& folder) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || !isDirectory(dir)) return {};
  struct stat st {};
  // Every backend keeps a file of this name in its folder.
  if (::lstat((dir + "/" + chromium_simple::kIndexFileName).c_str(), &st) == 0) return dir;
  const std::string data = dir + "/" + chromium_simple::kCacheDataFolder;
  return isDirectory(data) ? data : std::string();
}

void describeResponse(const HttpHeaders& headers,
                      std::int64_t responseTimeMicros, ContainerEntry* e) {
  e->headers = headers.text();
  e->lastSync = filetimeOf(responseTimeMicros);
  e->lastAccess = e->lastSync;
  e->lastModified = fileTimeOfHttpDate(headers.value("Last-Modified"));
  const std::int64_t maxAge = maxAgeOf(headers.value("Cache-Control"));
  if (maxAge >= 0 && e->lastSync)
    e->expire =
        e->lastSync + static_cast<std::uint64_t>(maxAge) * kFileTimeTicksPerSecond;
}

}  // namespace tessarine::browsercache::chromium_details
