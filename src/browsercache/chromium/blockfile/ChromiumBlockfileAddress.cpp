/*
 * Turns a raw 32-bit blockfile address into its file type, file number and block run. It rejects a
 * value whose initialized bit is clear or whose type is past kLastBlockType. For block types it
 * also rejects one with bits 26-27 set. The size, offset and name methods are computed from these
 * decoded fields alone.
 */
#include "browsercache/chromium/blockfile/ChromiumBlockfileAddress.h"

#include <cstdio>

#include "browsercache/chromium/blockfile/ChromiumBlockfileFormat.h"

namespace tessarine::browsercache {

using namespace chromium_blockfile;

std::optional<ChromiumBlockfileAddress> ChromiumBlockfileAddress::decode(
    std::uint32_t raw) {
  if (!(raw & kAddressInitialized)) return std::nullopt;
  ChromiumBlockfileAddress a;
  a.raw_ = raw;
  a.type_ = (raw >> kAddressTypeShift) & kAddressTypeMask;
  if (a.type_ > kLastBlockType) return std::nullopt;
  if (a.type_ == kTypeExternal) {
    a.fileNumber_ = raw & kAddressExternalNumberMask;
    return a;
  }
  // Bits 26-27 are unused by block addresses; set, they are not ours.
  if (raw & (0x3u << 26)) return std::nullopt;
  a.fileNumber_ = (raw >> kAddressFileNumberShift) & kAddressFileNumberMask;
  a.startBlock_ = raw & kAddressStartBlockMask;
  // The field stores one less than the number of blocks, so a field of 0 means one block.
  a.blockCount_ = ((raw >> kAddressBlockCountShift) & kAddressBlockCountMask) + 1;
  return a;
}

std::uint32_t ChromiumBlockfileAddress::blockSize() const {
  return kBlockSizeOfType[type_];
}

std::uint64_t ChromiumBlockfileAddress::capacity() const {
  return std::uint64_t{blockCount_} * blockSize();
}

std::uint64_t ChromiumBlockfileAddress::fileOffset() const {
  // An external file holds its stream from the start of the file.
  if (isExternal()) return 0;
  return kBlockFileHeaderSize + std::uint64_t{startBlock_} * blockSize();
}

std::string ChromiumBlockfileAddress::fileName() const {
  char name[32];
  if (isExternal())
    std::snprintf(name, sizeof name, "%s%0*x", kExternalFilePrefix,
                  kExternalFileDigits, fileNumber_);
  else
    std::snprintf(name, sizeof name, "%s%u", kBlockFilePrefix, fileNumber_);
  return name;
}

}  // namespace tessarine::browsercache
