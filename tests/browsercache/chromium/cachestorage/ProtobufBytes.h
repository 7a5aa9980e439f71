#pragma once

#include <cstdint>
#include <string>

// Protobuf fields written by hand, for messages the tests make up.
namespace tessarine::test::protobuf {

inline std::string rawVarint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

inline std::string varint(std::uint32_t field, std::uint64_t v) {
  return rawVarint(std::uint64_t{field} << 3) + rawVarint(v);
}

inline std::string bytes(std::uint32_t field, const std::string& payload) {
  return rawVarint(std::uint64_t{field} << 3 | 2) + rawVarint(payload.size()) + payload;
}

}  // namespace tessarine::test::protobuf
