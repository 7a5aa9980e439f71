#include "browsercache/firefox/cache2/FirefoxChunkCheckedStream.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "browsercache/firefox/cache2/FirefoxCache2Format.h"
#include "browsercache/firefox/cache2/JenkinsHash.h"

namespace tessarine::browsercache {

namespace ff = firefox_cache2;

Status FirefoxChunkCheckedStream::open(const std::string& path, std::uint64_t dataSize,
                                       std::uint64_t bodySize,
                                       std::vector<std::uint16_t> chunkHashes,
                                       std::unique_ptr<BodyStream>* body,
                                       const FileStamp* expected) {
  body->reset();
  const std::uint64_t chunks = (dataSize + ff::kChunkSize - 1) / ff::kChunkSize;
  if (bodySize > dataSize || chunkHashes.size() != chunks)
    return Status::damaged(path + ": the chunk hashes do not cover the body");
  // Only the chunks that hold body bytes are read.
  const std::uint64_t needed = std::min(
      dataSize, (bodySize + ff::kChunkSize - 1) / ff::kChunkSize * ff::kChunkSize);
  std::unique_ptr<BodyStream> raw;
  const Status opened =
      FileBodyStream::openRange(path, 0, static_cast<std::int64_t>(needed), &raw, expected);
  if (!opened.isOk()) return opened;
  body->reset(new FirefoxChunkCheckedStream(std::move(raw), path, dataSize, bodySize,
                                            std::move(chunkHashes)));
  return Status::ok();
}

FirefoxChunkCheckedStream::FirefoxChunkCheckedStream(
    std::unique_ptr<BodyStream> raw, std::string path,
    std::uint64_t dataSize, std::uint64_t bodySize,
    std::vector<std::uint16_t> chunkHashes)
    : raw_(std::move(raw)),
      path_(std::move(path)),
      dataSize_(dataSize),
      bodySize_(bodySize),
      hashes_(std::move(chunkHashes)) {}

bool FirefoxChunkCheckedStream::loadNextChunk() {
  const std::uint64_t start = std::uint64_t(nextChunk_) * ff::kChunkSize;
  const std::size_t len =
      static_cast<std::size_t>(std::min(ff::kChunkSize, dataSize_ - start));
  chunk_.resize(len);
  std::size_t got = 0;
  while (got < len) {
    const std::int64_t r = raw_->read(chunk_.data() + got, len - got);
    if (r < 0) {
      error_ = raw_->error();
      return false;
    }
    if (r == 0) {
      error_ = path_ + ": the entry file ends inside its body";
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  if ((jenkinsHash(chunk_) & 0xFFFFu) != hashes_[nextChunk_]) {
    error_ = path_ + ": chunk " + std::to_string(nextChunk_) +
             " of the body is damaged (checksum mismatch)";
    return false;
  }
  ++nextChunk_;
  chunkPos_ = 0;
  return true;
}

std::int64_t FirefoxChunkCheckedStream::read(char* buf, std::size_t n) {
  if (!error_.empty()) return -1;
  if (served_ >= bodySize_ || n == 0) return 0;
  if (chunkPos_ >= chunk_.size() && !loadNextChunk()) return -1;
  const std::size_t take = static_cast<std::size_t>(
      std::min<std::uint64_t>({n, chunk_.size() - chunkPos_, bodySize_ - served_}));
  std::copy_n(chunk_.data() + chunkPos_, take, buf);
  chunkPos_ += take;
  served_ += take;
  return static_cast<std::int64_t>(take);
}

BodyStream::CopyResult FirefoxChunkCheckedStream::copyTo(int out, std::span<char> buffer,
                                                        const std::function<void()>& between) {
  // Each checked chunk is written from where it was checked, not copied
  // out first.
  (void)buffer;
  CopyResult result;
  while (error_.empty() && served_ < bodySize_) {
    if (chunkPos_ >= chunk_.size() && !loadNextChunk()) break;
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk_.size() - chunkPos_, bodySize_ - served_));
    std::size_t done = 0;
    while (done < take) {
      const ssize_t w = ::write(out, chunk_.data() + chunkPos_ + done, take - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result.outputError = w < 0 ? errno : ENOSPC;
        return result;
      }
      done += static_cast<std::size_t>(w);
    }
    chunkPos_ += take;
    served_ += take;
    result.bytes += take;
    if (between) between();
  }
  if (!error_.empty()) result.source = Status::damaged(error_);
  return result;
}

}  // namespace tessarine::browsercache
