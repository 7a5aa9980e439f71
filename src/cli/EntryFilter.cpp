/*
 * Maps --kind names onto the extensions of the built-in file-type tree, parses the --since,
 * --until, size and --site values, and decides whether a cache entry passes an EntryFilter.
 * acceptsEntry covers what the entry's record tells, while acceptsName needs the local file's
 * name. Callers can therefore run acceptsName only for entries that passed acceptsEntry.
 */
#include "cli/EntryFilter.h"

#include <cctype>

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include "browsercache/io/FileTime.h"
#include "filetypes/BuiltInFileTypes.h"
#include "recovery/RecoverCacheFiles.h"

namespace tessarine {
namespace {

// A kind is groups of the window's file-type tree, or single leaves of a
// group that mixes kinds (`leaf`: the start of the leaf's caption).
struct KindPart {
  const char* kind;
  const char* group;
  const char* leaf;
};
// A kind may take several rows, and a null leaf takes the whole group.
constexpr KindPart kKindParts[] = {
    {"graphics", "Graphics", nullptr},
    {"graphics", "More graphics", nullptr},
    {"audio", "Audio", nullptr},
    {"audio", "More audio and video", "Ogg and Opus"},
    {"audio", "More audio and video", "M4A and AAC"},
    {"audio", "More audio and video", "FLAC"},
    {"video", "Video", nullptr},
    {"video", "More audio and video", "MP4 video"},
    {"video", "More audio and video", "WebM"},
    {"documents", "Documents", nullptr},
    {"web", "Web page files", nullptr},
};
constexpr char kAllKinds[] = "all";

// "all" takes every leaf of every group.
bool inKind(const QString& kind, const QString& group, const QString& leaf) {
  if (kind == QLatin1String(kAllKinds)) return true;
  for (const KindPart& part : kKindParts)
    if (kind == QLatin1String(part.kind) && group == QLatin1String(part.group) &&
        (!part.leaf || leaf.startsWith(QLatin1String(part.leaf))))
      return true;
  return false;
}

std::uint64_t timeOfEntry(const EntryRow& row) {
  // A last-modified time of zero counts as absent, so the stored time is used instead.
  return row.lastModified ? row.lastModified : row.storedAt;
}

}  // namespace

QStringList fileKinds() {
  QStringList kinds;
  for (const KindPart& part : kKindParts)
    if (!kinds.contains(QLatin1String(part.kind))) kinds << QLatin1String(part.kind);
  // The kinds come in order of first appearance in the table, with "all" last.
  return kinds << QLatin1String(kAllKinds);
}

std::optional<QStringList> extensionsOfKinds(const QString& kinds, QString* bad) {
  QStringList exts;
  for (const QString& given : kinds.split(',', Qt::SkipEmptyParts)) {
    const QString kind = given.trimmed().toLower();
    // The first unknown kind is returned as given, untrimmed. A list of only commas yields an
    // empty list, not nullopt.
    if (!fileKinds().contains(kind)) {
      *bad = given;
      return std::nullopt;
    }
    QString group;
    for (const BuiltInFileType& row : builtInFileTypes()) {
      // Depth-1 rows are group headers that set the current group. Extensions come only from the
      // rows beneath them, at depth 2 or more.
      if (row.depth == 1) group = row.caption;
      if (row.depth < 2 || !inKind(kind, group, row.caption)) continue;
      for (const QString& ext : row.extensions)
        if (!exts.contains(ext)) exts << ext;
    }
  }
  return exts;
}

std::optional<std::int64_t> parseFilterTime(const QString& text, bool endOfDay) {
  static const QRegularExpression dateOnly(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
  if (dateOnly.match(text).hasMatch()) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The pattern checks only the shape; QDate rejects days that do not exist, such as month 13.
    if (!day.isValid()) return std::nullopt;
    const qint64 start = QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    // endOfDay moves to the day's last second, start + 86399.
    return endOfDay ? start + 24 * 60 * 60 - 1 : start;
  }
  // Only a bare date or a date with a time is accepted; any other text without 'T' is refused.
  if (!text.contains('T')) return std::nullopt;
  QDateTime time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  // A time with no offset or Z is read as UTC rather than local time. A time that gives an offset
  // keeps it.
  if (time.timeSpec() == Qt::LocalTime) time.setTimeSpec(Qt::UTC);
  return time.toSecsSinceEpoch();
}

std::optional<std::uint64_t> parseFilterSize(const QString& text) {
  static const QRegularExpression size(QStringLiteral(R"(^(\d{1,19})([KkMmGg]?)$)"));
  const QRegularExpressionMatch m = size.match(text);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const std::uint64_t number = m.captured(1).toULongLong(&ok);
  if (!ok) return std::nullopt;
  const QString unit = m.captured(2).toUpper();
  const int shift = unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : 0;
  // Example: "16G" gives 16 << 30 = 17179869184. A number whose shift would overflow 64 bits is
  // refused rather than wrapped.
  if (number > (~std::uint64_t{0} >> shift)) return std::nullopt;
  return number << shift;
}

QByteArray siteHost(const QString& text) {
  QString host = text.trimmed();
  while (host.startsWith('.')) host.remove(0, 1);
  while (host.endsWith('.')) host.chop(1);
  // Leading and trailing dots are trimmed first, so ".Example.com." becomes "example.com".
  // Slashes, colons and @ are refused, so a URL, a port or user info is not taken as a host.
  if (host.isEmpty() || host.contains('/') || host.contains(':') || host.contains('@')) return {};
  return QUrl::toAce(host).toLower();
}

bool EntryFilter::acceptsName(const std::string& localName) const {
  if (exts.isEmpty()) return true;
  const QString name = QString::fromStdString(localName);
  const QString ext = extensionOf(name.mid(name.lastIndexOf('/') + 1));
  // Only the last path segment's extension counts, compared without case, and a name without one
  // never passes.
  return !ext.isEmpty() && exts.contains(ext, Qt::CaseInsensitive);
}

bool EntryFilter::acceptsEntry(const EntryRow& row) const {
  if (!sites.isEmpty()) {
    const QByteArray host =
        QUrl(QString::fromStdString(row.url)).host(QUrl::FullyEncoded).toLatin1().toLower();
    // An address has no subdomains: "0.0.1" is no part of "127.0.0.1".
    const bool address = !host.isEmpty() && (std::isdigit(static_cast<unsigned char>(host.back())) || host.startsWith('['));
    bool matched = false;
    for (const QByteArray& site : sites)
      matched = matched || (!host.isEmpty() && (host == site || (!address && host.endsWith('.' + site))));
    if (!matched) return false;
  }
  if (since || until) {
    std::int64_t seconds = 0, nanoseconds = 0;
    // An entry whose time cannot be converted fails any date filter.
    if (!browsercache::unixFromFileTime(timeOfEntry(row), &seconds, &nanoseconds)) return false;
    if ((since && seconds < *since) || (until && seconds > *until)) return false;
  }
  // Both size bounds are inclusive and apply to the stored size.
  if (minSize && row.size < *minSize) return false;
  if (maxSize && row.size > *maxSize) return false;
  return true;
}

bool EntryFilter::any() const {
  // When this is false, count skips the walk and takes the total directly.
  return !exts.isEmpty() || !sites.isEmpty() || since || until || minSize || maxSize;
}

}  // namespace tessarine
