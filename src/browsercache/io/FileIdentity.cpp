#include "browsercache/io/FileIdentity.h"

#include <random>

namespace tessarine::browsercache {
namespace {

// splitmix64's finaliser: every step maps distinct numbers to distinct ones.
std::uint64_t mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::uint64_t stampKey() noexcept {
  static const std::uint64_t key = []() noexcept {
    try {
      std::random_device device;
      return (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
      // No entropy source: the clock still differs from run to run.
      const timespec now = FileIdentity::clockNow();
      return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'007u ^
             static_cast<std::uint64_t>(now.tv_nsec);
    }
  }();
  return key;
}

}  // namespace

FileStamp::FileStamp(const FileIdentity& id) noexcept {
  std::uint64_t h = mix(stampKey());
  for (const std::uint64_t field :
       {id.device, id.inode, static_cast<std::uint64_t>(id.size), static_cast<std::uint64_t>(id.mtime),
        static_cast<std::uint64_t>(id.ctime)})
    h = mix(h ^ field);
  digest_ = h;
}

}  // namespace tessarine::browsercache
