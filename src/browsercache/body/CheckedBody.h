#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "browsercache/body/BodyStream.h"
#include "browsercache/io/Status.h"

namespace tessarine::browsercache {

// A stored body as the user would save it: `raw` checked against its CRC-32
// when the store keeps one, its Content-Encoding undone. kUnsupported for a
// coding this library does not undo.
Status checkedAndDecoded(std::unique_ptr<BodyStream> raw, std::optional<std::uint32_t> crc,
                         std::string_view contentEncoding, std::unique_ptr<BodyStream>* body);

}  // namespace tessarine::browsercache
