#pragma once

#include <functional>

#include <QSet>
#include <QStringList>

#include "cache/CacheWalk.h"
#include "recovery/RecoveryListener.h"

namespace tessarine {

// How a run chooses and lays out its copies beyond the extensions.
struct RecoveryOptions {
  // Called for an entry of a selected extension right before it is copied
  // (its details are the API's last enumerated ones); an entry it refuses
  // is neither copied nor listed. Empty: every such entry.
  std::function<bool(const INTERNET_CACHE_ENTRY_INFOA& entry)> accept;
  // The files laid out as the site was ("host/path/name", each part made
  // safe), names in records being paths under the output folder; else one
  // flat folder.
  bool siteTree = false;
  // Each record appended to fileInfoList(); else the listener alone has it
  // (the terminal program writes them out as they come, holding none).
  bool keepRecords = true;
};

// The recovery walk: counts the entries, then walks the cache and copies
// every entry's local copy whose extension (from the name's last ".",
// letter case ignored) is one of `selectedExts` into the listener's output
// folder, appending a record to fileInfoList() for each (see keepRecords). Names a run has
// already used get the next free counter ("logo[1].gif" -> "logo[2].gif");
// a copy onto its own source is not rewritten. Entries without a readable
// local copy are skipped. Each copy's modification time is the response's
// (see recoveredFileTime). Returns the number of files copied.
// Throws Error (reason and path) when the output cannot be written; the
// files and records made before stay.
int RecoverCacheFiles(UrlCacheApi& api, const QStringList& selectedExts,
                      RecoveryListener& listener,
                      const MessagePump& pump = processPendingMessages,
                      const RecoveryOptions& options = {});

// The modification time a copy of `entry` gets (FILETIME): the response's
// last-modified time when its store keeps it, else the time it was stored,
// else the time of the cached file `localFile` itself; 0 when none is known.
std::uint64_t recoveredFileTime(const INTERNET_CACHE_ENTRY_INFOA& entry, const QString& localFile);

// The extension of a file name: from its last "." to the end, dot
// included; "" when the name has no dot.
QString extensionOf(const QString& fileName);

// The first name not in `used` made from `name` by the cache's counter
// style: "logo[1].gif" -> "logo[2].gif", "logo.gif" -> "logo[1].gif".
QString nextFreeName(const QString& name, const QSet<QString>& used);

// `stem` counted `n` before its extension `ext` (".gif", "." or ""):
// "logo" 2 ".gif" -> "logo[2].gif".
QString countedFileName(const QString& stem, unsigned long long n, const QString& ext);

}  // namespace tessarine
