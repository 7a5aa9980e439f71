#pragma once

#include <QString>
#include <QStringList>

#include "cli/EntryFilter.h"
#include "cli/EntryReport.h"

namespace tessarine {

// What a command line asks tessarine-cache to do.
struct CommandOptions {
  QString command;      // list, count, recover, clear or sources
  QStringList caches;   // --cache, in order
  EntryFilter filter;   // --ext and --kind give its extensions
  ReportFormat format = ReportFormat::Tsv;
  QString report;       // recover --report
  QString out;          // recover --out
  bool empty = false;   // recover --empty
  bool tree = false;    // recover --tree
  bool yes = false;     // clear --yes
  bool quiet = false;   // no progress line
};

// The exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
  // False when there is nothing to run: `text` goes to standard output
  // when `status` is 0 (help, version), else to standard error (what was
  // wrong and the usage), and the program ends with `status`.
  bool run = false;
  int status = kExitDone;
  QString text;
  CommandOptions options;
};

// Reads the arguments after the program's name.
CommandLine parseCommandLine(const QStringList& args);

}  // namespace tessarine
