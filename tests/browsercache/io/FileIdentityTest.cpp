/*
 * Checks FileIdentity, built from a stat result, and FileStamp, built from an identity. Identities
 * differ on a one-nanosecond change of ctime or a one-second change of mtime. settledBefore
 * compares the change time with the given look, nanos saturates instead of wrapping, and a stamp
 * matches only its own identity.
 */
#include "browsercache/io/FileIdentity.h"

#include <climits>

#include <gtest/gtest.h>

namespace tessarine::browsercache {
namespace {

// Builds a timespec from seconds and nanoseconds, zeroing any other members first.
timespec at(std::int64_t sec, long nsec) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(sec);
  t.tv_nsec = nsec;
  return t;
}

TEST(FileIdentityTest, TellsVersionsApartToTheNanosecondAndSettlesASecondLater) {
  struct stat st {};
  st.st_ino = 7;
  st.st_size = 10;
  st.st_mtim = at(1'700'000'000, 5);
  st.st_ctim = at(1'700'000'000, 5);
  const FileIdentity before = FileIdentity::of(st);
  st.st_ctim = at(1'700'000'000, 6);
  EXPECT_NE(FileIdentity::of(st), before);
  st.st_ctim = at(1'700'000'000, 5);
  st.st_mtim = at(1'700'000'001, 5);
  EXPECT_NE(FileIdentity::of(st), before);

  // Settled only when its change lies more than a second before the look.
  EXPECT_FALSE(before.settledBefore(at(1'700'000'001, 5)));
  // The answer flips at one nanosecond past a full second after ctime, while a look from before
  // the change never counts as settled.
  EXPECT_TRUE(before.settledBefore(at(1'700'000'001, 6)));
  EXPECT_FALSE(before.settledBefore(at(1'600'000'000, 0)));

  // Times past what nanoseconds hold stay ordered and never wrap.
  EXPECT_EQ(FileIdentity::nanos(at(INT64_MAX / 2, 0)), INT64_MAX);
  EXPECT_EQ(FileIdentity::nanos(at(-(INT64_MAX / 2), 0)), INT64_MIN);
  EXPECT_EQ(FileIdentity::nanos(at(-1, 999'999'999)), -1);
  FileIdentity far;
  far.ctime = INT64_MAX;
  // A ctime at the clamp never reads as settled, and neither does any identity against a look at
  // the clamped past.
  EXPECT_FALSE(far.settledBefore(at(1'700'000'000, 0)));
  EXPECT_FALSE(before.settledBefore(at(-(INT64_MAX / 2), 0)));
}

// A stamp stands for its identity alone: any one field changed, by a bit
// or wholly, gives another stamp.
TEST(FileIdentityTest, AStampChangesWithAnyOneField) {
  // The fields are listed in the same order as the words array below: device, inode, size, mtime,
  // ctime.
  const FileIdentity base{0x801, 123456, 843, 1'700'000'000'000'000'005, 1'700'000'000'000'000'005};
  const FileStamp stamp(base);
  EXPECT_TRUE(stamp.is(base));
  EXPECT_TRUE(stamp.is(std::optional<FileIdentity>(base)));
  EXPECT_FALSE(stamp.is(std::optional<FileIdentity>()));
  EXPECT_EQ(FileStamp(FileIdentity(base)), stamp);
  for (int field = 0; field < 5; ++field)
    for (const std::uint64_t change : {std::uint64_t{1}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
      FileIdentity other = base;
      // Views all five fields as 64-bit words, so one XOR flips the lowest bit, the top bit or
      // every bit of any of them.
      std::uint64_t* words[] = {&other.device, &other.inode, reinterpret_cast<std::uint64_t*>(&other.size),
                                reinterpret_cast<std::uint64_t*>(&other.mtime),
                                reinterpret_cast<std::uint64_t*>(&other.ctime)};
      *words[field] ^= change;
      SCOPED_TRACE(std::to_string(field) + " " + std::to_string(change));
      EXPECT_FALSE(stamp.is(other));
    }
}

}  // namespace
}  // namespace tessarine::browsercache
