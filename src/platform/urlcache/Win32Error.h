/*
 * Defines the Win32 error codes the URL cache reports and turns a store's status kind into one of
 * them. The constexpr overload switches on the kind, and the Status overload passes its kind on,
 * so a store result becomes a code in one call.
 */
#pragma once

#include <cstdint>

#include "browsercache/io/Status.h"

namespace tessarine::urlcache {

// Win32 error codes the URL cache reports.
constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorBusy = 170;
constexpr std::uint32_t kErrorNoMoreItems = 259;

// The one place a store's status becomes the code WinINet would report.
constexpr std::uint32_t win32FromStatus(browsercache::Status::Kind kind) {
  using Kind = browsercache::Status::Kind;
  switch (kind) {
    case Kind::kOk: return kErrorSuccess;
    case Kind::kNotFound: return kErrorFileNotFound;
    case Kind::kDenied: return kErrorAccessDenied;
    case Kind::kDamaged: return kErrorInvalidData;
    // A busy store reports a sharing violation (32); busy (170) is the code for calls refused
    // while a wait hook runs.
    case Kind::kBusy: return kErrorSharingViolation;
    case Kind::kUnsupported: return kErrorNotSupported;
    case Kind::kInvalid: return kErrorInvalidParameter;
    case Kind::kReadOnly: return kErrorWriteProtect;
  }
  // Reached only for a kind outside the listed cases, which is then reported as invalid data, as
  // kDamaged is.
  return kErrorInvalidData;
}

inline std::uint32_t win32FromStatus(const browsercache::Status& status) {
  return win32FromStatus(status.kind());
}

}  // namespace tessarine::urlcache
