#pragma once

#include <cstdint>
#include <string>

namespace tessarine::bench {

// Stream 0 of a generated Chromium entry (doc/formats/chromium-common.md):
// the pickled response info the blockfile backend keeps at its own cache
// address and the SQL backend in `head`. Flags 0x80040003 with extra flags
// 6, as on every plain-HTTP entry of the fixtures, so the pickle carries
// the original response time, remote host and port, connection kind and a
// direct proxy chain after the header block.
struct ChromiumResponsePickle {
  std::string contentType;      // "" leaves the header out
  std::string contentEncoding;  // "" for identity
  std::uint64_t contentLength = 0;
  std::int64_t requestTime = 0;   // microseconds since 1601
  std::int64_t responseTime = 0;  // microseconds since 1601

  std::string bytes() const;
};

}  // namespace tessarine::bench
