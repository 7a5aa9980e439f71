/*
 * Parses one entry record from a run of 256-byte blocks fetched through the block store. A record
 * whose nonzero self hash disagrees is rejected outright. Otherwise the fixed fields are copied,
 * and the key is resolved either from the record's own bytes or from a separate address. The key
 * is kept only when its SuperFastHash equals the record's stored hash, so callers can compare keys
 * without rehashing.
 */
#include "browsercache/chromium/blockfile/ChromiumBlockfileEntry.h"

#include "browsercache/io/ByteReader.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileAddress.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileFormat.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileStore.h"
#include "browsercache/chromium/common/ChromiumCacheKey.h"

namespace tessarine::browsercache {

using namespace chromium_blockfile;

std::optional<ChromiumBlockfileEntry> ChromiumBlockfileEntry::read(
    ChromiumBlockfileStore& store, std::uint32_t address) {
  const auto where = ChromiumBlockfileAddress::decode(address);
  if (!where || where->type() != kTypeBlock256) return std::nullopt;
  // Reads the address's whole capacity rather than one record's size, so an inline key that runs
  // on into the record's further blocks is in `bytes` too.
  const auto bytes = store.read(*where, where->capacity());
  if (!bytes) return std::nullopt;
  const ByteReader r(*bytes);
  // A zero self hash is accepted without checking; any other value must equal the hash of the
  // first 0x5c bytes.
  const std::uint32_t selfHash = *r.u32(kEntrySelfHashOffset);
  if (selfHash != 0 &&
      selfHash != chromium_key::superFastHash(
                      std::string_view(*bytes).substr(0, kEntrySelfHashOffset)))
    return std::nullopt;

  ChromiumBlockfileEntry e;
  e.address = address;
  e.hash = *r.u32(kEntryHashOffset);
  e.next = *r.u32(kEntryNextOffset);
  e.rankings = *r.u32(kEntryRankingsOffset);
  e.state = *r.u32(kEntryStateOffset);
  e.flags = *r.u32(kEntryFlagsOffset);
  e.creationTime = static_cast<std::int64_t>(*r.u64(kEntryCreationTimeOffset));
  for (std::size_t i = 0; i < kStreamCount; ++i) {
    e.streamSizes[i] =
        static_cast<std::int32_t>(*r.u32(kEntryStreamSizesOffset + 4 * i));
    e.streamAddresses[i] = *r.u32(kEntryStreamAddressesOffset + 4 * i);
  }

  const auto keyLength =
      static_cast<std::int32_t>(*r.u32(kEntryKeyLengthOffset));
  const std::uint32_t longKey = *r.u32(kEntryLongKeyOffset);
  // A zero, negative or oversized length returns the record without a key; for example, a stored
  // 0xFFFFFFFF becomes -1 once cast to int32.
  if (keyLength <= 0 || static_cast<std::size_t>(keyLength) > kMaxKeyLength)
    return e;
  const auto length = static_cast<std::uint64_t>(keyLength);
  std::optional<std::string> key;
  // An inline key needs its length plus the NUL to fit within the blocks read; a longer claim
  // leaves `key` empty.
  if (longKey == 0) {
    // Inline: the key and its NUL within the record's own blocks.
    if (const auto inline_ = r.bytes(kEntryInlineKeyOffset, length + 1))
      key = std::string(inline_->substr(0, length));
  } else if (const auto at = ChromiumBlockfileAddress::decode(longKey);
             at && at->type() != kTypeRankings) {
    // A long key lives at its own address, in a block file or an external file; store.read fails
    // when the length exceeds that block address's capacity or the external file is shorter.
    key = store.read(*at, length);
  }
  // A key whose hash disagrees is dropped, but the record is still returned, so it can be listed
  // without a key.
  if (key && chromium_key::superFastHash(*key) == e.hash) e.key = std::move(key);
  return e;
}

}  // namespace tessarine::browsercache
