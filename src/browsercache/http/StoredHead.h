#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browsercache/http/HttpHeaders.h"

namespace tessarine::browsercache {

// The head of a response a store keeps as separate values (a status, its
// text, a list of fields) rather than as header text. Its status line reads
// "HTTP/1.1 <status> <text>" (the store does not say which HTTP it came
// over); a status outside 0-999 counts as 0. Line breaks and NULs in the
// values, and colons in names, become spaces, so none can forge another
// line; fields without a name are left out.
HttpHeaders headFromParts(long long status, std::string_view statusText,
                          const std::vector<std::pair<std::string, std::string>>& fields);

// Whether the head names a Content-Encoding other than identity: the body
// as sent was coded.
bool namesContentCoding(const HttpHeaders& head);

// The head the response policy judges for a body a store keeps with its
// Content-Encoding already undone: without Content-Encoding, and without
// Content-Length, which counted the encoded bytes. A head without a coding
// is returned as it is.
HttpHeaders headOfDecodedBody(HttpHeaders head);

}  // namespace tessarine::browsercache
