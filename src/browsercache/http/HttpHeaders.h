#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine::browsercache {

// A stored HTTP response head: status line and header fields.
struct HttpHeaders {
  int status = 0;          // 0 when the status line is missing or unreadable
  std::string statusLine;  // "HTTP/1.1 200 OK"
  std::vector<std::pair<std::string, std::string>> fields;

  // Parses a response head whose lines end in CR LF, LF or NUL (Chromium
  // stores NUL-separated lines). Never fails: unreadable lines are skipped.
  static HttpHeaders parse(std::string_view text);

  // The first field of that name (case-insensitive), trimmed; "" if none.
  std::string value(std::string_view name) const;

  // The head as raw CR LF text ending in an empty line.
  std::string text() const;
};

// An HTTP date in its preferred form ("Tue, 01 Oct 2024 10:00:00 GMT") as
// FILETIME; 0 for anything else.
std::uint64_t fileTimeOfHttpDate(std::string_view date);

// A field's value that is a whole decimal number fitting in 63 bits
// (Content-Length's form, spaces around allowed); nullopt otherwise.
std::optional<std::uint64_t> headerNumber(std::string_view value);

// A Content-Range value: "bytes first-last/total", or "bytes */total"
// for an answer that names no range.
struct ContentRange {
  bool hasRange = false;
  std::uint64_t first = 0, last = 0;  // inclusive, when hasRange
  std::uint64_t total = 0;

  // The range is the whole resource: bytes 0 to total - 1.
  bool whole() const { return hasRange && first == 0 && last + 1 == total; }
};

// Parses a Content-Range value; nullopt for another unit, an unknown
// total ("/*"), a range backwards or past the total, or anything else.
std::optional<ContentRange> parseContentRange(std::string_view value);

}  // namespace tessarine::browsercache
