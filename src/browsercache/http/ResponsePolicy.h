#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "browsercache/http/HttpHeaders.h"

namespace tessarine::browsercache {

// Why a stored response has no local copy; each has the word `list` shows.
enum class NoCopy {
  kNone,          // it has one
  kPartial,       // "partial": the body is stored short of its length
  kRangeOnly,     // "range only": the stored bytes are not the whole resource
  kErrorAnswer,   // "error answer": 4xx or 5xx
  kRedirect,      // "redirect": 3xx
  kNotDecodable,  // "not decodable": a content coding this library does not undo
  kNoAnswer,      // "no answer": no readable status, or one without a body to keep
};

// The word for `reason`; "" for kNone.
const char* noCopyText(NoCopy reason);

// The full length of the resource as a stored head gives it: the total of
// Content-Range "bytes a-b/total" for a 206, Content-Length for any other
// status. nullopt when the head does not say (or says "*").
std::optional<std::uint64_t> resourceLength(const HttpHeaders& head);

// What a store holds of one response's body.
struct StoredBody {
  // The bytes stored (encoded, as sent), when the store says; for a body
  // kept in one run, its length.
  std::optional<std::uint64_t> size;
  // Set when the body is kept as byte ranges of the resource rather than in
  // one run: whether the ranges hold every byte of [0, total).
  std::function<bool(std::uint64_t total)> rangesCover;
  // The store marks the response as cut short.
  bool truncated = false;
};

struct ResponseVerdict {
  NoCopy noCopy = NoCopy::kNoAnswer;
  std::uint64_t length = 0;  // with a copy: the body's stored length

  bool hasCopy() const { return noCopy == NoCopy::kNone; }
};

// Which stored responses have a local copy, for every store:
//
//   status          stored body                                      verdict
//   200, 203        one run, not cut short, Content-Length absent
//                   or equal to what is stored                       copy
//   200, 203        one run, cut short or another length             partial
//   206             one run holding "bytes 0-(N-1)/N", all N bytes   copy
//   206             one run of the whole range, fewer bytes stored   partial
//   206             one run of any other range                       range only
//   200, 203, 206   ranges covering [0, N) (N: Content-Range's total
//                   for a 206, else Content-Length, else the size)   copy
//   200, 203, 206   ranges that do not, or N unknown                 range only
//   300-399         -                                                redirect
//   400-599         -                                                error answer
//   anything else   -                                                no answer
//
// A copy whose Content-Encoding cannot be undone is "not decodable"; a
// response marked cut short is "partial" whatever it holds.
ResponseVerdict judgeResponse(const HttpHeaders& head, const StoredBody& body);

}  // namespace tessarine::browsercache
