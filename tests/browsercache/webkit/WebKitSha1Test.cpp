#include "browsercache/webkit/WebKitSha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include <QCryptographicHash>

namespace tessarine::browsercache {
namespace {

// Every length about a block's edges and the padding's, fed whole and in
// pieces that straddle them, gives Qt's digest.
TEST(WebKitSha1Test, GivesQtsDigestForEveryLengthAndPiecing) {
  std::mt19937_64 random(17);
  std::string data(200000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (const std::size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4096,
                                   65537, 200000}) {
    const QByteArray want = QCryptographicHash::hash(
        QByteArrayView(data.data(), static_cast<qsizetype>(length)), QCryptographicHash::Sha1);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                                    std::size_t{1000}, length + 1}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      WebKitSha1 sha;
      for (std::size_t at = 0; at < length; at += piece)
        sha.add(std::string_view(data).substr(at, std::min(piece, length - at)));
      const WebKitSha1::Digest got = sha.finish();
      ASSERT_EQ(want.size(), 20);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0);
      if (piece == 1) {
        const WebKitSha1::Digest whole = WebKitSha1::of(std::string_view(data).substr(0, length));
        EXPECT_EQ(std::memcmp(whole.data(), want.data(), whole.size()), 0);
      }
    }
  }
}

}  // namespace
}  // namespace tessarine::browsercache
