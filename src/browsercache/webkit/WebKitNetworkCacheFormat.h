#pragma once

#include <cstddef>
#include <cstdint>

// Byte layout of WebKit's network cache (the `WebKitCache` folder of
// WebKitGTK, WPE and Safari), described in doc/formats/webkit.md. Every
// integer is little-endian and nothing is padded or aligned: values follow
// each other byte for byte.
namespace tessarine::browsercache::webkit_cache {

// --- Folder layout ("Folder layout") -------------------------------------
// `WebKitCache/Version <N>/` holds these.
constexpr char kVersionFolderPrefix[] = "Version ";
constexpr char kSaltFile[] = "salt";
constexpr char kRecordsFolder[] = "Records";
constexpr char kBlobsFolder[] = "Blobs";
// The record type folders below a partition folder, and the key's type.
constexpr char kResourceType[] = "Resource";
constexpr char kSubResourcesType[] = "SubResources";
// `<record name>-blob` holds a record's body when it is not inline.
constexpr char kBlobSuffix[] = "-blob";
// The usual parent of the version folders.
constexpr char kCacheFolderName[] = "WebKitCache";

// --- Names and the salt ("The salt", "Names") ----------------------------
constexpr std::size_t kSaltSize = 8;  // only the first 8 bytes count
constexpr std::size_t kDigestSize = 20;  // SHA-1
// A name is the digest as upper-case hex.
constexpr std::size_t kHexNameLength = 2 * kDigestSize;

// --- Versions ("Versions") -----------------------------------------------
// The record layout of 16 and 17 is one; they name files differently.
constexpr std::uint32_t kOldestReadVersion = 16;
constexpr std::uint32_t kNewestReadVersion = 17;
// Up to this version a 0x00 follows every non-null key string when a name
// is hashed.
constexpr std::uint32_t kLastVersionWithNameSeparators = 16;

// --- Value encoding ("Value encoding") -----------------------------------
// A string is a u32 length in characters, then (unless it is this length,
// the null string) one byte saying Latin-1 (1) or UTF-16LE (0), then the
// characters.
constexpr std::uint32_t kNullStringLength = 0xFFFFFFFFu;
// Enumerations are always written as u64; a list is a u64 count, then its
// elements.

// --- Checksums ("Checksums") ----------------------------------------------
// Each value fed to a block's checksum is preceded by four little-endian
// bytes naming its kind.
constexpr std::uint32_t kSaltBool = 3;
constexpr std::uint32_t kSaltU8 = 5;
constexpr std::uint32_t kSaltU16 = 7;
constexpr std::uint32_t kSaltU32 = 11;
constexpr std::uint32_t kSaltU64 = 13;
constexpr std::uint32_t kSaltI32 = 17;
constexpr std::uint32_t kSaltI64 = 19;
constexpr std::uint32_t kSaltF32 = 23;
constexpr std::uint32_t kSaltF64 = 29;
constexpr std::uint32_t kSaltBytes = 101;  // characters, digests, certificates
constexpr std::uint32_t kSaltI16 = 103;

// --- Meta block ("Meta block") --------------------------------------------
// version u32, the key's four strings (partition, type, identifier, range),
// then these fixed fields.
constexpr std::size_t kVersionSize = 4;
constexpr std::size_t kNameHashSize = kDigestSize;
constexpr std::size_t kPartitionHashSize = kDigestSize;
constexpr std::size_t kStoredAtSize = 8;  // f64 seconds since 1970
constexpr std::size_t kHeaderHashSize = kDigestSize;
constexpr std::size_t kHeaderSizeSize = 8;
constexpr std::size_t kBodyHashSize = kDigestSize;
constexpr std::size_t kBodySizeSize = 8;
constexpr std::size_t kBodyInlineSize = 1;
constexpr std::size_t kChecksumSize = kDigestSize;
// The meta block after the key's strings.
constexpr std::size_t kMetaFixedTailSize = 125;
static_assert(kMetaFixedTailSize == kNameHashSize + kPartitionHashSize + kStoredAtSize +
                                        kHeaderHashSize + kHeaderSizeSize + kBodyHashSize +
                                        kBodySizeSize + kBodyInlineSize + kChecksumSize);
// The shortest meta block: four null strings in the key.
constexpr std::size_t kNullStringSize = 4;
constexpr std::size_t kMinMetaSize = 145;
static_assert(kMinMetaSize == kVersionSize + 4 * kNullStringSize + kMetaFixedTailSize);

// --- Header block of a Resource record ("Header block") ------------------
// Flag bits after the cached fields.
constexpr std::uint8_t kFlagRedirect = 1u << 0;  // a redirect request follows

// --- Limits we impose on hostile files ------------------------------------
// Records hold headers and small inline bodies (one memory page at most):
// a larger file is taken for damage rather than read.
constexpr std::uint64_t kMaxRecordSize = 16u << 20;
// More header fields (or other list elements) than this are taken for
// damage.
constexpr std::uint64_t kMaxListCount = 65536;

}  // namespace tessarine::browsercache::webkit_cache
