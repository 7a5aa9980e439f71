/*
 * Checks that KeptTypes built from equal texts share one stored copy, shown by equal data()
 * pointers, while a sniffed type set on one object stays with that object through copy and move.
 * Texts holding NULs, or 70000 bytes long, come back whole.
 */
#include "browsercache/http/KeptTypes.h"

#include <gtest/gtest.h>

namespace tessarine::browsercache {
namespace {

TEST(KeptTypesTest, EqualTypesAreHeldOnceAndASniffedTypeChangesOnlyItsOwner) {
  const KeptTypes a("image/png", "gzip");
  KeptTypes b("image/png", "gzip");
  EXPECT_EQ(a.contentType().data(), b.contentType().data());
  EXPECT_EQ(a.contentEncoding(), "gzip");
  EXPECT_FALSE(a.sniffedType());

  // An empty sniffed type still counts as set, which keeps it apart from never sniffed.
  b.setSniffedType("");
  ASSERT_TRUE(b.sniffedType());
  EXPECT_EQ(*b.sniffedType(), "");
  EXPECT_FALSE(a.sniffedType());
  EXPECT_EQ(b.contentType(), "image/png");

  KeptTypes c = b;
  const KeptTypes moved = std::move(b);
  EXPECT_EQ(moved.contentType().data(), c.contentType().data());
  c.setSniffedType("image/gif");
  EXPECT_EQ(*c.sniffedType(), "image/gif");
  EXPECT_EQ(*moved.sniffedType(), "");

  // Texts with NULs and of any length come back whole.
  const std::string odd("a\0b", 3);
  const KeptTypes d(odd, std::string(70000, 'x'));
  EXPECT_EQ(d.contentType(), odd);
  EXPECT_EQ(d.contentEncoding().size(), 70000u);
  EXPECT_TRUE(KeptTypes().contentType().empty());
  EXPECT_FALSE(KeptTypes("", "").sniffedType());
}

}  // namespace
}  // namespace tessarine::browsercache
