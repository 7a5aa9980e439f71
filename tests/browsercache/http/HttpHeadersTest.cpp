/*
 * Checks HttpHeaders::parse against heads that end their lines with NUL, CR LF or bare LF, then
 * checks its case-blind value lookup, its text() rendering, and the Content-Range and number
 * parsers. Each table row runs under SCOPED_TRACE, so a failure names its case. Parse results are
 * compared against the status, the statusLine and the ordered name-value list.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "browsercache/http/HttpHeaders.h"

using tessarine::browsercache::HttpHeaders;
using tessarine::browsercache::headerNumber;
using tessarine::browsercache::parseContentRange;
using namespace std::string_literals;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One parse expectation. The status is 0 whenever the status line is missing or its code is not
// exactly three digits. The fields keep the head's order, and a folded continuation is joined to
// the field before it with single spaces.
struct ParseCase {
  const char* what;
  std::string text;
  int status;
  std::string statusLine;
  Fields fields;
};

TEST(HttpHeadersTest, ParsesEveryLineEnding) {
  // Rows holding NULs use the s literal so the std::string keeps every byte; a plain literal would
  // end at the first NUL.
  const std::vector<ParseCase> cases = {
      {"chromium NUL-separated",
       "HTTP/1.1 200 OK\0Content-Type: image/gif\0Content-Length: 83\0\0"s,
       200, "HTTP/1.1 200 OK",
       {{"Content-Type", "image/gif"}, {"Content-Length", "83"}}},
      {"CR LF, body after the empty line ignored",
       "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nX-Body: no\r\n", 404,
       "HTTP/1.0 404 Not Found", {{"Server", "x"}}},
      {"bare LF, values trimmed, empty value kept",
       "HTTP/1.1 301 Moved\nLocation:   /img/banner.gif  \nX-Empty:\n", 301,
       "HTTP/1.1 301 Moved", {{"Location", "/img/banner.gif"}, {"X-Empty", ""}}},
      {"folded line joins the field before it",
       "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\n\tc\r\n", 200, "HTTP/1.1 200 OK",
       {{"X-Long", "a b c"}}},
      {"lines without colon or name skipped",
       "HTTP/1.1 200 OK\r\nnonsense\r\n: novalue\r\nA: 1\r\n", 200,
       "HTTP/1.1 200 OK", {{"A", "1"}}},
      {"HTTP/2 status line without reason", "HTTP/2 204\r\n", 204, "HTTP/2 204", {}},
      {"no status line: first line is a field", "Content-Type: text/plain\r\n", 0,
       "", {{"Content-Type", "text/plain"}}},
      {"unreadable status code kept as 0", "HTTP/1.1 2x0 OK\r\nA: b\r\n", 0,
       "HTTP/1.1 2x0 OK", {{"A", "b"}}},
      {"four-digit status is unreadable", "HTTP/1.1 2000 OK\r\n", 0,
       "HTTP/1.1 2000 OK", {}},
      {"blank lines before the head skipped", "\r\n\r\nHTTP/1.1 203 X\r\n", 203,
       "HTTP/1.1 203 X", {}},
      {"empty", "", 0, "", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpHeaders h = HttpHeaders::parse(c.text);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.statusLine, c.statusLine);
    // Fields compare as an ordered vector, so a parser that reordered fields or dropped a
    // duplicate fails here.
    EXPECT_EQ(h.fields, c.fields);
  }
}

// Two fields differ only in the case of their names. The value lookup returns the first one in
// head order. An absent name gives an empty string, not a failure.
TEST(HttpHeadersTest, ValueIsFirstMatchWithoutRegardToCase) {
  const HttpHeaders h = HttpHeaders::parse(
      "HTTP/1.1 200 OK\r\ncontent-ENCODING: gzip\r\nContent-Encoding: br\r\n");
  EXPECT_EQ(h.value("Content-Encoding"), "gzip");
  EXPECT_EQ(h.value("CONTENT-encoding"), "gzip");
  EXPECT_EQ(h.value("Content-Type"), "");
}

// text() writes the status line and each field with CR LF, one space after the colon, and a
// closing empty line. The doubled space before the ETag value shows that values are trimmed when
// parsed, not kept as sent.
TEST(HttpHeadersTest, TextIsCrLfHeadEndingInEmptyLine) {
  const HttpHeaders h = HttpHeaders::parse(
      "HTTP/1.1 200 OK\0Content-Type: image/gif\0ETag:  \"x\"\0\0"s);
  EXPECT_EQ(h.text(),
            "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nETag: \"x\"\r\n\r\n");
  // Parsing the rendered text again gives the same fields, so text and parse round-trip.
  EXPECT_EQ(HttpHeaders::parse(h.text()).fields, h.fields);
  // A default head has no status line and no fields, so its text is only the closing empty line.
  EXPECT_EQ(HttpHeaders().text(), "\r\n");
}

TEST(HttpHeadersTest, ContentRangeAndNumbers) {
  struct Case {
    const char* value;
    bool parses, hasRange, whole;
    std::uint64_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 0-99/100", true, true, true, 0, 99, 100},
      {"Bytes  0-99/100 ", true, true, true, 0, 99, 100},
      {"bytes 10-99/100", true, true, false, 10, 99, 100},
      {"bytes 0-98/100", true, true, false, 0, 98, 100},
      {"bytes */300", true, false, false, 0, 0, 300},
      {"bytes 0-100/100", false, false, false, 0, 0, 0},
      {"bytes 9-3/10", false, false, false, 0, 0, 0},
      {"bytes 0-9/*", false, false, false, 0, 0, 0},
      {"items 0-1/2", false, false, false, 0, 0, 0},
      {"bytes 0-1", false, false, false, 0, 0, 0},
      {"bytes 0-99999999999999999999/100", false, false, false, 0, 0, 0},
      {"", false, false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = parseContentRange(c.value);
    // ASSERT stops the test at once, so the fields of an empty optional are never read.
    ASSERT_EQ(range.has_value(), c.parses);
    if (!range) continue;
    EXPECT_EQ(range->hasRange, c.hasRange);
    EXPECT_EQ(range->whole(), c.whole);
    EXPECT_EQ(range->total, c.total);
    if (c.hasRange) {
      EXPECT_EQ(range->first, c.first);
      EXPECT_EQ(range->last, c.last);
    }
  }
  // headerNumber trims spaces and accepts only plain decimal digits up to the signed 64-bit
  // maximum. One more than that gives no value, and so do a sign, hex, an inner space or empty
  // text.
  EXPECT_EQ(headerNumber(" 42 "), 42u);
  EXPECT_EQ(headerNumber("9223372036854775807"), 9223372036854775807u);
  for (const char* bad : {"", "4 2", "+4", "-1", "0x10", "9223372036854775808"})
    EXPECT_FALSE(headerNumber(bad)) << bad;
}

}  // namespace
