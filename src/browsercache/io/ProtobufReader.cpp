#include "browsercache/io/ProtobufReader.h"

namespace tessarine::browsercache {
namespace {

// Ten 7-bit groups carry 64 bits; a longer varint is not one.
constexpr int kMaxVarintBytes = 10;
constexpr std::uint64_t kMaxFieldNumber = (1u << 29) - 1;

enum WireType : std::uint64_t {
  kWireVarint = 0,
  kWireFixed64 = 1,
  kWireBytes = 2,
  kWireFixed32 = 5,
};

}  // namespace

std::optional<std::uint64_t> ProtobufReader::varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    const auto byte = bytes_.u8(pos_);
    if (!byte) return std::nullopt;
    ++pos_;
    value |= static_cast<std::uint64_t>(*byte & 0x7f) << (7 * i);
    if ((*byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

bool ProtobufReader::next(ProtobufField* field) {
  if (damaged_ || pos_ >= bytes_.size()) return false;
  const auto key = varint();
  if (!key) return fail();
  const std::uint64_t number = *key >> 3;
  if (number == 0 || number > kMaxFieldNumber) return fail();
  field->number = static_cast<std::uint32_t>(number);
  field->value = 0;
  field->bytes = {};
  switch (*key & 7) {
    case kWireVarint: {
      const auto v = varint();
      if (!v) return fail();
      field->type = ProtobufField::Type::kVarint;
      field->value = *v;
      return true;
    }
    case kWireFixed64: {
      const auto v = bytes_.u64(pos_);
      if (!v) return fail();
      pos_ += 8;
      field->type = ProtobufField::Type::kFixed64;
      field->value = *v;
      return true;
    }
    case kWireFixed32: {
      const auto v = bytes_.u32(pos_);
      if (!v) return fail();
      pos_ += 4;
      field->type = ProtobufField::Type::kFixed32;
      field->value = *v;
      return true;
    }
    case kWireBytes: {
      const auto length = varint();
      if (!length) return fail();
      const auto payload = bytes_.bytes(pos_, *length);
      if (!payload) return fail();
      pos_ += *length;
      field->type = ProtobufField::Type::kBytes;
      field->bytes = *payload;
      return true;
    }
    default:
      return fail();
  }
}

}  // namespace tessarine::browsercache
