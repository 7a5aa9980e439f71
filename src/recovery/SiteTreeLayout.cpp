#include "recovery/SiteTreeLayout.h"

#include <QByteArray>
#include <QUrl>

#include "recovery/RecoverCacheFiles.h"

namespace tessarine {
namespace {

// The longest name most Linux file systems take, in bytes.
constexpr qsizetype kNameMax = 255;
// Past this many bytes a path would near PATH_MAX under a deep output
// folder: such a copy goes straight into its host's folder.
constexpr qsizetype kPathMax = 2048;

// `text` cut to `maxBytes` of UTF-8, never inside a character.
QString cutToBytes(const QString& text, qsizetype maxBytes) {
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    qsizetype n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    qsizetype units = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      n = 4;
      units = 2;
    }
    if (bytes + n > maxBytes) return text.left(i);
    bytes += n;
    i += units - 1;
  }
  return text;
}

// One part of a path, safe as a single name.
QString safePart(QString part) {
  for (QChar& c : part)
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'_';
  if (part.isEmpty() || part == u"." || part == u"..") part = QStringLiteral("_") + part;
  return part;
}

// A file name cut to the limit with its extension kept.
QString cutName(const QString& name) {
  if (name.toUtf8().size() <= kNameMax) return name;
  const QString ext = extensionOf(name);
  if (ext.toUtf8().size() >= kNameMax / 2) return cutToBytes(name, kNameMax);
  return cutToBytes(name.left(name.size() - ext.size()), kNameMax - ext.toUtf8().size()) + ext;
}

// The name's extension, its cache counter taken off ("logo[1].gif" ->
// ".gif"). The cache's name is as hostile as the URL: it is made safe too.
QString typeOf(const QString& localName) {
  const QString ext = extensionOf(localName.mid(localName.lastIndexOf(u'/') + 1));
  return ext.size() > 1 ? safePart(ext) : ext;
}

// The first name not in `used` counted from `name` ("logo[1].gif"). A
// counter that would push a name at the limit past it takes its room from
// the stem, so the counter and the type stay.
QString freeName(const QString& name, const QSet<QString>& used) {
  const QString free = nextFreeName(name, used);
  if (free.toUtf8().size() <= kNameMax) return free;
  // A type too long for cutName to keep is none: the counter ends the name.
  QString ext = extensionOf(name);
  if (ext.toUtf8().size() >= kNameMax / 2) ext.clear();
  const QString stem = name.left(name.size() - ext.size());
  for (unsigned long long n = 1;; ++n) {
    const qsizetype tail = countedFileName(QString(), n, ext).toUtf8().size();
    const QString candidate = countedFileName(cutToBytes(stem, kNameMax - tail), n, ext);
    if (!used.contains(candidate)) return candidate;
  }
}

}  // namespace

SiteTreeLayout::Place SiteTreeLayout::placeOf(const std::string& url, const QString& localName) {
  const QUrl parsed(QString::fromStdString(url), QUrl::TolerantMode);
  QString host = parsed.host(QUrl::FullyDecoded);
  if (parsed.port() >= 0) host += u'_' + QString::number(parsed.port());
  host = cutToBytes(safePart(host.replace(u':', u'_')), kNameMax);

  // Split on the path's own separators, before unescaping.
  const QString encoded = parsed.path(QUrl::FullyEncoded);
  QStringList parts;
  for (const QString& raw : encoded.split(u'/')) {
    if (raw.isEmpty()) continue;
    parts << safePart(QUrl::fromPercentEncoding(raw.toUtf8()));
  }
  QString leaf = encoded.endsWith(u'/') || parts.isEmpty() ? QStringLiteral("index") : parts.takeLast();
  const QString ext = typeOf(localName);
  if (!ext.isEmpty() && ext != u"." && !leaf.endsWith(ext, Qt::CaseInsensitive)) leaf += ext;
  leaf = cutName(leaf);

  Place place;
  QString folder = host;
  place.folders << folder;
  for (const QString& part : parts) {
    folder += u'/' + cutToBytes(part, kNameMax);
    place.folders << folder;
  }
  // Decided on the folders alone, so that every name of one URL agrees.
  if (folder.toUtf8().size() > kPathMax - kNameMax - 1) place.folders = QStringList{host};
  place.path = place.folders.last() + u'/' + leaf;
  return place;
}

void SiteTreeLayout::use(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  names_[path.left(slash + 1)].insert(path.mid(slash + 1));
}

void SiteTreeLayout::reserveFoldersOf(const std::string& url) {
  for (const QString& f : placeOf(url, QString()).folders) use(f);
}

SiteTreeLayout::Place SiteTreeLayout::placeFor(const std::string& url, const QString& localName) const {
  Place place = placeOf(url, localName);
  const qsizetype slash = place.path.lastIndexOf(u'/');
  const QString folder = place.path.left(slash + 1);
  const auto used = names_.constFind(folder);
  if (used != names_.cend()) place.path = folder + freeName(place.path.mid(slash + 1), *used);
  return place;
}

void SiteTreeLayout::take(const QString& path) { use(path); }

}  // namespace tessarine
