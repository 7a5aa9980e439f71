#pragma once

#include <cstdint>
#include <optional>

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include "cli/EntryReport.h"

namespace tessarine {

// The kinds --kind names, each a part of the window's file-type tree.
QStringList fileKinds();

// The extensions (".gif", lower case) of a comma-separated list of kinds;
// nullopt with `bad` set to the first unknown one.
std::optional<QStringList> extensionsOfKinds(const QString& kinds, QString* bad);

// A --since or --until value as Unix seconds: "2024-10-01" (the day's
// first second, or with `endOfDay` its last), "2024-10-01T10:00" or
// "2024-10-01T10:00:00Z"; UTC unless the text names an offset. nullopt
// when it is none of these.
std::optional<std::int64_t> parseFilterTime(const QString& text, bool endOfDay);

// A size in bytes, optionally with K, M or G (1024, 1024², 1024³; either
// case); nullopt when it is not one.
std::optional<std::uint64_t> parseFilterSize(const QString& text);

// A --site value as the host it matches (and its subdomains), in the ASCII
// form hosts are compared in; empty when it is no host.
QByteArray siteHost(const QString& text);

// Which entries list, count and recover take.
struct EntryFilter {
  QStringList exts;       // the local name has one of these; empty: any name
  QByteArrayList sites;   // the URL's host is one of these or below one; empty: any
  std::optional<std::int64_t> since, until;  // Unix seconds, both inclusive
  std::optional<std::uint64_t> minSize, maxSize;

  // The entry's local name (the one list prints) has a chosen extension.
  bool acceptsName(const std::string& localName) const;
  // Everything but the name: site, dates (the last-modified time, else the
  // time it was stored, to the second) and stored size.
  bool acceptsEntry(const EntryRow& row) const;
  // Some filter is set.
  bool any() const;
};

}  // namespace tessarine
