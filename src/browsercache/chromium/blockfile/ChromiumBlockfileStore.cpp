/*
 * Reads cache bytes named by blockfile addresses, from the numbered block files or from separate
 * external files, and never writes. Each block file is opened on first use and its header checked
 * for magic, version, its own number and block size. That result, failure included, is remembered
 * in blockFiles_ until the store is destroyed. read copies bytes out, going through a cache of
 * fixed-size pieces when keeping_ is set. locate only reports a body's file, offset and length, so
 * a stream can read it itself.
 */
#include "browsercache/chromium/blockfile/ChromiumBlockfileStore.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/io/ByteReader.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileFormat.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_blockfile;

// Returns an open descriptor and the file's size only for a regular file; a symlink or special
// file yields -1 with nothing left open.
int openRegular(const std::string& path, std::uint64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                          O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Fills all of `out` starting at `offset`; a short file or a read error returns false, with `out`
// partly filled.
bool readAt(int fd, std::uint64_t offset, std::string* out) {
  std::size_t done = 0;
  while (done < out->size()) {
    const ssize_t got = ::pread(fd, out->data() + done, out->size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

ChromiumBlockfileStore::ChromiumBlockfileStore(std::string folder)
    : folder_(std::move(folder)) {}

ChromiumBlockfileStore::~ChromiumBlockfileStore() {
  for (auto& [number, file] : blockFiles_)
    if (file.fd >= 0) ::close(file.fd);
}

const ChromiumBlockfileStore::BlockFile* ChromiumBlockfileStore::blockFile(
    std::uint32_t number, std::uint32_t blockSize) {
  auto it = blockFiles_.find(number);
  if (it == blockFiles_.end()) {
    BlockFile f;
    const std::string path =
        folder_ + "/" + kBlockFilePrefix + std::to_string(number);
    f.fd = openRegular(path, &f.size);
    if (f.fd >= 0) {
      // Only the first 16 bytes, up to and including the block size field, are read, though the
      // file must be at least as long as the 8 KiB header.
      std::string head(kBlockSizeOffset + 4, '\0');
      const ByteReader r(head);
      const bool ok =
          f.size >= kBlockFileHeaderSize && readAt(f.fd, 0, &head) &&
          r.u32(kBlockMagicOffset) == kBlockFileMagic &&
          r.u32(kBlockVersionOffset) == kBlockFileVersion &&
          r.u16(kBlockThisFileOffset) == number;
      if (ok) {
        f.blockSize = *r.u32(kBlockSizeOffset);
      } else {
        ::close(f.fd);
        f.fd = -1;
      }
    }
    // Failures are cached too, with fd -1, so a missing or bad block file is not retried while
    // this store exists.
    it = blockFiles_.emplace(number, f).first;
  }
  // The file's block size must match the one the address implies; for example, a 256-byte address
  // into a 1 KiB file is refused.
  if (it->second.fd < 0 || it->second.blockSize != blockSize) return nullptr;
  return &it->second;
}

const ChromiumBlockfileStore::BlockFile* ChromiumBlockfileStore::find(
    const ChromiumBlockfileAddress& address, std::uint64_t length, std::uint64_t* offset) {
  if (address.isExternal()) return nullptr;
  // The length may not exceed what the address's blocks hold, and the whole range must lie inside
  // the file; testing `length > size - at` avoids overflow in at + length.
  if (address.fileNumber() > static_cast<std::uint32_t>(kMaxBlockFileNumber) ||
      length > address.capacity())
    return nullptr;
  const BlockFile* f = blockFile(address.fileNumber(), address.blockSize());
  if (!f) return nullptr;
  const std::uint64_t at = address.fileOffset();
  if (at > f->size || length > f->size - at) return nullptr;
  *offset = at;
  return f;
}

std::optional<std::string> ChromiumBlockfileStore::read(
    const ChromiumBlockfileAddress& address, std::uint64_t length) {
  // kMaxRead bounds the buffer before it is allocated.
  if (length > kMaxRead) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  if (address.isExternal()) {
    std::uint64_t size = 0;
    const int fd = openRegular(folder_ + "/" + address.fileName(), &size);
    if (fd < 0) return std::nullopt;
    // An external file is opened for each read and closed again; only its first `length` bytes are
    // read, and a shorter file fails.
    const bool ok = size >= length && readAt(fd, 0, &out);
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
  }
  std::uint64_t offset = 0;
  const BlockFile* file = find(address, length, &offset);
  if (!file) return std::nullopt;
  // When the piece cache cannot serve the read, a direct pread from the block file is used
  // instead.
  if (keeping_ && readKept(address.fileNumber(), *file, offset, &out)) return out;
  if (!readAt(file->fd, offset, &out)) return std::nullopt;
  return out;
}

bool ChromiumBlockfileStore::readKept(std::uint32_t number, const BlockFile& file,
                                      std::uint64_t offset, std::string* out) {
  for (std::size_t done = 0; done < out->size();) {
    const std::uint64_t at = offset + done;
    // Pieces are keyed by file number and piece index; with piece size P, offset 2.5P is in piece
    // 2 at 0.5P.
    const std::uint64_t index = at / kPieceSize;
    auto it = pieces_.find({number, index});
    if (it == pieces_.end()) {
      const std::uint64_t start = index * kPieceSize;
      // No new piece is loaded once adding it would exceed kPiecesKept bytes; this method only
      // ever adds to piecesHeld_.
      if (start >= file.size || piecesHeld_ + kPieceSize > kPiecesKept) return false;
      // A file's last piece is cut at the size recorded when the file was opened.
      std::string piece(static_cast<std::size_t>(std::min(kPieceSize, file.size - start)), '\0');
      if (!readAt(file.fd, start, &piece)) return false;
      piecesHeld_ += piece.size();
      it = pieces_.emplace(std::pair{number, index}, std::move(piece)).first;
    }
    const std::string& piece = it->second;
    const std::uint64_t inPiece = at - index * kPieceSize;
    // A file grown since it was opened: the rest is read afresh.
    if (inPiece >= piece.size()) return false;
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size() - inPiece, out->size() - done));
    // A read may span several pieces; the loop copies from each piece in turn until `out` is full.
    out->replace(done, take, piece, static_cast<std::size_t>(inPiece), take);
    done += take;
  }
  return true;
}

std::optional<ChromiumBlockfileStore::Span> ChromiumBlockfileStore::locate(
    const ChromiumBlockfileAddress& address, std::uint64_t length) {
  Span span;
  span.path = folder_ + "/" + address.fileName();
  span.length = length;
  if (address.isExternal()) {
    // Looked at, not opened: the body's own stream opens it once.
    struct stat st {};
    // lstat rather than stat, so a symlink at an external file's name is refused; only existence,
    // type and size are checked.
    if (::lstat(span.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) < length)
      return std::nullopt;
    return span;
  }
  const BlockFile* file = find(address, length, &span.offset);
  if (!file) return std::nullopt;
  // The descriptor stays owned by the store and is closed with it, so the span's fd is usable only
  // while the store lives.
  span.fd = file->fd;
  return span;
}

}  // namespace tessarine::browsercache
