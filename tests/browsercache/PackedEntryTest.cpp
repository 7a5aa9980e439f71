#include <string>

#include <gtest/gtest.h>

#include <optional>

#include "browsercache/PackedEntry.h"

using namespace tessarine::browsercache;

namespace {

void expectSame(const ContainerEntry& a, const ContainerEntry& b) {
  EXPECT_EQ(a.url, b.url);
  EXPECT_EQ(a.entryType, b.entryType);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.lastModified, b.lastModified);
  EXPECT_EQ(a.lastAccess, b.lastAccess);
  EXPECT_EQ(a.expire, b.expire);
  EXPECT_EQ(a.lastSync, b.lastSync);
  EXPECT_EQ(a.hitRate, b.hitRate);
  EXPECT_EQ(a.useCount, b.useCount);
  EXPECT_EQ(a.exemptDelta, b.exemptDelta);
  EXPECT_EQ(a.headers, b.headers);
  EXPECT_EQ(a.fileExtension, b.fileExtension);
  EXPECT_EQ(a.localPath, b.localPath);
  EXPECT_EQ(a.partition, b.partition);
  EXPECT_EQ(a.noCopy, b.noCopy);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.keyPath, b.keyPath);
}

}  // namespace

TEST(PackedEntryTest, GivesBackEveryFieldWhereverItsPathsLie) {
  const std::string folder = "/cache/Cache_Data";
  struct Case {
    std::string localPath, keyPath;
  } cases[] = {
      {"/cache/Cache_Data/index[1].html", "/cache/Cache_Data/0123456789abcdef_0"},
      {"", ""},
      {"/elsewhere/file.gif", "/cache/Cache_Data"},          // not inside: kept whole
      {"/cache/Cache_DataX/a.png", "/cache/Cache_Data/"},     // a longer name, a bare slash
      {"relative/b.png", "/cache/Cache_Data/entries/ABCDEF"},
      // Hex runs kept as bytes: Firefox's digest, one at the very end or the
      // start, one of odd length, runs broken by a change of letter case.
      {"", "/cache/Cache_Data/entries/000017084B6BB5719A532CAE27F4AA6FE2F8BFEF"},
      {"", "/elsewhere/0123456789abcdef0123"},
      {"", "0123456789abcdef0123456789ABCDEF/x"},
      {"", "/cache/Cache_Data/0123456789abcdef0_1"},
      {"", "/cache/Cache_Data/01234567aBCDEF0123456789_s"},
      {"", "/cache/Cache_Data/\xff" "0123456789012345678901234567"},
  };
  for (const Case& c : cases) {
    ContainerEntry e;
    e.url = "https://h.example/p\xC3\xA9?q=1";
    e.entryType = 0x41;
    e.size = 0x1'2345'6789ull;
    e.lastModified = 1, e.lastAccess = 2, e.expire = 3, e.lastSync = 4;
    e.hitRate = 5, e.useCount = 6, e.exemptDelta = 7;
    e.headers = std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27);
    e.fileExtension = "html";
    e.localPath = c.localPath;
    e.partition = "1/0/_dk_https://a.example https://a.example";
    e.noCopy = NoCopy::kRangeOnly;
    e.key = 0xFEDCBA9876543210ull;
    e.keyPath = c.keyPath;
    SCOPED_TRACE(c.localPath + " | " + c.keyPath);
    const PackedEntry packed(e, folder);
    expectSame(packed.unpack(folder), e);
    EXPECT_EQ(packed.hasLocalPath(), !c.localPath.empty());
    EXPECT_TRUE(packed.localPathIs(c.localPath, folder));
    EXPECT_FALSE(packed.localPathIs(c.localPath + "x", folder));
    EXPECT_EQ(packed.hashLocalPath(42, folder), PackedEntry::hashText(42, c.localPath));
  }
  expectSame(PackedEntry().unpack(folder), ContainerEntry());
}

