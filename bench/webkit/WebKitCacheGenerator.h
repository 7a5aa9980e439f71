#pragma once

// Writes a synthetic WebKit network cache as WebKitGTK 2.46 and later do
// (format version 17, doc/formats/webkit.md), every record through the
// tests' record writer. Checked against the structure of tests/data/webkitgtk:
// - `WebKitCache/Version 17/` with an 8-byte `salt`, one partition folder
//   (WebKitGTK does not partition: SHA1(salt)), `Resource/<record>` named
//   by the salted key hash, and `Blobs/`.
// - Records: the writer, given the values a fixture record holds, writes
//   16 of its 26 Resource records byte for byte; the other ten differ only
//   in fields the reader checks but does not use (a cross-origin image's
//   tainting, varying request headers, a text encoding). Both checksums,
//   the salted header and body hashes and the names are right.
// - Bodies: one larger than a memory page (4096 bytes) goes apart, written
//   once as `Blobs/<body hash>` and hard-linked as `<record>-blob`, two
//   names of one file as the browser leaves them (the fixture, a copy, has
//   two files); a smaller one ends its record.
// - Header fields as the fixture's answers have them (Date, Content-Type,
//   Cache-Control, Last-Modified, Content-Length, Server); a gzip answer
//   keeps Content-Encoding and the compressed Content-Length (also in the
//   expected length) while its body is stored decoded, as libsoup hands
//   it over.

#include <cstdint>
#include <string>

namespace tessarine::bench {

class WebKitCacheGenerator {
 public:
  // Bodies are stored decoded, whatever the coding the answer names.
  static constexpr bool kKeepsDecodedBodies = true;
  struct Response {
    std::string url;
    std::string contentType;      // "" leaves the header out
    std::string contentEncoding;  // "" for identity
  };

  // Creates `folder` (the WebKitCache folder, with `Version 17` and its
  // salt drawn from `seed`) and `plainFolder` (plain copies of the bodies
  // asked for).
  WebKitCacheGenerator(std::string folder, std::string plainFolder, std::uint64_t seed);

  // Adds one record with `body` as stored, decoded. With `plainCopy` the
  // body is also written to a file of its own in the plain folder, and
  // that file's path is returned; otherwise the record's path. "" when
  // something cannot be written.
  std::string add(const Response& response, const std::string& body, bool plainCopy);

  std::string versionFolder() const { return version_; }
  int recordsWithBodyApart() const { return apart_; }
  int recordsWithBodyInline() const { return inline_; }

 private:
  std::string folder_, version_, plainFolder_, salt_;
  double clock_;
  int added_ = 0, apart_ = 0, inline_ = 0;
  bool failed_ = false;
};

}  // namespace tessarine::bench
