/*
 * Tests SparseRangeAssembler, which takes byte ranges of one resource, each with an opener
 * callback, and joins them into one BodyStream once they cover [0, total). Each test adds pieces
 * through add, then calls covers and open. The opener callbacks either record what the assembler
 * asks for or hand out fake bytes. From that the tests check the coverage decision, which piece
 * serves each byte, which pieces add refuses, and how a broken piece fails the joined read.
 * StringStream and readAll read in mismatched sizes so that reads cross piece boundaries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browsercache/Container.h"
#include "browsercache/http/HttpHeaders.h"
#include "browsercache/body/SparseRangeAssembler.h"
#include "support/ContainerCalls.h"

namespace tu = tessarine::browsercache;

namespace {

// Bytes of a string, handed out in small reads.
class StringStream : public tu::BodyStream {
 public:
  explicit StringStream(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t read(char* buf, std::size_t n) override {
    // Caps each read at 7 bytes and at what is left. A caller asking for 11 gets 7, then 7, and
    // then 0 once pos_ reaches the end.
    n = std::min<std::size_t>({n, bytes_.size() - pos_, 7});
    bytes_.copy(buf, n, pos_);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::string error() const override { return {}; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// Fills a deterministic pattern so a misplaced byte shows up. The i / 251 term stops it repeating
// every 256 bytes: i = 300 gives (39300 + 1) & 0xff = 133.
std::string resource(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

struct Range {
  std::uint64_t offset, length;
};

// Adds pieces cut from `data`; counts every byte an opener hands out.
struct Fixture {
  std::string data;
  tu::SparseRangeAssembler a;
  std::uint64_t opened = 0;
  void add(const std::vector<Range>& ranges) {
    for (const Range& r : ranges) {
      // A range starting past the data, as {200, 5} with total 50, gets an empty piece. substr
      // clips a length that runs past the end, so {50, 500} over 100 bytes holds 50.
      const std::string piece = r.offset < data.size()
                                    ? data.substr(r.offset, r.length)
                                    : std::string();
      a.add(r.offset, r.length,
            [this, piece](std::uint64_t skip, std::uint64_t length,
                          std::unique_ptr<tu::BodyStream>* out) {
              // Adds the length the assembler requests, not what the stream holds. The check that
              // opened equals the total therefore shows the requests never overlapped.
              opened += length;
              *out = std::make_unique<StringStream>(
                  skip < piece.size() ? piece.substr(skip, length) : "");
              return tu::Status::ok();
            });
    }
  }
};

// Returns nullopt on the first failed read and the bytes so far on a zero-length read. The 11-byte
// buffer against the stream's 7-byte cap keeps reads uneven.
std::optional<std::string> readAll(tu::BodyStream& s) {
  std::string out;
  char buf[11];
  while (true) {
    const std::int64_t got = s.read(buf, sizeof buf);
    if (got < 0) return std::nullopt;
    if (got == 0) return out;
    out.append(buf, static_cast<std::size_t>(got));
  }
}

TEST(SparseRangeAssembler, CoverageAndBytes) {
  struct Case {
    const char* what;
    std::uint64_t total;
    std::vector<Range> ranges;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"one whole piece", 100, {{0, 100}}, true},
      {"abutting, out of order", 100, {{60, 40}, {0, 30}, {30, 30}}, true},
      {"the fixture's split first range", 65536, {{0, 3783}, {3783, 61753}}, true},
      {"overlaps", 100, {{0, 50}, {40, 30}, {20, 80}}, true},
      {"duplicates", 100, {{0, 100}, {0, 100}, {0, 100}}, true},
      {"piece inside another", 100, {{10, 5}, {0, 100}, {50, 10}}, true},
      {"piece past the total is cut", 100, {{0, 60}, {50, 500}}, true},
      {"pieces wholly past the total ignored", 50, {{0, 50}, {50, 10}, {200, 5}}, true},
      {"gap in the middle", 100, {{0, 50}, {51, 49}}, false},
      {"head missing", 100, {{1, 99}}, false},
      {"tail missing", 100, {{0, 99}}, false},
      {"the fixture's sparse ranges", 200000,
       {{0, 3783}, {3783, 61753}, {150001, 20000}}, false},
      {"nothing", 100, {}, false},
      {"zero total", 0, {{0, 10}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.data = resource(static_cast<std::size_t>(c.total));
    f.add(c.ranges);
    // In "gap in the middle", {0, 50} and {51, 49} leave byte 50 uncovered. covers is then false,
    // and open must give kNotFound with no stream.
    EXPECT_EQ(f.a.covers(c.total), c.covered);
    std::unique_ptr<tu::BodyStream> s;
    const tu::Status error = f.a.open(c.total, &s);
    if (!c.covered) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(error.kind(), tessarine::test::Kind::kNotFound);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(*s), f.data);
    EXPECT_EQ(f.opened, c.total);  // each byte read once
  }
}

// The opener ignores skip and fills length copies of the piece's letter, so the letters show which
// piece served each byte. In the last case, a serves bytes 0 and 1. At byte 2, b reaches 4, d
// reaches 7 and c reaches 8, so c is read to its end.
TEST(SparseRangeAssembler, OverlapsReadEachByteFromOnePiece) {
  struct Case {
    const char* what;
    std::vector<std::pair<Range, char>> pieces;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"first piece read to its end", {{{0, 4}, 'a'}, {{2, 6}, 'b'}}, "aaaabbbb"},
      {"longer piece wins", {{{0, 3}, 'a'}, {{0, 8}, 'b'}}, "bbbbbbbb"},
      {"tie: first added", {{{0, 8}, 'a'}, {{0, 8}, 'b'}}, "aaaaaaaa"},
      {"three layers", {{{0, 2}, 'a'}, {{1, 4}, 'b'}, {{3, 5}, 'c'}}, "aabbbccc"},
      {"furthest of those holding the next byte",
       {{{0, 2}, 'a'}, {{1, 3}, 'b'}, {{2, 6}, 'c'}, {{1, 6}, 'd'}}, "aacccccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tu::SparseRangeAssembler a;
    for (const auto& [r, fill] : c.pieces) {
      a.add(r.offset, r.length,
            [fill](std::uint64_t, std::uint64_t length, std::unique_ptr<tu::BodyStream>* out) {
              *out = std::make_unique<StringStream>(
                  std::string(static_cast<std::size_t>(length), fill));
              return tu::Status::ok();
            });
    }
    std::unique_ptr<tu::BodyStream> s;
    EXPECT_TRUE(a.open(c.body.size(), &s).isOk());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(*s), c.body);
  }
}

// Zero lengths are refused, as are ends past uint64 or past int64 max. So {kI64, 1} fails, while
// {0, kI64} and {kI64 - 1, 1}, which end exactly at int64 max, pass.
TEST(SparseRangeAssembler, RefusesBadPieces) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kI64 = std::numeric_limits<std::int64_t>::max();
  auto opener = [](std::uint64_t, std::uint64_t, std::unique_ptr<tu::BodyStream>* out) {
    *out = std::make_unique<StringStream>("");
    return tu::Status::ok();
  };
  struct Case {
    std::uint64_t offset, length;
    bool added;
  } const cases[] = {
      {0, 0, false},       {5, 0, false},    {kMax, 1, false},
      {1, kMax, false},    {kI64, 1, false}, {0, kI64, true},
      {kI64 - 1, 1, true}, {0, 1, true},
  };
  for (const Case& c : cases) {
    tu::SparseRangeAssembler a;
    EXPECT_EQ(a.add(c.offset, c.length, opener), c.added)
        << c.offset << "+" << c.length;
  }
  tu::SparseRangeAssembler a;
  // A null opener is refused and leaves no piece, so nothing covers any total.
  EXPECT_FALSE(a.add(0, 1, nullptr));
  EXPECT_EQ(a.pieceCount(), 0u);
  EXPECT_FALSE(a.covers(kI64));
}

TEST(SparseRangeAssembler, BrokenPiecesFailTheRead) {
  struct Case {
    const char* what;
    bool opens;
    std::size_t hands;  // bytes the piece's stream really has
  } const cases[] = {
      {"cannot be opened", false, 0},
      {"ends early", true, 5},
      {"empty", true, 0},
      {"longer than its length", true, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tu::SparseRangeAssembler a;
    a.add(0, 10, [](std::uint64_t, std::uint64_t, std::unique_ptr<tu::BodyStream>* out) {
      *out = std::make_unique<StringStream>(std::string(10, 'x'));
      return tu::Status::ok();
    });
    // The second piece either cannot open or hands 5, 0 or 11 bytes against its length of 10.
    a.add(10, 10,
          [c](std::uint64_t, std::uint64_t, std::unique_ptr<tu::BodyStream>* out) {
            if (!c.opens) return tu::Status::busy("held by another program");
            *out = std::make_unique<StringStream>(std::string(c.hands, 'y'));
            return tu::Status::ok();
          });
    std::unique_ptr<tu::BodyStream> s;
    // open still succeeds. The broken piece shows up only as a failed read with an error message,
    // never as a short body.
    EXPECT_TRUE(a.open(20, &s).isOk());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(*s), std::nullopt);
    EXPECT_FALSE(s->error().empty());
    char b;
    EXPECT_EQ(s->read(&b, 1), -1);  // stays failed
  }
}

}  // namespace
