#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Layout of Firefox's DOM Cache API storage (the caches a service worker
// fills), described in doc/formats/firefox-domcache.md: a `cache` folder of
// an origin holding the SQLite database `caches.sqlite` and the bodies as
// Snappy-framed files under `morgue/`.
namespace tessarine::browsercache::firefox_domcache {

// --- Folders ("Files and folders") ------------------------------------------
constexpr char kDatabaseFile[] = "caches.sqlite";
constexpr char kWalSuffix[] = "-wal";
constexpr char kMorgueFolder[] = "morgue";
constexpr char kBodySuffix[] = ".final";
constexpr char kCacheFolder[] = "cache";      // in each origin's folder
constexpr char kDefaultFolder[] = "default";  // in a profile's storage/
constexpr char kPaddingFile[] = ".padding";   // the origin's padding total, u64 big-endian
constexpr char kPaddingTempFile[] = ".padding-tmp";
constexpr std::size_t kPaddingFileSize = 8;
// A storage folder with more origins than this is not read to the end.
constexpr std::size_t kMaxOrigins = 1u << 16;

// A body id is a UUID in braces, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
// its file lies in morgue/<N>/, N the id's last byte in decimal.
constexpr std::size_t kBodyIdLength = 38;
constexpr std::size_t kBodyIdDashes[] = {9, 14, 19, 24};

// --- Rows ("Schema") ---------------------------------------------------------
// storage.namespace: 0 the page's caches, 1 the browser's own.
constexpr std::int64_t kContentNamespace = 0;
constexpr std::int64_t kChromeNamespace = 1;
// entries.response_type.
constexpr std::int64_t kTypeBasic = 0;
constexpr std::int64_t kTypeCors = 1;
constexpr std::int64_t kTypeDefault = 2;
constexpr std::int64_t kTypeError = 3;
constexpr std::int64_t kTypeOpaque = 4;
constexpr std::int64_t kTypeOpaqueRedirect = 5;

constexpr char kCacheNames[] = "SELECT namespace, key, cache_id FROM storage";
// Older databases lack the fragment and the body's size on disk.
constexpr char kEntryColumns[] =
    "SELECT id, cache_id, request_url_no_query, request_url_query, request_url_fragment, "
    "response_type, response_status, response_status_text, response_body_id, "
    "response_body_disk_size FROM entries";
constexpr char kOldEntryColumns[] =
    "SELECT id, cache_id, request_url_no_query, request_url_query, '', "
    "response_type, response_status, response_status_text, response_body_id, "
    "NULL FROM entries";
constexpr char kHeaderColumns[] =
    "SELECT entry_id, name, value FROM response_headers ORDER BY entry_id, rowid";
// Limits on what a row may hold before it is taken for damage.
constexpr std::size_t kMaxUrlBytes = 2u << 20;
constexpr std::size_t kMaxHeadBytes = 16u << 20;
constexpr std::size_t kMaxCacheNameBytes = 64u << 10;

// --- Body files: Snappy framing ("Body files") -------------------------------
// Chunks of a 1-byte type, a 3-byte little-endian length and that many bytes.
constexpr std::size_t kChunkHeaderSize = 4;
constexpr std::uint8_t kStreamIdentifier = 0xFF;
constexpr std::string_view kStreamMagic = "sNaPpY";
constexpr std::uint8_t kCompressedChunk = 0x00;
constexpr std::uint8_t kUncompressedChunk = 0x01;
constexpr std::uint8_t kFirstReservedUnskippable = 0x02;
constexpr std::uint8_t kLastReservedUnskippable = 0x7F;
// 0x80-0xFD are reserved skippable chunks, 0xFE is padding: both skipped.
constexpr std::uint8_t kPaddingChunk = 0xFE;
// A data chunk starts with the masked CRC-32C of its decoded bytes.
constexpr std::size_t kChunkCrcSize = 4;
constexpr std::uint32_t kCrcMaskDelta = 0xa282ead8u;
// No chunk decodes to more than this.
constexpr std::size_t kMaxChunkData = 65536;
// Snappy's bound on the compressed size of kMaxChunkData bytes
// (32 + n + n / 6): Firefox keeps a chunk compressed even when it grew.
constexpr std::size_t kMaxCompressedData = 32 + kMaxChunkData + kMaxChunkData / 6;
// Snappy's preamble, the decoded length as a varint, takes at most 5 bytes.
constexpr std::size_t kMaxPreamble = 5;

}  // namespace tessarine::browsercache::firefox_domcache
