#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::browsercache::test {

// Writes WebKit network cache records, sound or damaged on purpose, for
// the tests and the benchmark's generated cache: the encoding, both
// checksums, the salted hashes and the names are computed here on their
// own, so a damage knob exercises the check it aims at and not a checksum.
struct WebKitRecordWriter {
  std::string salt;  // 8 bytes
  std::uint32_t version = 17;
  std::optional<std::string> partition = std::string();
  std::optional<std::string> type = std::string("Resource");
  std::optional<std::string> identifier;  // the URL
  std::optional<std::string> range;
  double storedAt = 1797134058.5;
  int status = 200;
  std::string statusText = "OK";
  std::vector<std::pair<std::string, std::string>> fields;
  std::string mimeType;
  // Content-Length as sent (compressed, for a coded answer); the body's
  // size when unset.
  std::optional<std::int64_t> expectedLength;
  std::string body;
  bool bodyInline = true;
  bool utf16 = false;  // every string in UTF-16 instead of Latin-1

  // Damage knobs: stored value minus the right one, or a digest spoilt.
  std::int64_t headerSizeDelta = 0;
  std::int64_t bodySizeDelta = 0;
  bool wrongHeaderHash = false;
  bool wrongBodyHash = false;
  bool wrongMetaChecksum = false;
  bool wrongHeaderChecksum = false;

  // 40 upper-case hex digits: the record's file name and its partition
  // folder's, by the formula of `version`; the body's Blobs/ name.
  std::string fileName() const;
  std::string partitionFolder() const;
  std::string blobName() const;
  // The whole record file.
  std::string bytes() const;
  // Writes the record (and, for a body apart, `<name>-blob` and
  // `Blobs/<hash>`, hard-linked when `linkBlobs`) into the version folder;
  // returns the record's path.
  std::string writeInto(const std::string& versionFolder, bool linkBlobs = false) const;
};

// SHA-1 of the bytes as 40 upper-case hex digits.
std::string sha1Hex(const std::string& bytes);
// Writes `bytes` to `path`, replacing it; the whole content of `path`.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace tessarine::browsercache::test
