#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browsercache/body/BodyStream.h"
#include "browsercache/io/Status.h"

namespace tessarine::browsercache {

// Reads exactly `n` bytes at `offset` of a framed body into `buf`; false
// when they are not all there.
using FramedReadAt = std::function<bool(std::uint64_t offset, void* buf, std::size_t n)>;

// The decoded length that the Snappy framing of a body of `size` bytes
// declares, from its chunk headers and Snappy preambles alone (nothing is
// decompressed or checked); kDamaged when the framing is not sound: no
// stream identifier first, a reserved unskippable chunk, a chunk too long
// for its type, a chunk declaring more than 64 KiB, or a chunk running past
// the end. An empty file is an empty body.
Status snappyFramedLength(const FramedReadAt& readAt, std::uint64_t size,
                          std::uint64_t* length);

// The decoded bytes of a body Firefox stored with Snappy's framing format:
// the stream identifier, compressed and uncompressed chunks of at most
// 64 KiB decoded, padding and reserved skippable chunks skipped. Each data
// chunk is checked against its CRC-32C as Firefox writes it (masked, without
// the final inversion). Anything unsound, or a body that ends inside a
// chunk, makes read() fail.
class SnappyFramedBodyStream : public BodyStream {
 public:
  explicit SnappyFramedBodyStream(std::unique_ptr<BodyStream> framed);

  std::int64_t read(char* buf, std::size_t n) override;
  std::string error() const override { return error_; }

 private:
  // Decodes chunks until one yields bytes; false at the end or on failure.
  bool nextChunk();
  // Exactly `n` framed bytes into `buf`; *got tells how many came before
  // the end. False on a read error.
  bool readFramed(char* buf, std::size_t n, std::size_t* got);
  bool fail(std::string why);

  std::unique_ptr<BodyStream> framed_;
  std::vector<char> payload_;  // one chunk as stored
  std::vector<char> data_;     // its decoded bytes
  std::size_t dataSize_ = 0;
  std::size_t dataPos_ = 0;
  std::uint64_t framedPos_ = 0;   // for messages
  std::uint64_t decodedSize_ = 0;
  bool started_ = false;
  bool ended_ = false;
  std::string error_;
};

}  // namespace tessarine::browsercache
