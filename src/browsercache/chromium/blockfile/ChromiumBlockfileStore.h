#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "browsercache/chromium/blockfile/ChromiumBlockfileAddress.h"

namespace tessarine::browsercache {

// The block files (`data_N`) and external files (`f_XXXXXX`) of one
// blockfile cache folder, read through cache addresses. Files are opened
// read-only on first use and only their names built from address numbers
// are ever opened. A block file whose header is missing or wrong (bad
// magic or version, another file number or block size than the address
// implies) counts as absent: nothing in it can be read.
class ChromiumBlockfileStore {
 public:
  // Where a stream's bytes lie: `length` bytes at `offset` of `path`.
  struct Span {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The store's own descriptor of `path` for a block file (valid while
    // the store lives); -1 for an external file, opened by its path.
    int fd = -1;
  };

  // Reads never return more than this many bytes at once.
  static constexpr std::uint64_t kMaxRead = 64u << 20;

  explicit ChromiumBlockfileStore(std::string folder);
  ~ChromiumBlockfileStore();
  ChromiumBlockfileStore(const ChromiumBlockfileStore&) = delete;
  ChromiumBlockfileStore& operator=(const ChromiumBlockfileStore&) = delete;

  // The first `length` bytes stored at `address`; nullopt when they do not
  // fit the address's blocks, the file does not hold them all, or
  // `length` is over kMaxRead.
  std::optional<std::string> read(const ChromiumBlockfileAddress& address,
                                  std::uint64_t length);

  // Where the first `length` bytes at `address` are, after the same checks
  // as read() (but any length); nullopt when they cannot all be read.
  std::optional<Span> locate(const ChromiumBlockfileAddress& address,
                             std::uint64_t length);

  // While a scope of this lives, read() serves block files from large
  // pieces read once and kept (up to kPiecesKept bytes): a walk over the
  // whole table reads tens of thousands of small records, each a system
  // call of its own otherwise. A check of one entry, made outside such a
  // scope, always reads the files afresh.
  class KeepingPieces {
   public:
    explicit KeepingPieces(ChromiumBlockfileStore& store) : store_(store) { store_.keeping_ = true; }
    ~KeepingPieces() {
      store_.keeping_ = false;
      store_.pieces_.clear();
      store_.piecesHeld_ = 0;
    }
    KeepingPieces(const KeepingPieces&) = delete;
    KeepingPieces& operator=(const KeepingPieces&) = delete;

   private:
    ChromiumBlockfileStore& store_;
  };
  static constexpr std::uint64_t kPieceSize = 256u << 10;
  static constexpr std::uint64_t kPiecesKept = 64u << 20;

 private:
  struct BlockFile {
    int fd = -1;  // -1: absent or not a valid block file
    std::uint64_t size = 0;
    std::uint32_t blockSize = 0;  // as its header says
  };
  // Block file `number` if it is valid and holds blocks of `blockSize`.
  const BlockFile* blockFile(std::uint32_t number, std::uint32_t blockSize);
  // The block file holding `length` bytes at `address`, and where in it
  // they start (no read); nullptr when they are not all there.
  const BlockFile* find(const ChromiumBlockfileAddress& address, std::uint64_t length,
                        std::uint64_t* offset);

  // out->size() bytes at `offset` of block file `number` from the pieces
  // kept, reading those missing; false when they cannot be kept.
  bool readKept(std::uint32_t number, const BlockFile& file, std::uint64_t offset,
                std::string* out);

  std::string folder_;
  std::map<std::uint32_t, BlockFile> blockFiles_;
  bool keeping_ = false;
  // By block file number and piece index; a piece cut short by the file's
  // end holds what there was.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::string> pieces_;
  std::uint64_t piecesHeld_ = 0;
};

}  // namespace tessarine::browsercache
