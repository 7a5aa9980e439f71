#pragma once

#include <cstddef>
#include <cstdint>

// Chromium's Cache API storage (described in
// doc/formats/chromium-cachestorage.md): folder and file names, and the
// protobuf field numbers of `index.txt` and of an entry's stream 0. Every
// cache is a simple-backend folder (chromium/simple/ChromiumSimpleFormat.h).
namespace tessarine::browsercache::chromium_cachestorage {

// --- Folders and files --------------------------------------------------
// `<profile>/Service Worker/CacheStorage/<40 hex>/` per origin, or
// `<profile>/WebStorage/<bucket>/CacheStorage/` per storage bucket: a
// folder holding `index.txt` and one simple cache folder per named cache.
constexpr char kStorageFolder[] = "CacheStorage";
constexpr char kIndexFile[] = "index.txt";

// --- index.txt: the message listing an origin's caches -----------------
constexpr std::uint32_t kIndexCache = 1;       // repeated message, below
constexpr std::uint32_t kIndexOrigin = 2;      // string: "http://a.example/"
constexpr std::uint32_t kIndexStorageKey = 3;  // string: the storage key
// One cache.
constexpr std::uint32_t kCacheName = 1;        // string, UTF-8
constexpr std::uint32_t kCacheFolder = 2;      // string: its folder's name
constexpr std::uint32_t kCacheNameUtf16 = 7;   // bytes: the name as UTF-16LE

// --- Stream 0 of an entry: the entry's metadata ------------------------
constexpr std::uint32_t kMetadataRequest = 1;    // message
constexpr std::uint32_t kMetadataResponse = 2;   // message
constexpr std::uint32_t kMetadataEntryTime = 3;  // int64, microseconds since 1601
// The request.
constexpr std::uint32_t kRequestMethod = 1;  // string
// The response.
constexpr std::uint32_t kResponseStatus = 1;        // int32
constexpr std::uint32_t kResponseStatusText = 2;    // string
constexpr std::uint32_t kResponseType = 3;          // enum, below
constexpr std::uint32_t kResponseHeader = 4;        // repeated message: 1 name, 2 value
constexpr std::uint32_t kResponseTime = 6;          // int64, microseconds since 1601
constexpr std::uint32_t kResponseUrlList = 8;       // repeated string, one per hop
constexpr std::uint32_t kResponseMimeType = 13;     // string
constexpr std::uint32_t kResponsePadding = 15;      // int64: the quota figure of an opaque answer
constexpr std::uint32_t kHeaderName = 1;
constexpr std::uint32_t kHeaderValue = 2;
// Response types.
constexpr std::int64_t kTypeBasic = 0;
constexpr std::int64_t kTypeCors = 1;
constexpr std::int64_t kTypeDefault = 2;  // built by a script
constexpr std::int64_t kTypeError = 3;
constexpr std::int64_t kTypeOpaque = 4;
constexpr std::int64_t kTypeOpaqueRedirect = 5;

// --- Limits we impose on hostile files ---------------------------------
// An index naming thousands of caches is still a few hundred KiB.
constexpr std::uint64_t kMaxIndexSize = 16u << 20;
// A cache name is shown cut to this many bytes (a script may pick any
// length).
constexpr std::size_t kMaxShownNameBytes = 200;
constexpr std::size_t kMaxShownOriginBytes = 512;

}  // namespace tessarine::browsercache::chromium_cachestorage
