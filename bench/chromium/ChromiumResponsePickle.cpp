#include "ChromiumResponsePickle.h"

namespace tessarine::bench {
namespace {

// Version 3, connection kind (bit 18), extra flags present (bit 31); extra
// flags: proxy chain (bit 1) and original response time (bit 2).
constexpr std::uint32_t kFlags = 0x80040003u;
constexpr std::uint32_t kExtraFlags = 6;

void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
void le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}
// A pickle string: length, bytes, zeros to the next multiple of 4.
void pickleString(std::string& out, const std::string& s) {
  le32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
  while (out.size() % 4) out += '\0';
}

}  // namespace

std::string ChromiumResponsePickle::bytes() const {
  // The header lines the fixtures' test server sent, NUL-terminated, with
  // one more NUL after the last.
  std::string headers;
  auto line = [&](const std::string& text) {
    headers += text;
    headers += '\0';
  };
  line("HTTP/1.1 200 OK");
  line("Server: BaseHTTP/0.6 Python/3.11.7");
  line("Date: Fri, 11 Dec 2026 13:18:08 GMT");
  if (!contentType.empty()) line("Content-Type: " + contentType);
  if (!contentEncoding.empty()) line("Content-Encoding: " + contentEncoding);
  line("Cache-Control: max-age=86400");
  line("Last-Modified: Tue, 01 Oct 2024 10:00:00 GMT");
  line("Content-Length: " + std::to_string(contentLength));
  headers += '\0';

  std::string payload;
  le32(payload, kFlags);
  le32(payload, kExtraFlags);
  le64(payload, static_cast<std::uint64_t>(requestTime));
  le64(payload, static_cast<std::uint64_t>(responseTime));
  le64(payload, static_cast<std::uint64_t>(responseTime));  // original
  pickleString(payload, headers);
  pickleString(payload, "127.0.0.1");
  le32(payload, 8125);  // remote port
  le32(payload, 1);     // connection kind: HTTP/1.1
  le32(payload, static_cast<std::uint32_t>(-1));  // proxy chain: direct
  le32(payload, 0);
  std::string stream0;
  le32(stream0, static_cast<std::uint32_t>(payload.size()));
  return stream0 + payload;
}

}  // namespace tessarine::bench
