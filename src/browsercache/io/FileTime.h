#pragma once

#include <cstdint>

namespace tessarine::browsercache {

// Every store reports times as FILETIME: 100-nanosecond ticks since
// 1601-01-01 UTC, 0 when unknown.
inline constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;
inline constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;

// A Unix time (seconds and nanoseconds since 1970-01-01 UTC) as FILETIME;
// 0 for one at or before 1970 or past what FILETIME holds (a file's times
// are anyone's to set).
std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0);

// A FILETIME as a Unix time; false for 0 and for times before 1970.
bool unixFromFileTime(std::uint64_t fileTime, std::int64_t* seconds, std::int64_t* nanoseconds);

// Days from 1970-01-01 to a civil date (proleptic Gregorian; month 1-12).
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

}  // namespace tessarine::browsercache
