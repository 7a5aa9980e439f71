/*
 * Builds report rows from cache entries and writes them as TSV, CSV or JSON. entryRow fills an
 * EntryRow from an enumerated entry, its details and its parsed HTTP head. ReportWriter::write
 * turns each row into one QJsonValue per field through valuesOf, with a missing value null, and
 * renders those for the chosen format. The constructor writes the CSV header, and finish must come
 * last to close the JSON array and flush.
 */
#include "cli/EntryReport.h"

#include <array>
#include <string_view>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "browsercache/http/HttpHeaders.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/http/StoredHead.h"
#include "browsercache/io/FileTime.h"

namespace tessarine {
namespace {

// The order here must match valuesOf, since index i names value i; the names serve as the CSV
// header and as the JSON keys.
constexpr std::array<const char*, 15> kFieldNames = {
    "url",     "type",   "local_name",   "size",         "store",
    "application", "profile", "partition", "status", "content_type",
    "decoded_size", "last_modified", "stored_at", "last_used", "no_copy"};
// Index of "local_name" in kFieldNames, the one field TSV prints as "-" when missing.
constexpr std::size_t kLocalName = 2;

QJsonValue textValue(const std::string& text) {
  // Empty text becomes null, so JSON shows null and TSV and CSV show an empty field.
  return text.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(text));
}

QJsonValue timeValue(std::uint64_t fileTime) {
  const QString text = isoTime(fileTime);
  return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// One value per field in kFieldNames order; type 0x41, for example, becomes "0x00000041", padded
// to eight hex digits.
std::array<QJsonValue, kFieldNames.size()> valuesOf(const EntryRow& r) {
  return {QJsonValue(QString::fromStdString(r.url)),
          QJsonValue(QStringLiteral("0x%1").arg(r.type, 8, 16, QLatin1Char('0'))),
          textValue(r.localName),
          QJsonValue(qint64(r.size)),
          textValue(r.store),
          textValue(r.application),
          textValue(r.profile),
          textValue(r.partition),
          r.status ? QJsonValue(r.status) : QJsonValue(),
          textValue(r.contentType),
          r.decodedSize ? QJsonValue(qint64(*r.decodedSize)) : QJsonValue(),
          timeValue(r.lastModified),
          timeValue(r.storedAt),
          timeValue(r.lastUsed),
          textValue(r.noCopy)};
}

QString plainText(const QJsonValue& v) {
  // toInteger keeps large sizes such as 5000000000 in plain digits rather than exponent form; a
  // null value yields an empty string through toString.
  if (v.isDouble()) return QString::number(v.toInteger());
  return v.toString();
}

// Escaping the backslash as well keeps the escapes unambiguous. The work is done on UTF-8 bytes,
// and no multibyte sequence contains these ASCII bytes.
QByteArray tsvField(const QString& text) {
  QByteArray out;
  for (const char c : text.toUtf8()) {
    if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

QByteArray csvField(const QString& text) {
  QByteArray out = text.toUtf8();
  // Inner quotes are doubled inside the added quotes: a"b is written as "a""b".
  if (out.contains(',') || out.contains('"') || out.contains('\r') || out.contains('\n'))
    out = '"' + out.replace('"', "\"\"") + '"';
  return out;
}

}  // namespace

QString isoTime(std::uint64_t fileTime) {
  std::int64_t seconds = 0, nanoseconds = 0;
  // A time the conversion rejects gives an empty string; the nanoseconds are dropped.
  if (!browsercache::unixFromFileTime(fileTime, &seconds, &nanoseconds)) return {};
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

EntryRow entryRow(const INTERNET_CACHE_ENTRY_INFOA& e, const UrlCacheEntryDetails& d) {
  EntryRow r;
  r.url = e.lpszSourceUrlName ? e.lpszSourceUrlName : "";
  r.type = e.CacheEntryType;
  // The two 32-bit halves are joined: high 1 and low 5 give 4294967301.
  r.size = (std::uint64_t{e.dwSizeHigh} << 32) | e.dwSizeLow;
  r.store = d.source.storeId();
  r.application = d.source.application;
  r.profile = d.source.profile;
  r.partition = d.partition;
  const browsercache::HttpHeaders head = browsercache::HttpHeaders::parse(
      e.lpHeaderInfo ? std::string_view(e.lpHeaderInfo, e.dwHeaderInfoSize) : std::string_view());
  r.status = head.status;
  r.contentType = head.value("Content-Type");
  // Only a body stored without a coding has a decoded size we know unread.
  if (!browsercache::namesContentCoding(head)) r.decodedSize = r.size;
  r.lastModified = e.LastModifiedTime.ticks();
  r.storedAt = e.LastSyncTime.ticks();
  r.lastUsed = e.LastAccessTime.ticks();
  r.noCopy = browsercache::noCopyText(d.noCopy);
  return r;
}

ReportWriter::ReportWriter(std::FILE* out, ReportFormat format) : out_(out), format_(format) {
  if (format_ != ReportFormat::Csv) return;
  QByteArray header;
  for (const char* name : kFieldNames) header += QByteArray(name) + ',';
  // The trailing comma becomes CR, and the "\n" below completes the CR LF line end.
  header.back() = '\r';
  std::fprintf(out_, "%s\n", header.constData());
}

void ReportWriter::write(const EntryRow& row) {
  const auto values = valuesOf(row);
  QByteArray line;
  switch (format_) {
    case ReportFormat::Tsv:
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) line += '\t';
        line += i == kLocalName && values[i].isNull() ? QByteArray("-") : tsvField(plainText(values[i]));
      }
      line += '\n';
      break;
    case ReportFormat::Csv:
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) line += ',';
        line += csvField(plainText(values[i]));
      }
      line += "\r\n";
      break;
    case ReportFormat::Json: {
      QJsonObject object;
      for (std::size_t i = 0; i < values.size(); ++i) object.insert(QLatin1String(kFieldNames[i]), values[i]);
      // The first object opens the array and each later one is preceded by a comma. The closing
      // bracket waits for finish.
      line = (first_ ? "[\n" : ",\n") + QJsonDocument(object).toJson(QJsonDocument::Compact);
      break;
    }
  }
  first_ = false;
  std::fwrite(line.constData(), 1, std::size_t(line.size()), out_);
}

bool ReportWriter::finish() {
  // With no rows, an empty array is written so the output is still valid JSON.
  if (format_ == ReportFormat::Json) std::fputs(first_ ? "[]\n" : "\n]\n", out_);
  // False when the flush fails or the stream's error flag was set by any earlier write.
  return std::fflush(out_) == 0 && !std::ferror(out_);
}

}  // namespace tessarine