// A number takes the bytes it needs, a whole number of seconds in FILETIME
// ticks fewer: numbers at each width's edge come back.
TEST(PackedEntryTest, NumbersOfEveryWidthComeBack) {
  constexpr std::uint64_t kSecond = 10'000'000;
  const std::uint64_t values[] = {
      1, 0xFF, 0x100, 0xFFFF'FFFF, 0x1'0000'0000, 0xFF'FFFF'FFFF'FFFF, 0x100'0000'0000'0000,
      0x8000'0000'0000'0000, 0xFFFF'FFFF'FFFF'FFFF,
      kSecond, 133'000'000'000'000'000, 133'000'000'000'000'001, 0xFFFF'FFFF'FFFF'FFFF / kSecond * kSecond,
      255 * kSecond, 256 * kSecond};
  for (const std::uint64_t a : values)
    for (const std::uint64_t b : values) {
      ContainerEntry e;
      e.url = "u";
      e.size = a, e.lastModified = b, e.lastAccess = b, e.lastSync = a, e.expire = b + 1, e.key = a;
      e.hitRate = static_cast<std::uint32_t>(a), e.useCount = static_cast<std::uint32_t>(b >> 32);
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
      expectSame(PackedEntry(e, "/c").unpack("/c"), e);
    }
}

// Only the numbers not zero are stored, a time equal to the one before it
// once, and lengths take as many bytes as they need: every mix of them,
// and texts at each length's edge, come back.
TEST(PackedEntryTest, NumbersLeftZeroOrRepeatedAndTextsOfAnyLengthComeBack) {
  const std::string folder = "/c";
  for (const std::size_t length : {0u, 1u, 127u, 128u, 16383u, 16384u, 2'097'152u}) {
    for (unsigned mask = 0; mask < 1u << 11; mask += 37) {
      ContainerEntry e;
      const bool same = mask >> 10 & 1;  // every wide number alike
      const auto pick = [&](int bit, std::uint64_t v) {
        return (mask >> bit) & 1 ? (same ? 0x1D9'0000'0000'0001ull : v) : 0;
      };
      e.size = pick(0, 0xFFFF'FFFF'FFFF'FFFFull);
      e.lastModified = pick(1, 1);
      e.lastAccess = pick(2, 0x8000'0000'0000'0000ull);
      e.expire = pick(3, 3);
      e.lastSync = pick(4, 4);
      e.key = pick(5, 5);
      e.entryType = static_cast<std::uint32_t>(pick(6, 0xFFFF'FFFFu));
      e.hitRate = static_cast<std::uint32_t>(pick(7, 7));
      e.useCount = static_cast<std::uint32_t>(pick(8, 8));
      e.exemptDelta = static_cast<std::uint32_t>(pick(9, 9));
      e.url = std::string(length, 'u');
      e.headers = std::string(length / 2, 'h');
      e.fileExtension = mask & 1 ? "" : "png";
      e.localPath = std::string(length, 'l');
      e.keyPath = folder + "/" + std::string(length / 3, 'k');
      e.noCopy = mask & 2 ? NoCopy::kPartial : NoCopy::kNone;
      SCOPED_TRACE(std::to_string(length) + " " + std::to_string(mask));
      const PackedEntry packed(e, folder);
      expectSame(packed.unpack(folder), e);
      EXPECT_EQ(packed.url().size(), length);
      EXPECT_EQ(packed.hasLocalPath(), length != 0);
    }
  }
}

TEST(PackedEntryTest, APartitionIsHeldOnceAndOutlivesEveryEntryButTheLast) {
  ContainerEntry e;
  e.url = "https://a.example/x";
  e.headers = "HTTP/1.1 200 OK\r\n\r\n";
  e.partition = "_dk_https://a.example https://a.example";
  std::optional<PackedEntry> first(std::in_place, e, "/c");
  const PackedEntry second(e, "/c");
  ContainerEntry other = e;
  other.partition = "_dk_https://b.example https://b.example";
  const PackedEntry third(other, "/c");
  EXPECT_EQ(first->partition().data(), second.partition().data());  // one text
  EXPECT_EQ(third.partition(), other.partition);
  first.reset();
  EXPECT_EQ(second.partition(), e.partition);
  // A store past the size at which headers are held packs them out.
  const PackedEntry bare(e, "/c", false);
  EXPECT_FALSE(bare.headersHeld());
  EXPECT_EQ(bare.headers(), "");
  EXPECT_EQ(bare.partition(), e.partition);
  EXPECT_TRUE(second.headersHeld());
  EXPECT_TRUE(PackedEntry::holdsHeadersOf(PackedEntry::kHeldHeadersUpTo));
  EXPECT_FALSE(PackedEntry::holdsHeadersOf(PackedEntry::kHeldHeadersUpTo + 1));
}
