#include "browsercache/webkit/WebKitRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "browsercache/io/ByteReader.h"
#include "browsercache/webkit/WebKitNetworkCacheFormat.h"
#include "browsercache/webkit/WebKitSha1.h"

namespace tessarine::browsercache {
namespace {

using namespace webkit_cache;

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string latin1ToUtf8(std::string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char c : chars) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

// UTF-16LE to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string utf16ToUtf8(std::string_view units) {
  const ByteReader in(units);
  std::string out;
  out.reserve(units.size());
  for (std::uint64_t at = 0; in.has(at, 2); at += 2) {
    const std::uint32_t u = *in.u16(at);
    if (u >= 0xD800 && u <= 0xDBFF && in.has(at + 2, 2)) {
      const std::uint32_t low = *in.u16(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

// Reads values of the persistent encoding from a bounds-checked view,
// feeding each to the block's checksum as it goes (unless `summed` is
// false: nobody asks for it). After a read past the end (or a value no
// writer makes) every read gives zero and the decoder stays failed, so a
// parse looks at failed() once per step.
class Decoder {
 public:
  Decoder(const ByteReader& bytes, std::uint64_t at, bool summed = true)
      : in_(bytes), at_(at), summed_(summed) {
    // Each value is fed with four bytes before it: room for most blocks.
    if (summed_) fed_.reserve(1024);
  }

  bool failed() const { return failed_; }
  std::uint64_t offset() const { return at_; }

  bool boolean() {
    const std::string_view b = take(1, kSaltBool);
    if (failed_) return false;
    if (b[0] != 0 && b[0] != 1) failed_ = true;  // never written
    return b[0] == 1;
  }
  std::uint8_t u8() {
    const std::string_view b = take(1, kSaltU8);
    return failed_ ? 0 : static_cast<std::uint8_t>(b[0]);
  }
  std::uint32_t u32() { return number<std::uint32_t>(kSaltU32); }
  std::uint64_t u64() { return number<std::uint64_t>(kSaltU64); }
  std::int16_t i16() { return static_cast<std::int16_t>(number<std::uint16_t>(kSaltI16)); }
  std::int64_t i64() { return static_cast<std::int64_t>(number<std::uint64_t>(kSaltI64)); }
  double f64() { return std::bit_cast<double>(number<std::uint64_t>(kSaltF64)); }

  // `length` raw bytes fed as one run.
  std::string_view run(std::uint64_t length) { return take(length, kSaltBytes); }

  WebKitDigest digest() {
    const std::string_view b = run(kDigestSize);
    WebKitDigest d{};
    if (!failed_) std::memcpy(d.data(), b.data(), d.size());
    return d;
  }

  // A string as UTF-8; nullopt for the null string (and on failure).
  std::optional<std::string> string() {
    const std::uint32_t length = u32();
    if (failed_ || length == kNullStringLength) return std::nullopt;
    const bool latin1 = boolean();
    const std::string_view chars = run(latin1 ? std::uint64_t{length} : 2 * std::uint64_t{length});
    if (failed_) return std::nullopt;
    return latin1 ? latin1ToUtf8(chars) : utf16ToUtf8(chars);
  }

  // A list's element count, failing beyond what a sound record holds.
  std::uint64_t count() {
    const std::uint64_t n = u64();
    if (n > kMaxListCount) failed_ = true;
    return failed_ ? 0 : n;
  }
  void skipStringPairs() {
    const std::uint64_t n = count();
    for (std::uint64_t i = 0; i < n && !failed_; ++i) {
      string();
      string();
    }
  }

  // The stored checksum that ends a block: where it lies, whether it
  // matches the values read since the block began, and what they give.
  struct Checksum {
    std::uint64_t at = 0;
    bool matches = false;
    WebKitDigest computed{};
  };
  Checksum checksum() {
    Checksum c;
    c.at = at_;
    c.computed = WebKitSha1::of(fed_);
    const auto stored = in_.bytes(at_, kChecksumSize);
    if (failed_ || !stored) {
      failed_ = true;
      return c;
    }
    c.matches = std::memcmp(stored->data(), c.computed.data(), kChecksumSize) == 0;
    at_ += kChecksumSize;
    return c;
  }

 private:
  template <typename T>
  T number(std::uint32_t salt) {
    const std::string_view b = take(sizeof(T), salt);
    if (failed_) return 0;
    const ByteReader r(b);
    if constexpr (sizeof(T) == 2) return *r.u16(0);
    else if constexpr (sizeof(T) == 4) return *r.u32(0);
    else return *r.u64(0);
  }

  std::string_view take(std::uint64_t length, std::uint32_t salt) {
    if (failed_) return {};
    const auto b = in_.bytes(at_, length);
    if (!b) {
      failed_ = true;
      return {};
    }
    at_ += length;
    if (summed_) {
      const char kind[4] = {static_cast<char>(salt), static_cast<char>(salt >> 8),
                            static_cast<char>(salt >> 16), static_cast<char>(salt >> 24)};
      fed_.append(kind, sizeof kind);
      fed_.append(*b);
    }
    return *b;
  }

  const ByteReader& in_;
  std::uint64_t at_;
  bool summed_;
  bool failed_ = false;
  std::string fed_;  // what the checksum is taken over
};

// Fields 10 to 17 of the response as WebKitGTK writes them, then the
// cache's own fields up to the block's checksum. False when they do not
// read as such (another platform's certificate field, damage).
bool skipToHeaderChecksum(Decoder& h, bool responseIsNull) {
  if (!responseIsNull) {
    if (h.boolean()) {  // certificate info
      const std::uint64_t certificates = h.count();
      for (std::uint64_t i = 0; i < certificates && !h.failed(); ++i) h.run(h.u32());
      if (certificates != 0) h.u32();  // TLS error flags
    }
    h.u64();      // source
    h.u64();      // response type
    h.u64();      // tainting
    h.boolean();  // redirected
    h.u64();      // legacy TLS
    h.u64();      // private relay
    h.boolean();  // range requested
  }
  if (h.boolean()) h.skipStringPairs();  // varying request headers
  const std::uint8_t flags = h.u8();
  if ((flags & kFlagRedirect) && h.boolean()) {  // the redirect request
    h.string();   // target URL
    h.f64();      // timeout
    h.string();   // first party
    h.string();   // method
    h.skipStringPairs();
    const std::uint64_t encodings = h.count();
    for (std::uint64_t i = 0; i < encodings && !h.failed(); ++i) h.string();
    h.u64();      // cache policy
    h.boolean();  // allow cookies
    h.u64();      // same-site
    h.boolean();  // top site
    h.u64();      // priority
    h.u64();      // requester
    h.boolean();  // app initiated
  }
  if (h.boolean()) h.f64();  // max-age cap
  return !h.failed();
}

std::optional<WebKitRecord> failure(std::string* why, const char* text) {
  *why = text;
  return std::nullopt;
}

}  // namespace

std::optional<WebKitRecord> WebKitRecord::parse(std::string_view file, std::string* why,
                                                bool readHeaderToEnd) {
  std::string scratch;
  if (!why) why = &scratch;
  if (file.size() < kMinMetaSize) return failure(why, "shorter than a meta block");
  const ByteReader all(file);
  WebKitRecord r;
  r.fileSize = file.size();

  Decoder meta(all, 0);
  r.version = meta.u32();
  r.key.partition = meta.string();
  r.key.type = meta.string();
  r.key.identifier = meta.string();
  r.key.range = meta.string();
  r.digests.nameHashAt = meta.offset();
  r.nameHash = meta.digest();
  r.digests.partitionHashAt = meta.offset();
  r.partitionHash = meta.digest();
  r.storedAt = meta.f64();
  r.digests.headerHashAt = meta.offset();
  r.headerHash = meta.digest();
  r.headerSize = meta.u64();
  r.digests.bodyHashAt = meta.offset();
  r.bodyHash = meta.digest();
  r.bodySize = meta.u64();
  r.bodyInline = meta.boolean();
  const Decoder::Checksum sum = meta.checksum();
  if (meta.failed()) return failure(why, "the meta block runs past the end");
  r.metaChecksumMatches = sum.matches;
  r.digests.metaChecksumAt = sum.at;
  r.digests.metaChecksum = sum.computed;

  r.headerOffset = meta.offset();
  if (r.headerSize > r.fileSize - r.headerOffset)
    return failure(why, "the header block runs past the end");
  r.bodyOffset = r.headerOffset + r.headerSize;
  if (r.bodyInline && r.bodySize != r.fileSize - r.bodyOffset)
    return failure(why, "the inline body's length disagrees with the file");
  if (!r.bodyInline && r.bodyOffset != r.fileSize)
    return failure(why, "bytes after the header block of a record with its body apart");

  if (r.key.type != kResourceType) return r;
  // The header block alone: nothing of it may run into the body.
  const ByteReader block(file.data(), static_cast<std::size_t>(r.bodyOffset));
  Decoder h(block, r.headerOffset, readHeaderToEnd);
  WebKitResponse response;
  const bool isNull = h.boolean();
  if (!isNull) {
    response.url = h.string().value_or("");
    response.mimeType = h.string().value_or("");
    response.expectedLength = h.i64();
    response.textEncoding = h.string().value_or("");
    response.statusText = h.string().value_or("");
    response.httpVersion = h.string().value_or("");
    const std::uint64_t fields = h.count();
    for (std::uint64_t i = 0; i < fields && !h.failed(); ++i) {
      std::string name = h.string().value_or("");
      std::string value = h.string().value_or("");
      response.fields.emplace_back(std::move(name), std::move(value));
    }
    const std::int16_t code = h.i16();
    response.status = code >= 100 && code <= 999 ? code : 0;
  }
  if (h.failed()) return failure(why, "the response runs past its header block");
  r.response = std::move(response);
  if (readHeaderToEnd && skipToHeaderChecksum(h, isNull)) {
    const Decoder::Checksum headerSum = h.checksum();
    if (!h.failed() && h.offset() == r.bodyOffset) {
      r.headerChecksumMatches = headerSum.matches;
      r.digests.headerChecksumAt = headerSum.at;
      r.digests.headerChecksum = headerSum.computed;
    }
  }
  return r;
}

std::string_view WebKitRecord::headerBlock(std::string_view file) const {
  const auto b = ByteReader(file).bytes(headerOffset, headerSize);
  return b ? *b : std::string_view();
}

std::string_view WebKitRecord::inlineBody(std::string_view file) const {
  if (!bodyInline) return {};
  const auto b = ByteReader(file).bytes(bodyOffset, bodySize);
  return b ? *b : std::string_view();
}

std::string WebKitRecord::fault(std::string_view file, std::string_view salt) const {
  if (!metaChecksumMatches) return "the meta block's checksum does not match";
  if (salt.size() == kSaltSize) {
    // The salted hash covers the whole header block whatever the platform
    // wrote in it, so it decides over the checksum our reading gives.
    if (webkitSaltedSha1(salt, headerBlock(file)) != headerHash)
      return "the header block's hash does not match";
    if (bodyInline && webkitSaltedSha1(salt, inlineBody(file)) != bodyHash)
      return "the body's hash does not match";
    return {};
  }
  if (response && headerChecksumMatches != true)
    return "the header block's checksum does not match";
  return {};
}

WebKitDigest webkitSaltedSha1(std::string_view salt, std::string_view bytes) {
  WebKitSha1 sha;
  sha.add(salt);
  sha.add(bytes);
  return sha.finish();
}

namespace {

void addKeyString(WebKitSha1& sha, const std::optional<std::string>& s, std::uint32_t version) {
  if (!s) return;
  sha.add(*s);
  if (version <= kLastVersionWithNameSeparators) sha.add(std::string_view("\0", 1));
}

}  // namespace

WebKitDigest webkitNameHash(const WebKitRecordKey& key, std::string_view salt,
                            std::uint32_t version) {
  WebKitSha1 sha;
  sha.add(salt);
  for (const auto* s : {&key.partition, &key.type, &key.identifier, &key.range})
    addKeyString(sha, *s, version);
  return sha.finish();
}

WebKitDigest webkitPartitionHash(const std::optional<std::string>& partition,
                                 std::string_view salt, std::uint32_t version) {
  WebKitSha1 sha;
  sha.add(salt);
  addKeyString(sha, partition, version);
  return sha.finish();
}

std::string webkitHexName(const WebKitDigest& digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(kHexNameLength);
  for (const unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace tessarine::browsercache
