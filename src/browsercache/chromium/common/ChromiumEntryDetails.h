#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browsercache/body/BodyStream.h"
#include "browsercache/Container.h"
#include "browsercache/http/HttpHeaders.h"
#include "browsercache/http/LocalCopyNamer.h"

// What every Chromium backend derives alike from an entry's stored
// response: the listed times and headers, and the local copy's name.
namespace tessarine::browsercache::chromium_details {

// Fills `entry`'s headers, lastSync and lastAccess (the response time),
// lastModified (Last-Modified) and expire (response time + max-age) from
// the response's head and its response time in microseconds since 1601.
void describeResponse(const HttpHeaders& headers,
                      std::int64_t responseTimeMicros, ContainerEntry* entry);

// The cache folder `folder` names: itself when it holds an `index`, else
// its `Cache_Data` (a profile's `Cache` folder holds one); empty when that
// is not a folder either. Trailing slashes do not count.
std::string cacheFolderOf(const std::string& folder);

// A Chromium time (microseconds since 1601-01-01 UTC) as FILETIME; 0 when
// it is not a plausible time.
std::uint64_t filetimeOf(std::int64_t micros);

}  // namespace tessarine::browsercache::chromium_details
