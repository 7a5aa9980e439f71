#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browsercache/chromium/cachestorage/ChromiumCacheStorageFormat.h"
#include "browsercache/chromium/cachestorage/ChromiumCacheStorageRecords.h"
#include "browsercache/chromium/simple/ChromiumSimpleEntryFile.h"
#include "browsercache/io/ProtobufReader.h"
#include "ProtobufBytes.h"

namespace tu = tessarine::browsercache;
namespace cs = tessarine::browsercache::chromium_cachestorage;
namespace pb = tessarine::test::protobuf;
using namespace std::string_literals;

namespace {

const std::string kOrigin = TESSARINE_TEST_DATA
    "/chromium-cachestorage/Service Worker/CacheStorage/7f22726bad8b1dc9884d6e53f9a9f1be52ec4052";
const std::string kRuntime = kOrigin + "/ec713c33-3262-40b5-9006-43cb889e52ad";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string stream0Of(const std::string& entryFile) {
  const auto file = tu::ChromiumSimpleEntryFile::read(entryFile, nullptr);
  return file ? file->stream0 : std::string();
}

// --- The wire format ------------------------------------------------------

struct WireCase {
  const char* what;
  std::string bytes;
  std::vector<std::uint32_t> numbers;  // of the fields read before the end or the damage
  bool damaged;
};

TEST(ProtobufReaderTest, ReadsFieldsAndStopsAtTheFirstDamage) {
  const std::vector<WireCase> cases = {
      {"empty", "", {}, false},
      {"varint 150", "\x08\x96\x01"s, {1}, false},
      {"all four wire types", "\x08\x01\x11" "12345678" "\x1a\x02hi\x25" "abcd"s, {1, 2, 3, 4}, false},
      {"unknown high field", "\xf8\xff\xff\xff\x0f\x01"s, {0x1fffffff}, false},
      {"length past the end", "\x08\x01\x12\x05" "abc"s, {1}, true},
      {"length of 2^64 - 1", "\x12\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01x"s, {}, true},
      {"varint cut short", "\x08\x96"s, {}, true},
      {"key cut short", "\x08\x01\x80"s, {1}, true},
      {"varint of eleven bytes", "\x08" + std::string(10, '\x80') + "\x01"s, {}, true},
      {"field number 0", "\x00\x01"s, {}, true},
      {"field number past 2^29", "\x80\x80\x80\x80\x10\x01"s, {}, true},
      {"start of a group", "\x0b\x08\x01\x0c"s, {}, true},
      {"wire type 7", "\x0f"s, {}, true},
      {"fixed64 cut short", "\x09\x01\x02\x03"s, {}, true},
      {"fixed32 cut short", "\x0d\x01\x02"s, {}, true},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.what);
    tu::ProtobufReader r(c.bytes);
    tu::ProtobufField f;
    std::vector<std::uint32_t> numbers;
    while (r.next(&f)) {
      numbers.push_back(f.number);
      if (f.type == tu::ProtobufField::Type::kBytes) {
        // The payload lies inside the message.
        EXPECT_GE(f.bytes.data(), c.bytes.data());
        EXPECT_LE(f.bytes.data() + f.bytes.size(), c.bytes.data() + c.bytes.size());
      }
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(r.damaged(), c.damaged);
    EXPECT_FALSE(r.next(&f));  // stays at the end
  }
  // The reader looks at the bytes where they lie: they outlive it.
  const std::string twoVarints = "\x08\x96\x01\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s;
  tu::ProtobufReader r(twoVarints);
  tu::ProtobufField f;
  ASSERT_TRUE(r.next(&f));
  EXPECT_EQ(f.value, 150u);
  ASSERT_TRUE(r.next(&f));
  EXPECT_EQ(f.signedValue(), -1);  // an int32 of -1 goes as ten bytes
}

// --- Stream 0 --------------------------------------------------------------

TEST(ChromiumCacheStorageRecordsTest, MetadataOfTheFixtureEntries) {
  const auto opaque = tu::ChromiumCacheStorageMetadata::parse(stream0Of(kRuntime + "/a6aca56c2bb8dc5b_0"));
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->method, "GET");
  EXPECT_EQ(opaque->status, 200);
  EXPECT_EQ(opaque->statusText, "OK");
  EXPECT_EQ(opaque->type, cs::kTypeOpaque);
  EXPECT_EQ(opaque->padding, 12050734);
  EXPECT_EQ(opaque->mimeType, "image/png");
  EXPECT_EQ(opaque->headers.size(), 7u);
  EXPECT_EQ(opaque->headers[1], std::make_pair("Content-Length"s, "5805"s));
  EXPECT_EQ(opaque->responseTime, 13441608375046707);
  EXPECT_EQ(opaque->entryTime, 13441608375048595);

