#include "browsercache/discovery/FirefoxPrefs.h"

#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace tessarine::browsercache {
namespace {

// prefs.js is rewritten by the browser and stays well under this; a larger
// file is not read.
constexpr off_t kMaxPrefsBytes = 16 << 20;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at `at`, moving past it; nullopt when there is none
// or it is not closed on its line.
std::optional<std::string> quoted(std::string_view text, std::size_t& at) {
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
  const char quote = text[at++];
  std::string out;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == quote) return out;
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= text.size()) return std::nullopt;
    const char e = text[at++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'x':
      case 'u': {
        const std::size_t digits = e == 'x' ? 2 : 4;
        unsigned code = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          const int v = at < text.size() ? hexValue(text[at]) : -1;
          if (v < 0) return std::nullopt;
          code = code * 16 + static_cast<unsigned>(v);
          ++at;
        }
        appendUtf8(out, code);
        break;
      }
      default: out += e;  // \" \' \\ and the rest stand for themselves
    }
  }
  return std::nullopt;
}

void skipSpaces(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

std::optional<std::string> prefIn(const std::string& path, std::string_view name) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPrefsBytes)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return firefoxPrefString(text, name);
}

}  // namespace

std::optional<std::string> firefoxPrefString(std::string_view text, std::string_view name) {
  static constexpr std::string_view kCalls[] = {"user_pref(", "sticky_pref(", "pref("};
  std::optional<std::string> found;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    std::size_t at = line;
    line = end + 1;
    while (at < end && isSpace(text[at])) ++at;
    std::size_t call = 0;
    while (call < std::size(kCalls) && text.substr(at, kCalls[call].size()) != kCalls[call]) ++call;
    if (call == std::size(kCalls)) continue;
    at += kCalls[call].size();
    skipSpaces(text, at);
    const auto key = quoted(text, at);
    if (!key || *key != name) continue;
    skipSpaces(text, at);
    if (at >= text.size() || text[at++] != ',') continue;
    skipSpaces(text, at);
    auto value = quoted(text, at);
    // Set to a number or a truth value: no string is set any more.
    if (!value) {
      found.reset();
      continue;
    }
    skipSpaces(text, at);
    if (at < text.size() && text[at] == ')') found = std::move(value);
  }
  return found;
}

std::optional<std::string> movedProfileCache(const std::string& profile) {
  static constexpr std::string_view kParent = "browser.cache.disk.parent_directory";
  std::optional<std::string> parent = prefIn(profile + "/user.js", kParent);
  if (!parent) parent = prefIn(profile + "/prefs.js", kParent);
  if (!parent || parent->empty() || parent->front() != '/' ||
      parent->find('\0') != std::string::npos)
    return std::nullopt;
  while (parent->size() > 1 && parent->back() == '/') parent->pop_back();
  return (*parent == "/" ? std::string() : *parent) + "/cache2";
}

}  // namespace tessarine::browsercache
