#include "browsercache/io/FileTime.h"

#include <limits>

namespace tessarine::browsercache {

std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kMaxSeconds =
      std::numeric_limits<std::int64_t>::max() / kFileTimeTicksPerSecond - kUnixEpochInFileTimeSeconds - 1;
  if (seconds <= 0 || seconds > kMaxSeconds || nanoseconds < 0 || nanoseconds >= 1000000000)
    return 0;
  return static_cast<std::uint64_t>((seconds + kUnixEpochInFileTimeSeconds) * kFileTimeTicksPerSecond +
                                    nanoseconds / 100);
}

bool unixFromFileTime(std::uint64_t fileTime, std::int64_t* seconds, std::int64_t* nanoseconds) {
  constexpr std::uint64_t kEpoch = std::uint64_t(kUnixEpochInFileTimeSeconds) * kFileTimeTicksPerSecond;
  if (fileTime <= kEpoch) return false;
  const std::uint64_t ticks = fileTime - kEpoch;
  *seconds = static_cast<std::int64_t>(ticks / kFileTimeTicksPerSecond);
  *nanoseconds = static_cast<std::int64_t>(ticks % kFileTimeTicksPerSecond) * 100;
  return true;
}

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace tessarine::browsercache
