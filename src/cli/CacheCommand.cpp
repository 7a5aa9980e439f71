/*
 * Runs the tessarine-cache commands over the system URL cache. runCacheCommand parses the
 * arguments, picks the cache folders to read, builds one shared progress line and the Streams,
 * then dispatches to list, count, recover, clear or sources. list and count reach entries through
 * walkRows, which applies the EntryFilter in two stages: the entry's own fields first, the local
 * name only when needed. recover instead hands the filter to RecoverCacheFiles and hears of each
 * copy through CommandListener. Each command returns an exit status, and a failed write to
 * standard output turns a done status into a failure at the end.
 */
#include "cli/CacheCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cache/CacheWalk.h"
#include "cache/EntryBuffer.h"
#include "cli/CommandLine.h"
#include "cli/EntryReport.h"
#include "cli/ProgressLine.h"
#include "platform/Error.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/EmptyFolder.h"
#include "recovery/RecoverCacheFiles.h"
#include "shell/AppDir.h"
#include "shell/FileInfoList.h"
#include "shell/Settings.h"

namespace tessarine {
namespace {

// Where a command writes: results to `out`, the progress line and errors to
// `err`.
struct Streams {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
  ProgressLine& progress;
  bool outIsTerminal;

  // Before a result line: the progress line leaves a terminal both share.
  void beforeOutput() const {
    if (outIsTerminal) progress.clear();
  }
  // Prints the problem under the program's name and returns kExitFailed, so a command can end with
  // `return s.fail(...)`.
  int fail(const QString& problem) const {
    std::fprintf(err, "tessarine-cache: %s\n", problem.toUtf8().constData());
    return kExitFailed;
  }
};

// Hands every entry the filter passes to `onRow`, its local name filled in
// when `withLocalName` or the filter needs it.
void walkRows(UrlCacheApi& api, const EntryFilter& filter, bool withLocalName,
              ProgressLine& progress, const std::function<void(const EntryRow&)>& onRow) {
  // The total costs a separate counting pass, so it is only taken when the progress line is shown.
  if (progress.shown()) progress.setTotal(CountCacheEntries(api, {}));
  EntryBuffer buffer(kEntryBufferSize);
  int position = 0;
  walkUrlCache(
      api,
      [&](const INTERNET_CACHE_ENTRY_INFOA& entry) {
        // The position counts every walked entry, passed or not, so the progress follows the walk
        // rather than the matches.
        progress.visited(++position);
        UrlCacheEntryDetails details;
        api.lastEnumeratedDetails(&details);
        EntryRow row = entryRow(entry, details);
        // Every path returns true, as an accepted entry does, so a rejected entry is only left out
        // of the rows.
        if (!filter.acceptsEntry(row)) return true;
        // Retrieving the local file is the costly step, so it waits until the other filters pass.
        // count passes withLocalName false but still needs the name when extensions are filtered,
        // since they match the local name.
        if (withLocalName || !filter.exts.isEmpty()) {
          row.localName = retrieveLocalFile(api, row.url, buffer);
          if (!filter.acceptsName(row.localName)) return true;
        }
        onRow(row);
        return true;
      },
      {});
  progress.finish();
}

int list(UrlCacheApi& api, const CommandOptions& o, const Streams& s) {
  ReportWriter report(s.out, o.format);
  // list always asks for local names, because every report row carries one.
  walkRows(api, o.filter, true, s.progress, [&](const EntryRow& row) {
    s.beforeOutput();
    report.write(row);
    s.progress.matched();
  });
  // A false finish makes list fail even though every row was walked.
  return report.finish() ? kExitDone : s.fail("cannot write the list");
}

int count(UrlCacheApi& api, const CommandOptions& o, const Streams& s) {
  int entries = 0;
  // With no filter set, the number comes straight from CountCacheEntries, skipping the walk and
  // its progress.
  if (o.filter.any())
    walkRows(api, o.filter, false, s.progress, [&](const EntryRow&) {
      ++entries;
      s.progress.matched();
    });
  else
    entries = CountCacheEntries(api, {});
  std::fprintf(s.out, "%d\n", entries);
  return kExitDone;
}

// Prints each record as the run copies it, and reports it when asked.
class CommandListener : public RecoveryListener {
 public:
  CommandListener(QString folder, const Streams& s, ReportWriter* report, RegisterWriter& reg)
      : folder_(std::move(folder)), s_(s), report_(report), register_(reg) {}
  QString outputFolder() override { return folder_; }
  void entriesCounted(int total) override { s_.progress.setTotal(total); }
  void entryVisited(int position, const QString&) override { s_.progress.visited(position); }
  // Each copy prints its record on out and adds it to the register. With --report it also writes
  // the accepted row under the copied file's name. The progress then counts the file's size.
  void fileRecovered(const RecoveredFile& file) override {
    s_.beforeOutput();
    std::fprintf(s_.out, "%s\n", file.record.toUtf8().constData());
    register_.add(file.record);
    if (report_) {
      // The entry accepted last is the one copied.
      accepted.localName = file.name.toStdString();
      report_->write(accepted);
    }
    s_.progress.copied(file.size);
  }

