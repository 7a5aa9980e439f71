#include "browsercache/http/NameCounts.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace tessarine::browsercache {
namespace {

TEST(NameCountsTest, CountsEachHashOnThroughGrowthAndPastItsSlot) {
  NameCounts counts;
  // Hashes that all start their search at one slot, and many more besides:
  // each keeps its own count through every growth of the table.
  for (std::uint64_t round = 1; round <= 3; ++round)
    for (std::uint64_t i = 0; i < 5000; ++i) {
      const std::size_t clash = static_cast<std::size_t>(i << 45);
      EXPECT_EQ(counts.next(clash), round) << i;
    }
  for (std::uint64_t i = 0; i < 100000; ++i)
    ASSERT_EQ(counts.next(static_cast<std::size_t>(0x9E3779B97F4A7C15ull * (i + 1))), 1u);

  // Room made beforehand changes no count.
  NameCounts reserved;
  reserved.reserve(3000);
  for (std::uint64_t i = 0; i < 3000; ++i) ASSERT_EQ(reserved.next(i << 40), 1u);
  reserved.reserve(100);
  EXPECT_EQ(reserved.next(std::size_t{7} << 40), 2u);

  // A count past what a slot holds goes on counting, never repeating.
  NameCounts one;
  const std::uint64_t slotMax = (std::uint64_t{1} << 24) - 1;
  for (std::uint64_t n = 1; n <= slotMax; ++n) ASSERT_EQ(one.next(std::size_t{42} << 30), n);
  EXPECT_EQ(one.next(std::size_t{42} << 30), slotMax + 1);
  EXPECT_EQ(one.next(std::size_t{42} << 30), slotMax + 2);
  EXPECT_EQ(one.next(std::size_t{43} << 30), 1u);
}

}  // namespace
}  // namespace tessarine::browsercache
