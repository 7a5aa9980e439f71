/*
 * Reads a generated cache back through its Container and checks it against what the generator
 * recorded. It compares the enumerated count first, then matches each entry to its URL, checks
 * that the graphics classification by extension agrees, and streams each body through zlib's
 * CRC-32 to compare the sum and the length. It stops at the first mismatch with a message on
 * stderr.
 */
#include "GeneratedCacheCheck.h"

#include <cstdio>
#include <vector>

#include <zlib.h>

#include "RecoveryVsCp.h"
#include "browsercache/Container.h"

namespace tessarine::bench {

bool GeneratedCacheCheck::verify(browsercache::Container& container,
                                 const std::map<std::string, ExpectedBody>& expected,
                                 std::size_t entryFiles, int* graphics) {
  const auto entries = container.enumerate();
  // The count is checked first, so missing or extra entries fail before any body is read.
  if (entries.size() != entryFiles) {
    std::fprintf(stderr, "%zu entries enumerated, %zu written\n", entries.size(), entryFiles);
    return false;
  }
  const QStringList graphicExts = RecoveryVsCp::graphicsExtensions();
  // One 1 MiB buffer is reused for every body.
  std::vector<char> buffer(1 << 20);
  *graphics = 0;
  for (const auto& e : entries) {
    const auto it = expected.find(e.url);
    if (it == expected.end() || e.localPath.empty()) {
      std::fprintf(stderr, "unexpected or copy-less entry %s\n", e.url.c_str());
      return false;
    }
    const bool graphic =
        graphicExts.contains("." + QString::fromStdString(e.fileExtension), Qt::CaseInsensitive);
    if (graphic != it->second.graphic) {
      std::fprintf(stderr, "%s named %s\n", e.url.c_str(), e.localPath.c_str());
      return false;
    }
    *graphics += graphic;
    std::unique_ptr<browsercache::BodyStream> body;
    const browsercache::Status opened = container.openBody(e, &body);
    // crc32_z with a null buffer yields the initial CRC value.
    uLong crc = crc32_z(0L, nullptr, 0);
    std::uint64_t size = 0;
    // read returns 0 at the end and a negative value on error; on error the body is dropped, so
    // the check below fails.
    for (std::int64_t got; body && (got = body->read(buffer.data(), buffer.size())) != 0;) {
      if (got < 0) {
        body.reset();
        break;
      }
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()),
                    static_cast<std::size_t>(got));
      size += static_cast<std::uint64_t>(got);
    }
    // This also catches a failed openBody, which leaves body null; the message then shows the open
    // status instead.
    if (!body || crc != it->second.crc || size != it->second.size) {
      std::fprintf(stderr, "body of %s does not read back (%s)\n", e.url.c_str(),
                   opened.isOk() ? body ? body->error().c_str() : "read failed"
                                 : opened.message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace tessarine::bench