  // Set by recover's accept callback before each entry is judged, so it holds the last entry
  // tested. fileRecovered relies on that entry being the one copied.
  EntryRow accepted;  // the row of the entry the run took last

 private:
  QString folder_;
  const Streams& s_;
  ReportWriter* report_;
  RegisterWriter& register_;
};

int recover(UrlCacheApi& api, const CommandOptions& o, const Streams& s) {
  // Creates DIR and any missing parents first, so the checks below see a real folder.
  if (!QDir().mkpath(o.out)) return s.fail("cannot create folder " + o.out);
  const QString folder = safeOutputFolder(o.out, o.out);
  // Stops if the folder safeOutputFolder returns differs from the one asked for, or if DIR
  // resolves to the file system root.
  if (folder != o.out || QFileInfo(o.out).canonicalFilePath() == "/")
    return s.fail("refusing to write into the root folder");
  if (o.empty) {
    // Only the folder given, and only to the trash: it is the user's own.
    FolderEmptying emptying(folder, QString());
    // prepare reports any problem before run moves anything. A refused --empty therefore leaves
    // DIR as it was, and recovery never starts.
    const QString problem = emptying.prepare();
    if (!problem.isEmpty()) return s.fail(problem + "; nothing was moved");
    const int moved = emptying.run();
    std::fprintf(s.out, "Moved %d files from %s to the Trash.\n", moved, folder.toUtf8().constData());
  }
  // Declared before report, so the writer is destroyed first and the file is closed after it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> reportFile(nullptr, &std::fclose);
  std::unique_ptr<ReportWriter> report;
  if (!o.report.isEmpty()) {
    reportFile.reset(std::fopen(QFile::encodeName(o.report).constData(), "wb"));
    if (!reportFile) return s.fail("cannot write " + o.report + ": " + std::strerror(errno));
    report = std::make_unique<ReportWriter>(reportFile.get(), o.format);
  }
  // Written as the run copies, so a run of a million files holds no record.
  RegisterWriter reg(folder + "/GetFileInfo.ini");
  // listener keeps references to s, report and reg, all of which outlive the RecoverCacheFiles
  // call.
  CommandListener listener(folder, s, report.get(), reg);
  RecoveryOptions options;
  options.siteTree = o.tree;
  // The register writer receives the records instead.
  options.keepRecords = false;
  // Called for each entry with the enumeration's current details. Filling listener.accepted here
  // is what lets fileRecovered report the row. The extensions go to RecoverCacheFiles separately.
  options.accept = [&](const INTERNET_CACHE_ENTRY_INFOA& entry) {
    UrlCacheEntryDetails details;
    api.lastEnumeratedDetails(&details);
    listener.accepted = entryRow(entry, details);
    return o.filter.acceptsEntry(listener.accepted);
  };
  int status = kExitDone;
  // The progress line is finished on both paths before the total or the error is printed.
  try {
    const int copied = RecoverCacheFiles(api, o.filter.exts, listener, {}, options);
    s.progress.finish();
    std::fprintf(s.out, "Total get: %d files.\n", copied);
  } catch (const std::exception& e) {
    s.progress.finish();
    status = s.fail(e.what());
  }
  // The register is committed even when the run threw, so the records of files already copied are
  // still written. Any later failure replaces the status, which is kExitFailed in every case.
  try {
    reg.commit();
  } catch (const std::exception& e) {
    status = s.fail(e.what());
  }
  if (report && !report->finish()) status = s.fail("cannot write " + o.report);
  return status;
}

int clear(UrlCacheApi& api, const CommandOptions& o, const Streams& s) {
  if (!o.yes) {
    std::fprintf(s.out, "Delete Temporary Internet Files Now? [y/N] ");
    std::fflush(s.out);
    char answer[16] = {};
    // A missing in stream, end of input, or any answer not starting with y or Y cancels, and
    // cancelling still exits kExitDone.
    if (!s.in || !std::fgets(answer, sizeof answer, s.in) || (answer[0] != 'y' && answer[0] != 'Y'))
      return kExitDone;
  }
  // Who holds a cache says more than "in use" alone.
  std::map<std::string, std::string> heldBy;
  for (const browsercache::CacheSource& source : api.sources()) heldBy[source.folder] = source.heldBy;
  ClearReport report;
  ClearCacheEntries(api, {}, &report);
  std::fprintf(s.out, "Deleted %zu entries from %zu caches.\n", report.deleted,
               report.clearedCaches.size());
  for (const auto& [folder, error] : report.refusedCaches) {
    // operator[] gives an empty string for a refused folder that no source names, which falls back
    // to refusalReason.
    const std::string& held = heldBy[folder];
    std::fprintf(s.out, "%s: not cleared (%s)\n", folder.c_str(),
                 held.empty() ? refusalReason(error).c_str() : held.c_str());
  }
  // Any refusal makes clear fail, even when other caches were cleared.
  return report.refusedCaches.empty() ? kExitDone : kExitFailed;
}

// One line per cache: every cache discovery and the added folders give,
// ticked or not, or those --cache names.
int sources(bool chosenByHand, std::FILE* out) {
  // The caches the system already serves, by folder; these are printed as on.
  std::map<std::string, browsercache::CacheSource> served;
  for (const browsercache::CacheSource& s : GetUrlCacheSources()) served.emplace(s.folder, s);
  // With --cache or $TESSARINE_CACHE the folders are those set by hand; otherwise they are the
  // choosable folders, ticked or not.
  const std::vector<std::string> folders =
      chosenByHand ? urlcache::cacheFolders() : urlcache::choosableCacheFolders();
  for (const std::string& folder : folders) {
    browsercache::CacheSource source;
    bool on = true;
    if (const auto it = served.find(folder); it != served.end()) {
      source = it->second;
    } else {
      // Left out: opened here only to say what it holds.
      const auto container = browsercache::openContainer(folder);
      // A folder that cannot be opened is left out of the listing.
      if (!container) continue;
      source = browsercache::describeCacheFolder(folder, container->storeName());
      source.entries = container->enumerate().size();
      on = false;
    }
    // Tab-separated fields: store id, application, profile, folder, entry count and on/off, then a
    // note when the source was not read.
    std::fprintf(out, "%s\t%s\t%s\t%s\t%zu\t%s", source.storeId().c_str(),
                 source.application.c_str(), source.profile.c_str(), folder.c_str(),
                 source.entries, on ? "on" : "off");
    if (const std::string note = source.notRead(); !note.empty())
      std::fprintf(out, "\t%s", note.c_str());
    std::fprintf(out, "\n");
  }
  return kExitDone;
}

// The caches --cache names: a profile, a user-data folder or a home folder
// stands for the caches under it; a folder holding none is still named, to
// be found empty.
void useCaches(const QStringList& given) {
  std::vector<std::string> folders;
  for (const QString& g : given) {
    // A home or profile folder may expand to several cache folders. A path with none under it
    // stays as given, so it shows up as an empty cache.
    std::vector<std::string> under = urlcache::cacheFoldersUnder(QFile::encodeName(g).toStdString());
    if (under.empty()) under.push_back(QFile::encodeName(g).toStdString());
    // Duplicates are dropped in order of first appearance, so overlapping --cache values name each
    // folder once.
    for (std::string& f : under)
      if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(std::move(f));
  }
  urlcache::setCacheFolders(folders);
}

}  // namespace

int runCacheCommand(const QStringList& args, std::FILE* in, std::FILE* out, std::FILE* err) {
  const CommandLine line = parseCommandLine(args);
  if (!line.run) {
    // Help and version go to out, and usage errors go to err.
    std::fputs(line.text.toUtf8().constData(), line.status == kExitDone ? out : err);
    return line.status;
  }
  const CommandOptions& o = line.options;
  // --cache takes precedence over the saved choice, and the settings are read only when appDir is
  // non-empty.
  if (!o.caches.isEmpty())
    useCaches(o.caches);
  else if (!appDir().isEmpty())
    urlcache::setCacheChoice(settings::readCacheChoice());
  UrlCacheApi& api = systemUrlCache();
  // The progress line is drawn only when err is a terminal and --quiet is absent. recover counts
  // copies; the other commands count matches.
  ProgressLine progress(err, !o.quiet && isTerminal(err),
                        o.command == "recover" ? ProgressLine::Counts::Copied : ProgressLine::Counts::Matched);
  const Streams streams{in, out, err, progress, isTerminal(out)};
  // parseCommandLine answers help without running anything, so the chain's final else is always
  // clear.
  int status = kExitDone;
  // A set $TESSARINE_CACHE counts as folders chosen by hand, just as --cache does.
  if (o.command == "sources")
    status = sources(!o.caches.isEmpty() || std::getenv("TESSARINE_CACHE"), out);
  else if (o.command == "list")
    status = list(api, o, streams);
  else if (o.command == "count")
    status = count(api, o, streams);
  else if (o.command == "recover")
    status = recover(api, o, streams);
  else
    status = clear(api, o, streams);
  // A write error on out becomes a failure only when the command itself succeeded, so an earlier
  // failure's message stands.
  if ((std::fflush(out) != 0 || std::ferror(out)) && status == kExitDone)
    status = streams.fail("cannot write the output");
  return status;
}

}  // namespace tessarine
