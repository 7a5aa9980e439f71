#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browsercache/body/BodyStream.h"
#include "browsercache/http/KeptTypes.h"
#include "browsercache/http/NameCounts.h"

namespace tessarine::browsercache {

// A local copy's file name and the suffix it ends in (lpszFileExtension's
// sense: without the dot; empty when the name has none).
struct LocalName {
  std::string name;
  std::string suffix;
};

// The one place the cache's counter is written: "logo" 2 "gif" ->
// "logo[2].gif"; no dot when `suffix` is empty.
std::string countedName(std::string_view base, unsigned long long n, std::string_view suffix);

// Names the local copies of entries whose bodies live inside a browser's
// own files, the way IE names its copies: "logo[1].gif", "logo[2].gif"...
// One namer serves one enumeration, so names are unique within it.
class LocalCopyNamer {
 public:
  // The name for the entry of `url`: the last path segment (percent-decoded
  // as UTF-8, query and fragment dropped, "index" when empty), made safe for
  // a file name and cut to a safe length, the counter "[N]" before the
  // extension. The extension is the URL's own when it is one of the
  // suffixes of `contentType`, else the preferred suffix of `contentType`,
  // else what `sniff` (the first bytes of the decoded body, may be empty)
  // shows; no extension when none of them tells.
  std::string name(std::string_view url, std::string_view contentType,
                   std::string_view sniff);

  // The naming step of every store: the name for the entry of `url`, with
  // the first bytes of its decoded body (read through `openBody`) shown to
  // the sniffer only when `contentType` names no extension. `sniffed` keeps
  // what the sniffer said, so an entry remembered with it is never read
  // again for its name: given with a value, it is used instead of reading.
  // An empty name when the body cannot be read or the name would not be one
  // plain file name.
  LocalName nameFor(std::string_view url, std::string_view contentType,
                    const std::function<std::unique_ptr<BodyStream>()>& openBody,
                    std::optional<std::string>* sniffed);

  // The same for an entry a store remembers with `types`, which keep what
  // the sniffer said.
  LocalName nameFor(std::string_view url, KeptTypes* types,
                    const std::function<std::unique_ptr<BodyStream>()>& openBody);

  // Makes room for naming `entries` entries.
  void reserve(std::size_t entries) { used_.reserve(entries); }

  // The media type the sniffer sees in a body's first bytes; "" when they
  // tell nothing.
  static std::string sniffType(std::string_view firstBytes);

  // How many first bytes of a body the sniffer is shown.
  static constexpr std::size_t kSniffBytes = 512;

  // Whether `contentType` alone gives no extension (absent, the generic
  // application/octet-stream, unknown, or a type without a suffix), so the
  // name wants the first bytes of the body.
  bool needsSniff(std::string_view contentType);

 private:
  // The extension the media type gives a URL extension, as name() picks it
  // without sniffing; looked up once per pair, since MIME look-ups cost
  // more than the rest of a name.
  const std::string& typeExtension(const std::string& media,
                                   const std::string& urlExt);
  // name() with the sniffer's media type in place of the bytes.
  LocalName compose(std::string_view url, std::string_view contentType,
                    const std::string& sniffedType);

  NameCounts used_;  // by a seeded hash of "base.ext" in lower case
  std::unordered_map<std::string, std::string> typeExtensions_;  // media "\n" urlExt -> ext
};

}  // namespace tessarine::browsercache
