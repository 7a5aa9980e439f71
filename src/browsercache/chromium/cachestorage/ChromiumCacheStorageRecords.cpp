#include "browsercache/chromium/cachestorage/ChromiumCacheStorageRecords.h"

#include <QString>

#include "browsercache/chromium/cachestorage/ChromiumCacheStorageFormat.h"
#include "browsercache/io/ByteReader.h"
#include "browsercache/io/ProtobufReader.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_cachestorage;
using Type = ProtobufField::Type;

// Text a user is shown: control characters and unpaired surrogates
// replaced (invalid UTF-8 already is, by QString), at most `maxBytes`
// bytes of UTF-8 (cut between characters, an ellipsis after).
std::string shown(QString text, std::size_t maxBytes) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                      QChar::isLowSurrogate(text[i + 1].unicode());
    if (pair)
      ++i;
    else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || QChar::isSurrogate(c))
      text[i] = QChar(QChar::ReplacementCharacter);
  }
  std::string out = text.toStdString();
  if (out.size() <= maxBytes) return out;
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  out.resize(cut);
  return out + "\xe2\x80\xa6";
}

QString fromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// UTF-16LE bytes as text; nullopt for an odd count.
std::optional<QString> fromUtf16le(std::string_view bytes) {
  if (bytes.size() % 2) return std::nullopt;
  const ByteReader r(bytes);
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(*r.u16(2 * i));
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

// A folder name from the index that names one folder beside it and
// nothing else.
bool isPlainName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// One header field's message into *out; false when it is damaged.
bool readHeader(std::string_view message, std::pair<std::string, std::string>* out) {
  ProtobufReader r(message);
  ProtobufField f;
  while (r.next(&f)) {
    if (f.number != kHeaderName && f.number != kHeaderValue) continue;
    if (f.type != Type::kBytes) return false;
    (f.number == kHeaderName ? out->first : out->second) = std::string(f.bytes);
  }
  return !r.damaged();
}

bool readRequest(std::string_view message, ChromiumCacheStorageMetadata* m) {
  ProtobufReader r(message);
  ProtobufField f;
  while (r.next(&f)) {
    if (f.number != kRequestMethod) continue;
    if (f.type != Type::kBytes) return false;
    m->method = std::string(f.bytes);
  }
  return !r.damaged();
}

bool readResponse(std::string_view message, ChromiumCacheStorageMetadata* m) {
  ProtobufReader r(message);
  ProtobufField f;
  bool haveStatus = false;
  while (r.next(&f)) {
    switch (f.number) {
      case kResponseStatus:
      case kResponseType:
      case kResponseTime:
      case kResponsePadding:
        if (f.type != Type::kVarint) return false;
        if (f.number == kResponseStatus) {
          m->status = f.signedValue();
          haveStatus = true;
        } else if (f.number == kResponseType) {
          m->type = f.signedValue();
        } else if (f.number == kResponseTime) {
          m->responseTime = f.signedValue();
        } else {
          m->padding = f.signedValue();
        }
        break;
      case kResponseStatusText:
      case kResponseMimeType:
        if (f.type != Type::kBytes) return false;
        (f.number == kResponseStatusText ? m->statusText : m->mimeType) = std::string(f.bytes);
        break;
      case kResponseHeader: {
        if (f.type != Type::kBytes) return false;
        std::pair<std::string, std::string> header;
        if (!readHeader(f.bytes, &header)) return false;
        if (m->headers.size() < ChromiumCacheStorageMetadata::kMaxHeaderFields)
          m->headers.push_back(std::move(header));
        break;
      }
      case kResponseUrlList:
        if (f.type != Type::kBytes) return false;
        break;
      default:
        break;
    }
  }
  return !r.damaged() && haveStatus;
}

// One cache of the index into *out; false when it is damaged or names no
// usable folder.
bool readCache(std::string_view message, ChromiumCacheStorageIndex::Cache* out) {
  ProtobufReader r(message);
  ProtobufField f;
  std::optional<QString> utf8Name, utf16Name;
  bool haveFolder = false;
  while (r.next(&f)) {
    if (f.number != kCacheName && f.number != kCacheFolder && f.number != kCacheNameUtf16)
      continue;
    if (f.type != Type::kBytes) return false;
    if (f.number == kCacheName) {
      utf8Name = fromUtf8(f.bytes);
    } else if (f.number == kCacheNameUtf16) {
      // Newer browsers keep the name as the script gave it, in UTF-16;
      // the UTF-8 one may have lost unpaired surrogates.
      if (auto name = fromUtf16le(f.bytes)) utf16Name = std::move(name);
    } else {
      haveFolder = isPlainName(f.bytes);
      out->folder = haveFolder ? std::string(f.bytes) : std::string();
    }
  }
  if (utf16Name || utf8Name)
    out->name = shown(utf16Name ? *utf16Name : *utf8Name, kMaxShownNameBytes);
  return !r.damaged() && haveFolder;
}

}  // namespace

std::optional<ChromiumCacheStorageMetadata> ChromiumCacheStorageMetadata::parse(
    std::string_view stream0) {
  ChromiumCacheStorageMetadata m;
  ProtobufReader r(stream0);
  ProtobufField f;
  bool haveResponse = false;
  while (r.next(&f)) {
    switch (f.number) {
      case kMetadataRequest:
        if (f.type != Type::kBytes || !readRequest(f.bytes, &m)) return std::nullopt;
        break;
      case kMetadataResponse:
        if (f.type != Type::kBytes || !readResponse(f.bytes, &m)) return std::nullopt;
        haveResponse = true;
        break;
      case kMetadataEntryTime:
        if (f.type != Type::kVarint) return std::nullopt;
        m.entryTime = f.signedValue();
        break;
      default:
        break;
    }
  }
  if (r.damaged() || !haveResponse) return std::nullopt;
  return m;
}

ChromiumCacheStorageIndex ChromiumCacheStorageIndex::parse(std::string_view bytes) {
  ChromiumCacheStorageIndex index;
  ProtobufReader r(bytes);
  ProtobufField f;
  bool allCaches = true;
  std::string storageKey;
  while (r.next(&f)) {
    if (f.number != kIndexCache && f.number != kIndexOrigin && f.number != kIndexStorageKey)
      continue;
    if (f.type != Type::kBytes) {
      allCaches = false;
      continue;
    }
    if (f.number == kIndexCache) {
      Cache cache;
      if (readCache(f.bytes, &cache)) {
        allCaches = allCaches && !cache.name.empty();
        index.caches.push_back(std::move(cache));
      } else {
        allCaches = false;
      }
    } else if (f.number == kIndexOrigin) {
      index.origin = shown(fromUtf8(f.bytes), kMaxShownOriginBytes);
    } else {
      // "<origin>" or, for a third-party context, "<origin>^<more>".
      const std::string_view key = f.bytes.substr(0, f.bytes.find('^'));
      storageKey = shown(fromUtf8(key), kMaxShownOriginBytes);
    }
  }
  if (index.origin.empty()) index.origin = storageKey;
  index.whole = !r.damaged() && allCaches && !index.origin.empty();
  return index;
}

}  // namespace tessarine::browsercache
