#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "browsercache/io/ByteReader.h"

namespace tessarine::browsercache {

// One field of a protobuf message as it lies on the wire.
struct ProtobufField {
  enum class Type { kVarint, kFixed64, kBytes, kFixed32 };

  std::uint32_t number = 0;
  Type type = Type::kVarint;
  std::uint64_t value = 0;  // a varint's or fixed field's value
  std::string_view bytes;   // a length-delimited field's payload, inside the message

  // The value as the int32 or int64 it encodes (negative numbers are sent as
  // 64-bit two's complement).
  std::int64_t signedValue() const { return static_cast<std::int64_t>(value); }
};

// Reads the fields of one protobuf message in wire order, knowing no
// schema. A nested message is a length-delimited field whose payload its
// caller reads with a reader of its own, so nothing recurses on the bytes.
// Every read is bounds-checked through ByteReader; the first byte that
// does not make sense ends the message as damaged.
class ProtobufReader {
 public:
  explicit ProtobufReader(std::string_view message) : bytes_(message) {}

  // The next field into *field; false at the end of the message or at the
  // first damage (damaged() then says which).
  bool next(ProtobufField* field);

  // Whether reading stopped at bytes that are not a field: a varint longer
  // than ten bytes or cut short, a length past the message's end, field
  // number 0, or a wire type other than varint, 64-bit, length-delimited
  // and 32-bit (groups are not read).
  bool damaged() const { return damaged_; }

 private:
  std::optional<std::uint64_t> varint();
  bool fail() {
    damaged_ = true;
    return false;
  }

  ByteReader bytes_;
  std::uint64_t pos_ = 0;
  bool damaged_ = false;
};

}  // namespace tessarine::browsercache
