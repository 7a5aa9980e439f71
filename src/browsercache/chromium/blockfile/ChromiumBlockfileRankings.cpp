/*
 * Reads one 36-byte rankings node from a single block of a rankings block file. It returns the
 * node's timestamps, the address of the entry it belongs to and the dirty session. A node is
 * rejected when its nonzero self hash does not match the SuperFastHash of the 32 bytes before it.
 */
#include "browsercache/chromium/blockfile/ChromiumBlockfileRankings.h"

#include "browsercache/io/ByteReader.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileAddress.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileFormat.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileStore.h"
#include "browsercache/chromium/common/ChromiumCacheKey.h"

namespace tessarine::browsercache {

using namespace chromium_blockfile;

std::optional<ChromiumBlockfileRankings> ChromiumBlockfileRankings::read(
    ChromiumBlockfileStore& store, std::uint32_t address) {
  const auto where = ChromiumBlockfileAddress::decode(address);
  // A node occupies exactly one 36-byte block; a run of several blocks is refused.
  if (!where || where->type() != kTypeRankings || where->blockCount() != 1)
    return std::nullopt;
  // Exactly the node size is read, so the self-hash field at offset 32 is the buffer's last four
  // bytes.
  const auto bytes = store.read(*where, kRankingsNodeSize);
  if (!bytes) return std::nullopt;
  const ByteReader r(*bytes);
  const std::uint32_t selfHash = *r.u32(kRankingsSelfHashOffset);
  if (selfHash != 0 &&
      selfHash != chromium_key::superFastHash(std::string_view(*bytes).substr(
                      0, kRankingsSelfHashOffset)))
    return std::nullopt;
  ChromiumBlockfileRankings node;
  node.lastUsed = static_cast<std::int64_t>(*r.u64(kRankingsLastUsedOffset));
  node.lastModified =
      static_cast<std::int64_t>(*r.u64(kRankingsLastModifiedOffset));
  node.contents = *r.u32(kRankingsContentsOffset);
  node.dirty = static_cast<std::int32_t>(*r.u32(kRankingsDirtyOffset));
  return node;
}

}  // namespace tessarine::browsercache
