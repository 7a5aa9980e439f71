#pragma once

#include <cstddef>
#include <string_view>

// Layout of Chromium's SQL disk cache backend, described in
// doc/formats/chromium-sql.md: a marker file and SQLite databases
// ("shards") whose rows this library reads by name. The response info in
// `resources.head` is the pickle of chromium/common/ChromiumCommonFormat.h.
namespace tessarine::browsercache::chromium_sql {

// --- Files ("Files in the cache folder") -----------------------------------
constexpr char kIndexFileName[] = "index";
constexpr std::string_view kIndexMagic = "SQLCache";  // the marker's first bytes
constexpr std::string_view kShardPrefix = "sqldb";    // + decimal shard number
// More shards than this are not a cache Chromium wrote.
constexpr std::size_t kMaxShards = 4096;
constexpr std::size_t kMaxShardDigits = 4;
static_assert(kMaxShards <= 10000, "a shard number has at most kMaxShardDigits digits");

// --- Rows ("Schema") --------------------------------------------------------
// One `resources` row per entry; its body is the `blobs` rows of its res_id,
// each the bytes [start, end) of the resource.
constexpr char kEntryColumns[] =
    "SELECT res_id, last_used, body_end, doomed, cache_key, head FROM resources";
constexpr char kBlobColumns[] =
    "SELECT blob_id, res_id, start, end, length(blob), typeof(blob) FROM blobs";
// A head is a pickle of headers and certificates, never megabytes.
constexpr int kMaxHeadBytes = 16 << 20;

}  // namespace tessarine::browsercache::chromium_sql
