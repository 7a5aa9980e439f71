// libFuzzer target: Firefox's Snappy-framed bodies. Byte 0 picks how the
// framed bytes trickle in and how much each read asks for; the rest is the
// body file. It is decoded to its end or its first error, and sized from its
// chunk headers: a body that decodes must have been sized to its length.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "browsercache/firefox/domcache/SnappyFramedBodyStream.h"

using namespace tessarine::browsercache;

namespace {

// The framed body in pieces of at most `piece` bytes, as a file might give it.
class PieceStream : public BodyStream {
 public:
  PieceStream(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::int64_t read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, piece_, bytes_.size() - at_});
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return std::int64_t(k);
  }
  std::string error() const override { return "no error"; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

constexpr std::size_t kPieces[] = {1, 7, 4096, 1 << 20};
constexpr std::size_t kReads[] = {1, 100, 4096, 65536};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string framed(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t piece = kPieces[data[0] & 3];
  const std::size_t want = kReads[(data[0] >> 2) & 3];

  std::uint64_t declared = 0;
  const bool sized =
      snappyFramedLength(
          [&](std::uint64_t offset, void* buf, std::size_t n) {
            if (offset > framed.size() || n > framed.size() - offset) return false;
            std::memcpy(buf, framed.data() + offset, n);
            return true;
          },
          framed.size(), &declared)
          .isOk();

  SnappyFramedBodyStream stream(std::make_unique<PieceStream>(framed, piece));
  static char buf[65536];
  std::uint64_t total = 0;
  for (;;) {
    const std::int64_t got = stream.read(buf, want);
    if (got < 0) {
      if (stream.error().empty()) std::abort();  // a failure says why
      return 0;
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > want) std::abort();
    total += static_cast<std::uint64_t>(got);
  }
  if (!sized || declared != total) std::abort();  // the two readings must agree
  return 0;
}
