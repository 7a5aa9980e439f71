/*
 * Checks judgeResponse, which weighs a parsed head against what the store knows of the body and
 * gives either a copy length or a NoCopy reason. The store may know the body's size, whether its
 * stored ranges cover a total, and whether it was cut short. Also checks the reason words from
 * noCopyText, and resourceLength, which takes a total from Content-Range for 206 answers and from
 * Content-Length otherwise.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browsercache/http/ResponsePolicy.h"

using namespace tessarine::browsercache;
using namespace std::string_literals;

namespace {

// Marks a row where StoredBody.size is left unset.
constexpr std::uint64_t kNone = ~0ull;  // no size known

// Ranges stored of a resource: they cover [0, total) when total <= `upTo`.
std::function<bool(std::uint64_t)> rangesUpTo(std::uint64_t upTo) {
  // A total of 0 never counts as covered, whatever upTo is.
  return [upTo](std::uint64_t total) { return total > 0 && total <= upTo; };
}

// A 200 copies when its stored size matches Content-Length, or, with no length given, when the
// size is known. A 206 copies only if its range is the whole resource, or if the stored ranges
// cover the total: 0-99/500 with pieces up to 500 copies 500 bytes, but up to 499 it gives range
// only. Redirects, error codes, a missing answer and an unknown coding each have their own reason,
// and gzip does not block a copy.
TEST(ResponsePolicyTest, EachStoredResponseHasItsVerdict) {
  struct Case {
    const char* what;
    std::string head;
    std::uint64_t size;        // kNone: the store gives no size
    std::uint64_t rangesUpTo;  // 0: one run
    bool truncated;
    NoCopy expected;
    std::uint64_t length;  // with a copy
  } const cases[] = {
      {"200 without a length", "HTTP/1.1 200 OK\n", 10, 0, false, NoCopy::kNone, 10},
      {"200 with its length", "HTTP/1.1 200 OK\nContent-Length: 10\n", 10, 0, false, NoCopy::kNone, 10},
      {"203 with its length", "HTTP/1.1 203 X\nContent-Length: 10\n", 10, 0, false, NoCopy::kNone, 10},
      {"empty 200", "HTTP/1.1 200 OK\nContent-Length: 0\n", 0, 0, false, NoCopy::kNone, 0},
      {"200 stored short", "HTTP/1.1 200 OK\nContent-Length: 99\n", 10, 0, false, NoCopy::kPartial, 0},
      {"200 with a bad length", "HTTP/1.1 200 OK\nContent-Length: 1x\n", 10, 0, false, NoCopy::kPartial, 0},
      {"200 marked cut short", "HTTP/1.1 200 OK\n", 10, 0, true, NoCopy::kPartial, 0},
      {"200 with no size known", "HTTP/1.1 200 OK\n", kNone, 0, false, NoCopy::kPartial, 0},
      {"206 of the whole resource", "HTTP/1.1 206 P\nContent-Range: bytes 0-9/10\nContent-Length: 10\n",
       10, 0, false, NoCopy::kNone, 10},
      {"206 of the whole, stored short", "HTTP/1.1 206 P\nContent-Range: bytes 0-9/10\n", 4, 0, false,
       NoCopy::kPartial, 0},
      {"206 of the whole, marked cut short", "HTTP/1.1 206 P\nContent-Range: bytes 0-9/10\n", 10, 0,
       true, NoCopy::kPartial, 0},
      {"206 from byte 0, not to the end", "HTTP/1.1 206 P\nContent-Range: bytes 0-4/10\n", 5, 0, false,
       NoCopy::kRangeOnly, 0},
      {"206 not from byte 0", "HTTP/1.1 206 P\nContent-Range: bytes 5-9/10\n", 5, 0, false,
       NoCopy::kRangeOnly, 0},
      {"206 of an unknown total", "HTTP/1.1 206 P\nContent-Range: bytes 0-9/*\n", 10, 0, false,
       NoCopy::kRangeOnly, 0},
      {"206 pieces that cover", "HTTP/1.1 206 P\nContent-Range: bytes 0-99/500\n", kNone, 500, false,
       NoCopy::kNone, 500},
      {"206 pieces that do not", "HTTP/1.1 206 P\nContent-Range: bytes 0-99/500\n", kNone, 499, false,
       NoCopy::kRangeOnly, 0},
      {"200 pieces that cover its length", "HTTP/1.1 200 OK\nContent-Length: 300\n", 300, 300, false,
       NoCopy::kNone, 300},
      {"200 pieces, size known, no length", "HTTP/1.1 200 OK\n", 300, 300, false, NoCopy::kNone, 300},
      {"200 pieces, nothing tells the length", "HTTP/1.1 200 OK\n", kNone, 300, false,
       NoCopy::kRangeOnly, 0},
      {"200 pieces stored short of the length", "HTTP/1.1 200 OK\nContent-Length: 300\n", 200, 300,
       false, NoCopy::kPartial, 0},
      {"301", "HTTP/1.1 301 Moved\nLocation: /x\n", 0, 0, false, NoCopy::kRedirect, 0},
      {"304", "HTTP/1.1 304 Not Modified\n", 0, 0, false, NoCopy::kRedirect, 0},
      {"404 with a body", "HTTP/1.1 404 Not Found\nContent-Length: 10\n", 10, 0, false,
       NoCopy::kErrorAnswer, 0},
      {"503", "HTTP/1.1 503 Busy\n", 0, 0, false, NoCopy::kErrorAnswer, 0},
      {"204", "HTTP/1.1 204 No Content\n", 0, 0, false, NoCopy::kNoAnswer, 0},
      {"no status line", "", 10, 0, false, NoCopy::kNoAnswer, 0},
      {"a coding not undone", "HTTP/1.1 200 OK\nContent-Encoding: x-unknown\n", 10, 0, false,
       NoCopy::kNotDecodable, 0},
      {"gzip is undone", "HTTP/1.1 200 OK\nContent-Encoding: gzip\n", 10, 0, false, NoCopy::kNone, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh StoredBody for each row, so size stays unset for kNone and rangesCover stays empty
    // for one-run rows.
    StoredBody body;
    if (c.size != kNone) body.size = c.size;
    if (c.rangesUpTo) body.rangesCover = rangesUpTo(c.rangesUpTo);
    body.truncated = c.truncated;
    const ResponseVerdict v = judgeResponse(HttpHeaders::parse(c.head), body);
    // The reason word is streamed so a failure shows it, not only the enum value.
    EXPECT_EQ(v.noCopy, c.expected) << noCopyText(v.noCopy);
    // hasCopy must agree with the reason being kNone, and length is compared only when a copy
    // exists.
    EXPECT_EQ(v.hasCopy(), c.expected == NoCopy::kNone);
    if (v.hasCopy()) {
      EXPECT_EQ(v.length, c.length);
    }
  }
}

TEST(ResponsePolicyTest, ReasonsAreTheWordsTheListShows) {
  // kNone maps to an empty word, and each other checked reason maps to its own word.
  EXPECT_STREQ(noCopyText(NoCopy::kNone), "");
  EXPECT_STREQ(noCopyText(NoCopy::kPartial), "partial");
  EXPECT_STREQ(noCopyText(NoCopy::kRangeOnly), "range only");
  EXPECT_STREQ(noCopyText(NoCopy::kErrorAnswer), "error answer");
  EXPECT_STREQ(noCopyText(NoCopy::kRedirect), "redirect");
}

TEST(ResponsePolicyTest, ResourceLengthFromHeaders) {
  struct Case {
    const char* head;
    std::optional<std::uint64_t> total;
  } const cases[] = {
      {"HTTP/1.1 200 OK\nContent-Length: 83\n", 83},
      {"HTTP/1.1 200 OK\nContent-Length:  0 \n", 0},
      {"HTTP/1.1 200 OK\n", std::nullopt},
      {"HTTP/1.1 200 OK\nContent-Length: -4\n", std::nullopt},
      {"HTTP/1.1 200 OK\nContent-Length: 12a\n", std::nullopt},
      {"HTTP/1.1 200 OK\nContent-Length: 99999999999999999999\n", std::nullopt},
      {"HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-65535/200000\n"
       "Content-Length: 200000\n", 200000},
      {"HTTP/1.1 206 Partial Content\ncontent-range: BYTES 5-5/6\n", 6},
      {"HTTP/1.1 206 Partial Content\nContent-Range: bytes */300\n", 300},
      {"HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-9/*\n", std::nullopt},
      {"HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-10/10\n", std::nullopt},
      {"HTTP/1.1 206 Partial Content\nContent-Range: bytes 9-3/10\n", std::nullopt},
      {"HTTP/1.1 206 Partial Content\nContent-Range: items 0-1/2\n", std::nullopt},
      {"HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-1\n", std::nullopt},
      {"HTTP/1.1 206 Partial Content\nContent-Length: 200000\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resourceLength(HttpHeaders::parse(c.head)),
              c.total)
        << c.head;
  }
}

}  // namespace
