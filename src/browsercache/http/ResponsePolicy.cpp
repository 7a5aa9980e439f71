/*
 * Turns a stored response's status, headers and body description into a verdict on whether a whole
 * local copy exists and how long it is. judgeResponse() rules out statuses first, then hands a
 * body kept as ranges to ranges() and one kept in one run to oneRun(), and checks for a decodable
 * Content-Encoding only when the verdict would be a copy.
 */
#include "browsercache/http/ResponsePolicy.h"

#include "browsercache/body/ContentDecoder.h"

namespace tessarine::browsercache {
namespace {

ResponseVerdict verdict(NoCopy reason, std::uint64_t length = 0) {
  return ResponseVerdict{reason, length};
}

// The verdict on a body stored in one run.
ResponseVerdict oneRun(const HttpHeaders& head, std::uint64_t size) {
  // A Content-Length that is present but not read as a number makes the body partial below,
  // because the raw header text is checked too.
  const auto length = headerNumber(head.value("Content-Length"));
  if (head.status == 206) {
    const auto range = parseContentRange(head.value("Content-Range"));
    if (!range || !range->whole()) return verdict(NoCopy::kRangeOnly);
    if (range->total != size || (length && *length != size))
      return verdict(range->total > size ? NoCopy::kPartial : NoCopy::kRangeOnly);
    return verdict(NoCopy::kNone, size);
  }
  // Content-Length counts the stored (encoded) body; another length is a
  // download cut off.
  if (!head.value("Content-Length").empty() && (!length || *length != size))
    return verdict(NoCopy::kPartial);
  return verdict(NoCopy::kNone, size);
}

// The verdict on a body stored as ranges of the resource.
ResponseVerdict ranges(const HttpHeaders& head, const StoredBody& body) {
  std::optional<std::uint64_t> total = resourceLength(head);
  if (head.status != 206) {
    if (total && body.size && *body.size != *total) return verdict(NoCopy::kPartial);
    // With no length given at all, the stored size stands for the resource; a Content-Length that
    // does not parse leaves total empty, so the answer is range only.
    if (!total && head.value("Content-Length").empty()) total = body.size;
  }
  if (!total || !body.rangesCover(*total)) return verdict(NoCopy::kRangeOnly);
  return verdict(NoCopy::kNone, *total);
}

}  // namespace

std::optional<std::uint64_t> resourceLength(const HttpHeaders& head) {
  if (head.status == 206) {
    const auto range = parseContentRange(head.value("Content-Range"));
    return range ? std::optional(range->total) : std::nullopt;
  }
  return headerNumber(head.value("Content-Length"));
}

const char* noCopyText(NoCopy reason) {
  switch (reason) {
    case NoCopy::kNone: return "";
    case NoCopy::kPartial: return "partial";
    case NoCopy::kRangeOnly: return "range only";
    case NoCopy::kErrorAnswer: return "error answer";
    case NoCopy::kRedirect: return "redirect";
    case NoCopy::kNotDecodable: return "not decodable";
    case NoCopy::kNoAnswer: return "no answer";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

ResponseVerdict judgeResponse(const HttpHeaders& head, const StoredBody& body) {
  const int status = head.status;
  if (status >= 300 && status <= 399) return verdict(NoCopy::kRedirect);
  if (status >= 400 && status <= 599) return verdict(NoCopy::kErrorAnswer);
  if (status != 200 && status != 203 && status != 206) return verdict(NoCopy::kNoAnswer);
  if (body.truncated) return verdict(NoCopy::kPartial);
  ResponseVerdict v = body.rangesCover ? ranges(head, body)
                      : body.size      ? oneRun(head, *body.size)
                                       : verdict(NoCopy::kPartial);
  if (v.hasCopy() && !canDecode(head.value("Content-Encoding")))
    return verdict(NoCopy::kNotDecodable);
  return v;
}

}  // namespace tessarine::browsercache
