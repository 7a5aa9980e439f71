#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <QString>

#include "platform/urlcache/WinInet.h"

namespace tessarine {

// What list and recover --report say of one cache entry, field by field in
// report order.
struct EntryRow {
  std::string url;
  DWORD type = 0;          // the entry type bits
  std::string localName;   // the local file list prints, or the recovered file's name; "" none
  std::uint64_t size = 0;  // bytes as stored
  std::string store, application, profile, partition;
  int status = 0;           // the stored head's status code; 0 none
  std::string contentType;  // "" none
  std::optional<std::uint64_t> decodedSize;
  // FILETIME, 0 when unknown.
  std::uint64_t lastModified = 0, storedAt = 0, lastUsed = 0;
  std::string noCopy;  // why the entry has no local copy; "" when it has one or none is known
};

// The row of the entry an enumeration is at, with the details the cache
// gave for it; localName left empty.
EntryRow entryRow(const INTERNET_CACHE_ENTRY_INFOA& entry, const UrlCacheEntryDetails& details);

// A FILETIME as ISO 8601 in UTC to the second ("2024-10-01T10:00:00Z"); ""
// for 0 or a time before 1970.
QString isoTime(std::uint64_t fileTime);

enum class ReportFormat { Tsv, Csv, Json };

// Writes rows to `out` as the format says:
//   tsv   one line per entry, no header; tab, CR, LF and backslash in a
//         field written as \t, \r, \n and \\; a missing local file "-",
//         other missing values empty
//   csv   RFC 4180: a header row of the field names, CR LF line ends, a
//         field quoted when it holds a comma, quote, CR or LF
//   json  one array of objects keyed by the field names; numbers as
//         numbers, missing values null
// The type is "0x%08x" in every format, times ISO 8601 in UTC, all text UTF-8.
class ReportWriter {
 public:
  ReportWriter(std::FILE* out, ReportFormat format);
  void write(const EntryRow& row);
  // Ends the report; false when anything could not be written.
  bool finish();

 private:
  std::FILE* out_;
  ReportFormat format_;
  bool first_ = true;
};

}  // namespace tessarine
