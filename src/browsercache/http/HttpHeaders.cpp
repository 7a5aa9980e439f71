#include "browsercache/http/HttpHeaders.h"

#include <cstddef>
#include <limits>

#include "browsercache/io/FileTime.h"

namespace tessarine::browsercache {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// "HTTP/1.1 200 OK" -> 200; "HTTP/2 404" -> 404; 0 when unreadable.
int statusOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::size_t i = space;
  while (i < line.size() && line[i] == ' ') ++i;
  if (line.size() - i < 3) return 0;
  int code = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const char c = line[i + k];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  if (line.size() > i + 3 && !isSpace(line[i + 3])) return 0;
  return code;
}

constexpr std::uint64_t kLargest =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A whole string of decimal digits that fits in an i64.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > kLargest) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> headerNumber(std::string_view value) {
  return decimal(trim(value));
}

std::optional<ContentRange> parseContentRange(std::string_view v) {
  v = trim(v);
  constexpr std::string_view kUnit = "bytes";
  if (v.size() <= kUnit.size() || !equalsNoCase(v.substr(0, kUnit.size()), kUnit) ||
      v[kUnit.size()] != ' ')
    return std::nullopt;
  const std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto total = decimal(trim(v.substr(slash + 1)));
  if (!total) return std::nullopt;
  ContentRange range;
  range.total = *total;
  const std::string_view span = trim(v.substr(kUnit.size(), slash - kUnit.size()));
  if (span == "*") return range;
  const std::size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = decimal(span.substr(0, dash));
  const auto last = decimal(span.substr(dash + 1));
  if (!first || !last || *last < *first || *last >= *total) return std::nullopt;
  range.hasRange = true;
  range.first = *first;
  range.last = *last;
  return range;
}

HttpHeaders HttpHeaders::parse(std::string_view text) {
  HttpHeaders head;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\0') ++end;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.empty()) {
      if (first) continue;  // blank lines before the head
      break;                // the empty line ends the head
    }
    if (first) {
      first = false;
      if (line.size() >= 5 && equalsNoCase(line.substr(0, 5), "HTTP/")) {
        head.statusLine = std::string(trim(line));
        head.status = statusOf(head.statusLine);
        continue;
      }
    }
    if (isSpace(line.front())) {  // obsolete line folding
      if (!head.fields.empty()) {
        const std::string_view more = trim(line);
        std::string& value = head.fields.back().second;
        if (!more.empty()) {
          if (!value.empty()) value += ' ';
          value += more;
        }
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    if (name.empty()) continue;
    head.fields.emplace_back(std::string(name),
                             std::string(trim(line.substr(colon + 1))));
  }
  return head;
}

std::string HttpHeaders::value(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields)
    if (equalsNoCase(fieldName, name)) return fieldValue;
  return {};
}

std::string HttpHeaders::text() const {
  std::string out;
  if (!statusLine.empty()) out += statusLine + "\r\n";
  for (const auto& [name, value] : fields) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::uint64_t fileTimeOfHttpDate(std::string_view s) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (s.size() != 29 || s[3] != ',' || s.substr(25) != " GMT") return 0;
  auto num = [&](std::size_t at, std::size_t len) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int day = num(5, 2), year = num(12, 4), hh = num(17, 2),
            mm = num(20, 2), ss = num(23, 2);
  const std::size_t m = kMonths.find(s.substr(8, 3));
  if (day < 1 || day > 31 || year < 1601 || hh < 0 || hh > 23 || mm < 0 ||
      mm > 59 || ss < 0 || ss > 60 || m == std::string_view::npos || m % 3)
    return 0;
  const int month = static_cast<int>(m / 3) + 1;
  const std::int64_t days = daysFromCivil(year, month, day);
  const std::int64_t seconds =
      days * 86400 + hh * 3600 + mm * 60 + ss + kUnixEpochInFileTimeSeconds;
  return seconds > 0 ? static_cast<std::uint64_t>(seconds * kFileTimeTicksPerSecond)
                     : 0;
}

}  // namespace tessarine::browsercache
