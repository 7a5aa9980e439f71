/*
 * Builds the stream a user saves from a stored body: the CRC check wraps the raw bytes, then
 * decoding wraps that.
 */
#include "browsercache/body/CheckedBody.h"

#include <string>

#include "browsercache/body/ContentDecoder.h"
#include "browsercache/body/CrcCheckedBodyStream.h"

namespace tessarine::browsercache {

Status checkedAndDecoded(std::unique_ptr<BodyStream> raw, std::optional<std::uint32_t> crc,
                         std::string_view contentEncoding, std::unique_ptr<BodyStream>* body) {
  // The CRC is of the stored, still encoded bytes, so its check sits under the decoder.
  if (crc) raw = std::make_unique<CrcCheckedBodyStream>(std::move(raw), *crc);
  *body = makeDecodingStream(std::move(raw), contentEncoding);
  if (!*body)
    return Status::unsupported("a content coding this program does not undo (" +
                               std::string(contentEncoding) + ")");
  return Status::ok();
}

}  // namespace tessarine::browsercache
