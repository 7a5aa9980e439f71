/*
 * Checks FileNameList, which stores the names added, sorts them byte-wise and serves each as a
 * view ending at a NUL. It can also let go of names a pass has moved beyond. Sorting works across
 * several blocks of kNamesPerBlock names, and releaseBefore leaves the count unchanged.
 */
#include "browsercache/io/FileNameList.h"

#include <cstring>

#include <gtest/gtest.h>

namespace tessarine::browsercache {
namespace {

TEST(FileNameListTest, KeepsNamesInOneBufferSortedAndEachReadyToOpen) {
  FileNameList names;
  EXPECT_TRUE(names.empty());
  for (const char* name : {"ffff_0", "0a_0", "0123456789abcdef_0", "a", "0a"}) names.add(name);
  names.sort();
  const char* const expected[] = {"0123456789abcdef_0", "0a", "0a_0", "a", "ffff_0"};
  ASSERT_EQ(names.size(), std::size(expected));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], expected[i]);
    // Ends at its NUL, so its data is a C string of exactly the name.
    EXPECT_EQ(std::strlen(names[i].data()), names[i].size());
  }
}

TEST(FileNameListTest, ManyBlocksSortAsOneAndLetGoOfTheirNamesAsAPassGoesOn) {
  FileNameList names;
  const std::size_t count = 3 * FileNameList::kNamesPerBlock + 5;
  // Names are added in descending order, so sort has to reorder across every block.
  for (std::size_t i = count; i-- > 0;) names.add(std::to_string(1'000'000 + i) + "_0");
  names.sort();
  ASSERT_EQ(names.size(), count);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(names[i], std::to_string(1'000'000 + i) + "_0");
  // Names from kNamesPerBlock on are still read after releaseBefore(kNamesPerBlock + 1), so the
  // name at kNamesPerBlock, which lies before that index, stays readable.
  names.releaseBefore(FileNameList::kNamesPerBlock + 1);
  for (std::size_t i = FileNameList::kNamesPerBlock; i < count; ++i)
    EXPECT_EQ(names[i], std::to_string(1'000'000 + i) + "_0");
  // Releasing up to the count still leaves the last name readable and the size unchanged.
  names.releaseBefore(count);
  EXPECT_EQ(names[count - 1], std::to_string(1'000'000 + count - 1) + "_0");
  EXPECT_EQ(names.size(), count);
}

}  // namespace
}  // namespace tessarine::browsercache
