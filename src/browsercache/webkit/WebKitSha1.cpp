#include "browsercache/webkit/WebKitSha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TESSARINE_SHA_EXTENSIONS 1
#endif

namespace tessarine::browsercache {
namespace {

#ifdef TESSARINE_SHA_EXTENSIONS

#define TESSARINE_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// The registers of the rounds done with the SHA extensions: A (or the
// first of four message words) sits in the top lane.
struct ExtensionRounds {
  __m128i abcd;
  __m128i earlier;  // the state four rounds back
  __m128i m[4];     // message words of the last four groups
};

// Group G of four rounds (twenty rounds to a round function). It takes E
// from the state four rounds back (sha1nexte); the words of group G >= 4
// are made from those of the four groups before it (sha1msg1, xor,
// sha1msg2).
template <int G>
TESSARINE_SHA_TARGET inline void fourRounds(ExtensionRounds& r, __m128i e) {
  __m128i words;
  if constexpr (G == 0) {
    words = _mm_add_epi32(e, r.m[0]);
  } else {
    if constexpr (G >= 4)
      r.m[G % 4] = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(r.m[G % 4], r.m[(G + 1) % 4]), r.m[(G + 2) % 4]),
          r.m[(G + 3) % 4]);
    words = _mm_sha1nexte_epu32(r.earlier, r.m[G % 4]);
  }
  r.earlier = r.abcd;
  r.abcd = _mm_sha1rnds4_epu32(r.abcd, words, G / 5);
}

template <int... G>
TESSARINE_SHA_TARGET inline void eightyRounds(ExtensionRounds& r, __m128i e,
                                              std::integer_sequence<int, G...>) {
  (fourRounds<G>(r, e), ...);
}

// The same rounds with the SHA extensions, message words loaded
// byte-reversed whole so that the first lands in the top lane.
TESSARINE_SHA_TARGET void extensionBlocks(std::uint32_t* state, const unsigned char* data,
                                          std::size_t blocks) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  ExtensionRounds r;
  r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abcdBefore = r.abcd;
    for (int i = 0; i < 4; ++i)
      r.m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                reverse);
    eightyRounds(r, e, std::make_integer_sequence<int, 20>{});
    e = _mm_sha1nexte_epu32(r.earlier, e);
    r.abcd = _mm_add_epi32(r.abcd, abcdBefore);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(r.abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

bool cpuHasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}

#endif

}  // namespace

bool WebKitSha1::accelerated() {
#ifdef TESSARINE_SHA_EXTENSIONS
  static const bool has = cpuHasShaExtensions();
  return has;
#else
  return false;
#endif
}

WebKitSha1::WebKitSha1() {
  if (!accelerated()) fallback_.emplace(QCryptographicHash::Sha1);
}

void WebKitSha1::add(std::string_view bytes) {
  if (fallback_) {
    fallback_->addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return;
  }
#ifdef TESSARINE_SHA_EXTENSIONS
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  total_ += n;
  if (pendingSize_ != 0) {
    const std::size_t take = std::min(n, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    n -= take;
    if (pendingSize_ < sizeof pending_) return;
    extensionBlocks(state_, pending_, 1);
    pendingSize_ = 0;
  }
  if (n >= 64) {
    extensionBlocks(state_, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n != 0) std::memcpy(pending_, p, n);
  pendingSize_ = n;
#endif
}

WebKitSha1::Digest WebKitSha1::finish() {
  Digest out{};
  if (fallback_) {
    const QByteArrayView digest = fallback_->resultView();
    if (static_cast<std::size_t>(digest.size()) == out.size())
      std::memcpy(out.data(), digest.data(), out.size());
    return out;
  }
  // 0x80, zeros to 56 bytes into a block, then the length in bits.
  const std::uint64_t bits = total_ * 8;
  unsigned char tail[72] = {0x80};
  const std::size_t padding = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
  for (std::size_t i = 0; i < 8; ++i)
    tail[padding + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  add(tail, padding + 8);
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      out[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  return out;
}

}  // namespace tessarine::browsercache
