#include "browsercache/io/FileIdentity.h"

#include <climits>

#include <gtest/gtest.h>

namespace tessarine::browsercache {
namespace {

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
  EXPECT_TRUE(before.settledBefore(at(1'700'000'001, 6)));
  EXPECT_FALSE(before.settledBefore(at(1'600'000'000, 0)));

  // Times past what nanoseconds hold stay ordered and never wrap.
  EXPECT_EQ(FileIdentity::nanos(at(INT64_MAX / 2, 0)), INT64_MAX);
  EXPECT_EQ(FileIdentity::nanos(at(-(INT64_MAX / 2), 0)), INT64_MIN);
  EXPECT_EQ(FileIdentity::nanos(at(-1, 999'999'999)), -1);
  FileIdentity far;
  far.ctime = INT64_MAX;
  EXPECT_FALSE(far.settledBefore(at(1'700'000'000, 0)));
  EXPECT_FALSE(before.settledBefore(at(-(INT64_MAX / 2), 0)));
}

}  // namespace
}  // namespace tessarine::browsercache
