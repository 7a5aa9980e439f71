// libFuzzer target: the input read as an origin's `index.txt` and as the
// metadata in stream 0 of a Cache Storage entry; the head the metadata
// makes is judged as the container judges it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browsercache/chromium/cachestorage/ChromiumCacheStorageRecords.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/http/StoredHead.h"

using namespace tessarine::browsercache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto index = ChromiumCacheStorageIndex::parse(input);
  for (const auto& cache : index.caches)
    if (cache.folder.empty() || cache.folder == "." || cache.folder == ".." ||
        cache.folder.find('/') != std::string::npos)
      __builtin_trap();  // a name that would lead out of the origin's folder

  if (const auto meta = ChromiumCacheStorageMetadata::parse(input)) {
    const HttpHeaders head = headFromParts(meta->status, meta->statusText, meta->headers);
    for (const auto& [name, value] : head.fields)
      if (name.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        __builtin_trap();  // a field forging another line
    StoredBody stored;
    stored.size = size;
    judgeResponse(headOfDecodedBody(head), stored);
    head.text();
  }
  return 0;
}