  const auto made = tu::ChromiumCacheStorageMetadata::parse(stream0Of(kRuntime + "/435b3f90845eb55f_0"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->type, cs::kTypeDefault);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"}, {"X-Made-By", "service-worker"}};
  EXPECT_EQ(made->headers, headers);

  const auto missing = tu::ChromiumCacheStorageMetadata::parse(stream0Of(kRuntime + "/4a80bc66cdb53444_0"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->statusText, "Not Found");
}

TEST(ChromiumCacheStorageRecordsTest, MetadataIsAWholeMessageWithAResponseAndAStatus) {
  const std::string response = pb::varint(1, 200) + pb::bytes(2, "OK") +
                               pb::bytes(4, pb::bytes(1, "A") + pb::bytes(2, "b"));
  const std::string request = pb::bytes(1, "GET");
  struct Case {
    const char* what;
    std::string stream0;
    bool read;
  };
  const std::vector<Case> cases = {
      {"request, response, time", pb::bytes(1, request) + pb::bytes(2, response) + pb::varint(3, 7), true},
      {"response alone", pb::bytes(2, response), true},
      {"unknown fields around", pb::varint(9, 1) + pb::bytes(2, response) + pb::bytes(40, "x"), true},
      {"no response", pb::bytes(1, request), false},
      {"no status", pb::bytes(2, pb::bytes(2, "OK")), false},
      {"status as bytes", pb::bytes(2, pb::bytes(1, "200")), false},
      {"response as a varint", pb::varint(2, 5), false},
      {"header as a varint", pb::bytes(2, pb::varint(1, 200) + pb::varint(4, 1)), false},
      {"damaged header", pb::bytes(2, pb::varint(1, 200) + pb::bytes(4, "\x0a\x09x"s)), false},
      {"damaged after the response", pb::bytes(2, response) + "\x18"s, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = tu::ChromiumCacheStorageMetadata::parse(c.stream0);
    EXPECT_EQ(m.has_value(), c.read);
  }
  const auto m = tu::ChromiumCacheStorageMetadata::parse(pb::bytes(2, response));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->headers.size(), 1u);
  EXPECT_EQ(m->headers[0], std::make_pair("A"s, "b"s));
}

// --- index.txt -------------------------------------------------------------

std::string utf16le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(ChromiumCacheStorageRecordsTest, IndexOfTheFixture) {
  const auto index = tu::ChromiumCacheStorageIndex::parse(readFile(kOrigin + "/index.txt"));
  EXPECT_TRUE(index.whole);
  EXPECT_EQ(index.origin, "http://pwa.lantern.example/");
  ASSERT_EQ(index.caches.size(), 2u);
  EXPECT_EQ(index.caches[0].name, "lantern-static-v3");
  EXPECT_EQ(index.caches[0].folder, "3cc8cb2a-b974-4520-878b-237c98db9c13");
  EXPECT_EQ(index.caches[1].name, "lantern-runtime-caf\xc3\xa9");
  EXPECT_EQ(index.caches[1].folder, "ec713c33-3262-40b5-9006-43cb889e52ad");
}

TEST(ChromiumCacheStorageRecordsTest, CacheNamesAndFoldersAsAUserMaySeeThem) {
  const std::string origin = pb::bytes(2, "https://a.example/");
  struct Case {
    const char* what;
    std::string cache;       // the cache's message
    std::string name;        // as shown; "-" when the cache is not taken
  };
  const std::string longName(300, 'n');
  const std::vector<Case> cases = {
      {"UTF-16 before UTF-8",
       pb::bytes(1, "old") + pb::bytes(2, "f") + pb::bytes(7, utf16le(u"caf\u00e9 \u732b")),
       "caf\xc3\xa9 \xe7\x8c\xab"},
      {"UTF-16 of an odd length", pb::bytes(1, "utf8") + pb::bytes(2, "f") + pb::bytes(7, "abc"), "utf8"},
      {"unpaired surrogate", pb::bytes(2, "f") + pb::bytes(7, utf16le(u"a") + "\x00\xd8"s),
       "a\xef\xbf\xbd"},
      {"control characters", pb::bytes(1, "a\nb\x01\x7f") + pb::bytes(2, "f"),
       "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd"},
      {"not UTF-8", pb::bytes(1, "\xff") + pb::bytes(2, "f"), "\xef\xbf\xbd"},
      {"a long name cut", pb::bytes(1, longName) + pb::bytes(2, "f"),
       std::string(200, 'n') + "\xe2\x80\xa6"},
      {"folder ..", pb::bytes(1, "x") + pb::bytes(2, ".."), "-"},
      {"folder with a slash", pb::bytes(1, "x") + pb::bytes(2, "a/b"), "-"},
      {"folder with a NUL", pb::bytes(1, "x") + pb::bytes(2, "a\0b"s), "-"},
      {"no folder", pb::bytes(1, "x"), "-"},
      {"folder as a varint", pb::bytes(1, "x") + pb::varint(2, 3), "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto index = tu::ChromiumCacheStorageIndex::parse(pb::bytes(1, c.cache) + origin);
    if (c.name == "-") {
      EXPECT_TRUE(index.caches.empty());
      EXPECT_FALSE(index.whole);
      continue;
    }
    ASSERT_EQ(index.caches.size(), 1u);
    EXPECT_EQ(index.caches[0].name, c.name);
    EXPECT_EQ(index.caches[0].folder, "f");
    EXPECT_TRUE(index.whole);
  }
}

TEST(ChromiumCacheStorageRecordsTest, TheOriginComesFromTheStorageKeyWhenNotGiven) {
  const std::string cache = pb::bytes(1, pb::bytes(1, "c") + pb::bytes(2, "f"));
  auto index = tu::ChromiumCacheStorageIndex::parse(
      cache + pb::bytes(3, "https://a.example/^0https://top.example"));
  EXPECT_EQ(index.origin, "https://a.example/");
  EXPECT_TRUE(index.whole);
  index = tu::ChromiumCacheStorageIndex::parse(cache);
  EXPECT_EQ(index.origin, "");
  EXPECT_FALSE(index.whole);  // a browser always names the origin
}

// Every prefix of the real messages, and every byte changed: never a crash,
// and a damaged index keeps what it read before the damage.
TEST(ChromiumCacheStorageRecordsTest, EveryCutAndEveryChangedByteIsSurvived) {
  const std::string index = readFile(kOrigin + "/index.txt");
  const std::string stream0 = stream0Of(kRuntime + "/7ff7c65c2916ff08_0");
  ASSERT_EQ(index.size(), 281u);
  ASSERT_FALSE(stream0.empty());
  for (std::size_t cut = 0; cut < index.size(); ++cut) {
    const auto parsed = tu::ChromiumCacheStorageIndex::parse(index.substr(0, cut));
    // Cut before the origin's end it is not whole; after, at the end of a
    // field, it cannot be told from a whole one.
    if (cut < 0xf8) {
      EXPECT_FALSE(parsed.whole) << cut;
    }
    if (cut >= 0x67) {
      ASSERT_GE(parsed.caches.size(), 1u) << cut;
      EXPECT_EQ(parsed.caches[0].name, "lantern-static-v3");
    }
  }
  // The response ends at 378; the entry time's 9 bytes follow.
  ASSERT_EQ(stream0.size(), 387u);
  for (std::size_t cut = 0; cut < stream0.size(); ++cut)
    EXPECT_EQ(tu::ChromiumCacheStorageMetadata::parse(stream0.substr(0, cut)).has_value(),
              cut == 378)
        << cut;
  for (const std::string* message : {&index, &stream0})
    for (std::size_t at = 0; at < message->size(); ++at)
      for (const char flip : {'\x01', '\x80', '\xff'}) {
        std::string changed = *message;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        tu::ChromiumCacheStorageIndex::parse(changed);
        tu::ChromiumCacheStorageMetadata::parse(changed);
      }
}

}  // namespace
