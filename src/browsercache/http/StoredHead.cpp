/*
 * Builds an HttpHeaders from a store's separate status, text and field values, cleaning each piece
 * so it fits on one header line, and rewrites a head for a body whose content coding is already
 * undone; equalsNoCase compares ASCII letters only and needs equal lengths.
 */
#include "browsercache/http/StoredHead.h"

#include <algorithm>

namespace tessarine::browsercache {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// `s` as one piece of a header line: line breaks and NULs (and, in a name,
// colons) turned into spaces, surrounding spaces dropped.
std::string onePiece(std::string_view s, bool name) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0' || (name && c == ':')) c = ' ';
  const auto first = std::find_if_not(out.begin(), out.end(), isSpace);
  const auto last = std::find_if_not(out.rbegin(), out.rend(), isSpace).base();
  // When the piece is all spaces, first lands at or past last, so the result is an empty piece.
  return first < last ? std::string(first, last) : std::string();
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

HttpHeaders headFromParts(long long status, std::string_view statusText,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpHeaders head;
  // Example: a status of 1200 becomes 0, and the status line reads "HTTP/1.1 0".
  head.status = status >= 0 && status <= 999 ? static_cast<int>(status) : 0;
  head.statusLine = "HTTP/1.1 " + std::to_string(head.status);
  const std::string text = onePiece(statusText, false);
  if (!text.empty()) head.statusLine += " " + text;
  for (const auto& [name, value] : fields) {
    std::string n = onePiece(name, true);
    // A name made only of colons or spaces cleans to empty, so that field is dropped.
    if (!n.empty()) head.fields.emplace_back(std::move(n), onePiece(value, false));
  }
  return head;
}

bool namesContentCoding(const HttpHeaders& head) {
  const std::string coding = head.value("Content-Encoding");
  // "IDENTITY" in any case also counts as no coding.
  return !coding.empty() && !equalsNoCase(coding, "identity");
}

HttpHeaders headOfDecodedBody(HttpHeaders head) {
  if (!namesContentCoding(head)) return head;
  // Every Content-Encoding and Content-Length field is removed, matched in any case.
  std::erase_if(head.fields, [](const auto& field) {
    return equalsNoCase(field.first, "Content-Encoding") ||
           equalsNoCase(field.first, "Content-Length");
  });
  return head;
}

}  // namespace tessarine::browsercache
