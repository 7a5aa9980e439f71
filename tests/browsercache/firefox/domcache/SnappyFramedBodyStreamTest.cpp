#include "browsercache/firefox/domcache/SnappyFramedBodyStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <snappy-c.h>

#include "browsercache/firefox/domcache/FirefoxDomCacheFormat.h"

namespace tessarine::browsercache {
namespace {

const std::string kSet = std::string(TESSARINE_TEST_DATA) + "/firefox-domcache";
const std::string kCache = kSet + "/storage/default/http+++app.fernleaf.example/cache";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// Framed bytes served from memory, `piece` bytes a read at most.
class MemoryStream : public BodyStream {
 public:
  MemoryStream(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::int64_t read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, piece_, bytes_.size() - pos_});
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return static_cast<std::int64_t>(k);
  }
  std::string error() const override { return {}; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

struct Decoded {
  bool ok = false;
  std::string bytes;
  std::string error;
};

Decoded decode(const std::string& framed, std::size_t piece = 1 << 16) {
  SnappyFramedBodyStream s(std::make_unique<MemoryStream>(framed, piece));
  Decoded d;
  char buf[7000];  // not a chunk's size, so reads end inside chunks
  for (;;) {
    const std::int64_t got = s.read(buf, sizeof buf);
    if (got < 0) {
      d.error = s.error();
      return d;
    }
    if (got == 0) break;
    d.bytes.append(buf, static_cast<std::size_t>(got));
  }
  d.ok = true;
  return d;
}

// What the chunk headers alone declare; nullopt when they are unsound.
std::optional<std::uint64_t> declared(const std::string& framed) {
  std::uint64_t length = 0;
  const Status s = snappyFramedLength(
      [&](std::uint64_t offset, void* buf, std::size_t n) {
        if (offset > framed.size() || n > framed.size() - offset) return false;
        std::memcpy(buf, framed.data() + offset, n);
        return true;
      },
      framed.size(), &length);
  if (!s.isOk()) return std::nullopt;
  return length;
}

// CRC-32C bit by bit: the test's own, not the library's.
std::uint32_t crc32cRegister(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return crc;
}

std::uint32_t masked(std::uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xa282ead8u; }

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string chunk(std::uint8_t type, const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return std::string(1, static_cast<char>(type)) + le32(n).substr(0, 3) + payload;
}

const std::string kIdentifier = chunk(0xFF, "sNaPpY");

std::string compressed(const std::string& data) {
  std::string out(snappy_max_compressed_length(data.size()), '\0');
  std::size_t n = out.size();
  EXPECT_EQ(snappy_compress(data.data(), data.size(), out.data(), &n), SNAPPY_OK);
  out.resize(n);
  return out;
}

// A data chunk as Firefox writes it: its CRC-32C masked without the final
// inversion.
std::string compressedChunk(const std::string& data) {
  return chunk(0x00, le32(masked(crc32cRegister(data))) + compressed(data));
}
std::string uncompressedChunk(const std::string& data) {
  return chunk(0x01, le32(masked(crc32cRegister(data))) + data);
}

std::vector<std::vector<std::string>> manifestRows() {
  std::ifstream in(kSet + "/manifest.tsv");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string>& cols = rows.emplace_back();
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
  }
  return rows;
}

TEST(SnappyFramedBodyStreamTest, EveryBodyFirefoxStoredDecodesToTheOriginal) {
  int bodies = 0;
  for (const auto& cols : manifestRows()) {
    ASSERT_EQ(cols.size(), 15u);
    if (cols[7] != "yes") continue;
    SCOPED_TRACE(cols[0]);
    const std::string framed = readFile(kCache + "/" + cols[14]);
    ASSERT_FALSE(framed.empty());
    for (std::size_t piece : {std::size_t{1} << 16, std::size_t{3}}) {
      const Decoded d = decode(framed, piece);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(sha256Hex(d.bytes), cols[6]);
    }
    EXPECT_EQ(declared(framed), std::stoull(cols[5]));
    ++bodies;
  }
  EXPECT_EQ(bodies, 20);
  EXPECT_EQ(firefox_domcache::kMaxCompressedData,
            snappy_max_compressed_length(firefox_domcache::kMaxChunkData));
}

TEST(SnappyFramedBodyStreamTest, FramingIsReadAsFirefoxWritesIt) {
  const std::string big(70000, 'x');
  const std::string a = "first chunk, compressed", b = "second, stored as it is";
  const std::string full(65536, 'f');
  struct Case {
    const char* what;
    std::string framed;
    std::optional<std::string> bytes;  // nullopt: damaged
    bool sizable;                      // the headers alone read as sound
  };
  std::string badCrc = compressedChunk(a);
  badCrc[4] ^= 1;
  // The framing format's usual checksum (inverted) is not what Firefox
  // writes.
  const std::string standardCrc =
      chunk(0x00, le32(masked(~crc32cRegister(a))) + compressed(a));
  // A preamble declaring fewer bytes than the chunk decodes to.
  std::string overflowing = compressedChunk(a);
  overflowing[8] = static_cast<char>(a.size() - 1);
  const std::string bigChunk = compressedChunk(big.substr(0, 65536));
  const std::vector<Case> cases = {
      {"two chunks of both kinds", kIdentifier + compressedChunk(a) + uncompressedChunk(b),
       a + b, true},
      {"a whole 64 KiB chunk", kIdentifier + compressedChunk(full), full, true},
      {"padding and a skippable chunk skipped",
       kIdentifier + chunk(0xFE, std::string(10, '\0')) + compressedChunk(a) +
           chunk(0x80, "skip me") + uncompressedChunk(b),
       a + b, true},
      {"a second stream identifier", kIdentifier + compressedChunk(a) + kIdentifier, a, true},
      {"an empty file", "", "", true},
      {"the stream identifier alone", kIdentifier, "", true},
      {"an empty data chunk", kIdentifier + uncompressedChunk("") + compressedChunk(a), a, true},
      {"no stream identifier", compressedChunk(a), std::nullopt, false},
      {"a bad stream identifier", chunk(0xFF, "sNaPpX") + compressedChunk(a), std::nullopt,
       false},
      {"a stream identifier of another length", chunk(0xFF, "sNaPpY!") + compressedChunk(a),
       std::nullopt, false},
      {"a chunk checksum wrong", kIdentifier + badCrc, std::nullopt, true},
      {"the standard checksum", kIdentifier + standardCrc, std::nullopt, true},
      {"a chunk expanding beyond its declared size", kIdentifier + overflowing, std::nullopt,
       true},
      {"a chunk declaring more than 64 KiB",
       kIdentifier + chunk(0x00, le32(0) + compressed(big)), std::nullopt, false},
      {"an uncompressed chunk of more than 64 KiB", kIdentifier + uncompressedChunk(big),
       std::nullopt, false},
      {"a compressed chunk longer than 64 KiB compresses to",
       kIdentifier + chunk(0x00, le32(0) + compressed(a) + std::string(80000, '\0')),
       std::nullopt, false},
      {"a reserved unskippable chunk", kIdentifier + chunk(0x02, "??") + compressedChunk(a),
       std::nullopt, false},
      {"a chunk cut short", kIdentifier + bigChunk.substr(0, bigChunk.size() - 1), std::nullopt,
       false},
      {"a chunk header cut short", kIdentifier + compressedChunk(a) + std::string("\x00\x05", 2),
       std::nullopt, false},
      {"garbage after the body", kIdentifier + compressedChunk(a) + "\x03xyz", std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode(c.framed);
    EXPECT_EQ(d.ok, c.bytes.has_value()) << d.error;
    if (c.bytes && d.ok) {
      EXPECT_EQ(d.bytes, *c.bytes);
    }
    if (!c.bytes) {
      EXPECT_NE(d.error, "");
    }
    const auto length = declared(c.framed);
    EXPECT_EQ(length.has_value(), c.sizable);
    if (c.bytes && length) {
      EXPECT_EQ(*length, c.bytes->size());
    }
  }
}

}  // namespace
}  // namespace tessarine::browsercache
