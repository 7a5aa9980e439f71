// libFuzzer target: the site-tree layout of a run. The input is a few URLs
// and a local name, split at NUL bytes (neither can hold one: both come
// from C strings). As a run does, every URL's folders are reserved first,
// then each URL is placed and taken. Whatever a cache's URLs hold, every
// path stays a safe relative path under the output folder, its folders
// lead to it parents first, and no copy lands on another copy or on a
// folder the run needs.
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include "recovery/SiteTreeLayout.h"

using tessarine::SiteTreeLayout;

namespace {

constexpr std::size_t kMaxUrls = 8;
constexpr qsizetype kNameMax = 255;

// A name the output folder can hold as one entry of its own.
bool safeComponent(const QString& part) {
  if (part.isEmpty() || part == u"." || part == u"..") return false;
  for (const QChar c : part)
    if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return part.toUtf8().size() <= kNameMax;
}

// Relative, and every component safe.
bool safePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(u'/')) return false;
  for (const QString& part : path.split(u'/'))
    if (!safeComponent(part)) return false;
  return true;
}

// The folders lead to the path one component at a time, parents first.
bool foldersLeadTo(const SiteTreeLayout::Place& place) {
  if (place.folders.isEmpty()) return false;
  if (place.folders.first().contains(u'/')) return false;
  QString parent = place.folders.first();
  for (qsizetype i = 1; i < place.folders.size(); ++i) {
    const QString& f = place.folders[i];
    if (!f.startsWith(parent + u'/') || f.indexOf(u'/', parent.size() + 1) >= 0) return false;
    parent = f;
  }
  return place.path.startsWith(parent + u'/') && place.path.indexOf(u'/', parent.size() + 1) < 0;
}

void check(const SiteTreeLayout::Place& place) {
  if (!safePath(place.path)) __builtin_trap();
  for (const QString& f : place.folders)
    if (!safePath(f)) __builtin_trap();
  if (!foldersLeadTo(place)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', from);
    pieces.push_back(input.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  // The last piece is the cache's name for the local copy.
  const QString localName = QString::fromUtf8(pieces.back().data(), qsizetype(pieces.back().size()));
  pieces.pop_back();
  if (pieces.empty() || pieces.size() > kMaxUrls) return 0;

  SiteTreeLayout tree;
  QSet<QString> folders;
  for (const std::string& url : pieces) {
    tree.reserveFoldersOf(url);
    const SiteTreeLayout::Place bare = SiteTreeLayout::placeOf(url, QString());
    check(bare);
    for (const QString& f : bare.folders) folders.insert(f);
  }

  QSet<QString> taken;
  for (const std::string& url : pieces) {
    const SiteTreeLayout::Place place = tree.placeFor(url, localName);
    check(place);
    // The folders do not depend on the local name: they are the ones reserved.
    if (place.folders != SiteTreeLayout::placeOf(url, QString()).folders) __builtin_trap();
    if (taken.contains(place.path) || folders.contains(place.path)) __builtin_trap();
    tree.take(place.path);
    taken.insert(place.path);
  }
  return 0;
}
