#pragma once

#include <cstddef>
#include <cstdint>

// What every Chromium backend stores alike (described in
// doc/formats/chromium-common.md): the pickled HTTP response info and
// Chromium's time values. All integers are little-endian.
namespace tessarine::browsercache::chromium_common {

// --- Stream 0: the pickled HTTP response info -------------------------
// u32 payload size, then fields each starting at a multiple of 4.
constexpr std::size_t kPickleHeaderSize = 4;
constexpr std::uint32_t kResponseInfoVersion = 3;  // low 8 bits of flags
constexpr std::uint32_t kResponseInfoVersionMask = 0xff;
constexpr std::uint32_t kResponseFlagTruncated = 1u << 12;
constexpr std::uint32_t kResponseFlagHasExtraFlags = 1u << 31;
constexpr std::uint32_t kResponseExtraFlagOriginalTime = 1u << 2;

// --- Time values ---------------------------------------------------------
// Microseconds since 1601-01-01 UTC; FILETIME counts 100 ns units.
constexpr std::int64_t kFiletimeUnitsPerMicrosecond = 10;

}  // namespace tessarine::browsercache::chromium_common
