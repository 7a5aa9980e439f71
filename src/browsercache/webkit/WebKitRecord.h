#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine::browsercache {

// A SHA-1 digest as a WebKit record stores it.
using WebKitDigest = std::array<unsigned char, 20>;

// The four strings of a record's key, as UTF-8; nullopt for a null string
// (which is not the empty string: names hash the two apart in version 16).
struct WebKitRecordKey {
  std::optional<std::string> partition;
  std::optional<std::string> type;        // "Resource", "SubResources"
  std::optional<std::string> identifier;  // the URL
  std::optional<std::string> range;       // the request's Range value
};

// What the header block of a Resource record says about the response
// (its first nine fields; what follows them differs between platforms).
struct WebKitResponse {
  std::string url;
  std::string mimeType;
  std::int64_t expectedLength = 0;  // Content-Length as sent, encoded
  std::string textEncoding;
  std::string statusText;
  std::string httpVersion;
  std::vector<std::pair<std::string, std::string>> fields;  // a null value is ""
  int status = 0;  // 0 when the stored code is not a status
};

// One record file of a WebKit network cache, parsed without trusting a
// byte: where its blocks lie, its key and hashes, and the response of a
// Resource record. Checks that need more than the file (the salt, the
// folder) are the caller's, with the helpers below.
struct WebKitRecord {
  std::uint32_t version = 0;
  WebKitRecordKey key;
  WebKitDigest nameHash{};       // the record's own file name
  WebKitDigest partitionHash{};  // its partition folder's name
  double storedAt = 0;           // seconds since 1970, UTC
  WebKitDigest headerHash{};     // SHA-1 of salt and header block
  std::uint64_t headerSize = 0;
  WebKitDigest bodyHash{};       // SHA-1 of salt and body; the Blobs/ name
  std::uint64_t bodySize = 0;
  bool bodyInline = false;

  std::uint64_t headerOffset = 0;  // where the header block starts
  std::uint64_t bodyOffset = 0;    // where an inline body starts
  std::uint64_t fileSize = 0;

  // Whether the meta block's checksum matches its values.
  bool metaChecksumMatches = false;
  // The response, for a record whose type is Resource.
  std::optional<WebKitResponse> response;
  // Whether the header block, read to its end, matches its checksum;
  // nullopt when the fields after the response could not be read (another
  // platform's encoding) or the record is no Resource.
  std::optional<bool> headerChecksumMatches;

  // Where the stored digests lie in the file and what the bytes before
  // them give, for tools that check or mend a record.
  struct Digests {
    std::uint64_t nameHashAt = 0;
    std::uint64_t partitionHashAt = 0;
    std::uint64_t headerHashAt = 0;
    std::uint64_t bodyHashAt = 0;
    std::uint64_t metaChecksumAt = 0;
    WebKitDigest metaChecksum{};
    std::optional<std::uint64_t> headerChecksumAt;  // with headerChecksumMatches
    WebKitDigest headerChecksum{};
  } digests;

  // Parses a whole record file. nullopt (with *why set when given) when a
  // value runs past the end, the header block does not fit, the file's
  // length disagrees with an inline body or a blob record, or a Resource
  // record's response cannot be read. A wrong checksum is not a parse
  // failure: it is reported in the fields above. Without
  // `readHeaderToEnd` the header block is read only up to the response's
  // status and its checksum is not taken: a reader with the salt checks
  // the block by its salted hash.
  static std::optional<WebKitRecord> parse(std::string_view file, std::string* why,
                                           bool readHeaderToEnd = true);

  // The first check the record fails, in words, or "" when it passes:
  // the meta checksum; the header block's salted hash (or, without a salt,
  // its own checksum); an inline body's salted hash. `file` is the bytes
  // parsed; `salt` is empty when the cache's salt is unknown.
  std::string fault(std::string_view file, std::string_view salt) const;

  // The header block and an inline body as bytes of `file`.
  std::string_view headerBlock(std::string_view file) const;
  std::string_view inlineBody(std::string_view file) const;
};

// SHA-1 of `salt` followed by `bytes`.
WebKitDigest webkitSaltedSha1(std::string_view salt, std::string_view bytes);

// The record file name of `key` in a cache of format `version`, and the
// partition folder name of `partition`.
WebKitDigest webkitNameHash(const WebKitRecordKey& key, std::string_view salt,
                            std::uint32_t version);
WebKitDigest webkitPartitionHash(const std::optional<std::string>& partition,
                                 std::string_view salt, std::uint32_t version);

// A digest as 40 upper-case hex digits, the form of every name in the cache.
std::string webkitHexName(const WebKitDigest& digest);

}  // namespace tessarine::browsercache
