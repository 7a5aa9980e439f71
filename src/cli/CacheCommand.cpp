#include "cli/CacheCommand.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "cache/CacheWalk.h"
#include "cache/EntryBuffer.h"
#include "platform/Error.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/EmptyFolder.h"
#include "recovery/RecoverCacheFiles.h"
#include "shell/AppDir.h"
#include "shell/FileInfoList.h"
#include "shell/Settings.h"

namespace tessarine {
namespace {

const char kUsage[] =
    "usage: tessarine-cache COMMAND [--cache DIR]...\n"
    "commands:\n"
    "  list                                 every cache entry: URL, type, local file, size,\n"
    "                                       store, application, profile, partition\n"
    "  count                                the number of cache entries\n"
    "  recover --ext .gif,.png,... --out DIR [--empty]\n"
    "                                       copy the cached files of those extensions to DIR;\n"
    "                                       --empty first moves DIR's files to the Trash\n"
    "  clear [--yes]                        delete every cache entry except cookies\n"
    "  sources                              every cache: store, application, profile, folder,\n"
    "                                       entries, on or off\n"
    "--cache DIR names a cache folder to read (repeatable), or a profile, a browser's\n"
    "user-data folder or a home folder whose caches are read; without it, $TESSARINE_CACHE\n"
    "(folders separated by ':') or the caches of the current user, as chosen in the\n"
    "window's Cache Folders, are read.\n";

struct Options {
  std::string command;
  std::vector<std::string> caches;
  QStringList exts;
  QString out;
  bool empty = false;
  bool yes = false;
};

bool parse(const std::vector<std::string>& args, Options& o, std::string& problem) {
  if (args.empty()) {
    problem = "no command given";
    return false;
  }
  o.command = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        problem = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--cache") {
      if (!value(v)) return false;
      o.caches.push_back(v);
    } else if (a == "--ext" && (o.command == "recover")) {
      if (!value(v)) return false;
      for (const QString& e : QString::fromStdString(v).split(',', Qt::SkipEmptyParts))
        o.exts << (e.startsWith('.') ? e : '.' + e).toLower();
    } else if (a == "--out" && o.command == "recover") {
      if (!value(v)) return false;
      o.out = QString::fromStdString(v);
    } else if (a == "--empty" && o.command == "recover") {
      o.empty = true;
    } else if (a == "--yes" && o.command == "clear") {
      o.yes = true;
    } else {
      problem = "unknown option " + a;
      return false;
    }
  }
  if (o.command == "recover" && (o.exts.isEmpty() || o.out.isEmpty())) {
    problem = "recover needs --ext and --out";
    return false;
  }
  if (o.command != "list" && o.command != "count" && o.command != "recover" &&
      o.command != "clear" && o.command != "sources") {
    problem = "unknown command " + o.command;
    return false;
  }
  return true;
}

class PrintingListener : public RecoveryListener {
 public:
  PrintingListener(QString folder, std::FILE* out) : folder_(std::move(folder)), out_(out) {}
  QString outputFolder() override { return folder_; }
  void fileRecovered(const RecoveredFile& file) override {
    std::fprintf(out_, "%s\n", file.record.toUtf8().constData());
  }

 private:
  QString folder_;
  std::FILE* out_;
};

// A text as one tab-separated field: tab, CR and LF escaped.
std::string tsvField(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

int list(UrlCacheApi& api, std::FILE* out) {
  EntryBuffer buffer(kEntryBufferSize);
  walkUrlCache(
      api,
      [&](const INTERNET_CACHE_ENTRY_INFOA& e) {
        const char* url = e.lpszSourceUrlName ? e.lpszSourceUrlName : "";
        const std::string local = retrieveLocalFile(api, url, buffer);
        const std::uint64_t size = (std::uint64_t(e.dwSizeHigh) << 32) | e.dwSizeLow;
        UrlCacheEntryDetails d;
        api.lastEnumeratedDetails(&d);
        std::fprintf(out, "%s\t0x%08" PRIx32 "\t%s\t%" PRIu64 "\t%s\t%s\t%s\t%s\n", url,
                     e.CacheEntryType, local.empty() ? "-" : local.c_str(), size,
                     d.source.storeId().c_str(), tsvField(d.source.application).c_str(),
                     tsvField(d.source.profile).c_str(), tsvField(d.partition).c_str());
        return true;
      },
      {});
  return 0;
}

int recover(UrlCacheApi& api, const Options& o, std::FILE* out, std::FILE* err) {
  if (!QDir().mkpath(o.out)) {
    std::fprintf(err, "tessarine-cache: cannot create folder %s\n", o.out.toUtf8().constData());
    return 1;
  }
  const QString folder = safeOutputFolder(o.out, o.out);
  if (folder != o.out || QFileInfo(o.out).canonicalFilePath() == "/") {
    std::fprintf(err, "tessarine-cache: refusing to write into the root folder\n");
    return 2;
  }
  if (o.empty) {
    // Only the folder given, and only to the trash: it is the user's own.
    FolderEmptying emptying(folder, QString());
    const QString problem = emptying.prepare();
    if (!problem.isEmpty()) {
      std::fprintf(err, "tessarine-cache: %s; nothing was moved\n", problem.toUtf8().constData());
      return 1;
    }
    const int moved = emptying.run();
    std::fprintf(out, "Moved %d files from %s to the Trash.\n", moved,
                 folder.toUtf8().constData());
  }
  fileInfoList().clear();
  PrintingListener listener(folder, out);
  const QString reg = folder + "/GetFileInfo.ini";
  try {
    const int count = RecoverCacheFiles(api, o.exts, listener, {});
    std::fprintf(out, "Total get: %d files.\n", count);
    saveRegister(reg, fileInfoList());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(err, "tessarine-cache: %s\n", e.what());
    try {
      saveRegister(reg, fileInfoList());
    } catch (const std::exception& e2) {
      std::fprintf(err, "tessarine-cache: %s\n", e2.what());
    }
    return 1;
  }
}

int clear(UrlCacheApi& api, const Options& o, std::FILE* in, std::FILE* out) {
  if (!o.yes) {
    std::fprintf(out, "Delete Temporary Internet Files Now? [y/N] ");
    std::fflush(out);
    char answer[16] = {};
    if (!in || !std::fgets(answer, sizeof answer, in) || (answer[0] != 'y' && answer[0] != 'Y'))
      return 0;
  }
  ClearReport report;
  ClearCacheEntries(api, {}, &report);
  std::fprintf(out, "Deleted %zu entries from %zu caches.\n", report.deleted,
               report.clearedCaches.size());
  for (const auto& [folder, error] : report.refusedCaches)
    std::fprintf(out, "%s: not cleared (%s)\n", folder.c_str(), refusalReason(error).c_str());
  return 0;
}

// One line per cache: every cache discovery and the added folders give,
// ticked or not, or those --cache names.
int sources(bool chosenByHand, std::FILE* out) {
  std::map<std::string, browsercache::CacheSource> served;
  for (const browsercache::CacheSource& s : GetUrlCacheSources()) served.emplace(s.folder, s);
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
      if (!container) continue;
      source = browsercache::describeCacheFolder(folder, container->storeName());
      source.entries = container->enumerate().size();
      on = false;
    }
    std::fprintf(out, "%s\t%s\t%s\t%s\t%zu\t%s", source.storeId().c_str(),
                 source.application.c_str(), source.profile.c_str(), folder.c_str(),
                 source.entries, on ? "on" : "off");
    if (const std::string note = source.notRead(); !note.empty())
      std::fprintf(out, "\t%s", note.c_str());
    std::fprintf(out, "\n");
  }
  return 0;
}

}  // namespace

int runCacheCommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                    std::FILE* err) {
  Options o;
  std::string problem;
  if (!parse(args, o, problem)) {
    std::fprintf(err, "tessarine-cache: %s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  if (!o.caches.empty()) {
    // A profile, a user-data folder or a home folder stands for the caches
    // under it; a folder holding none is still named, to be found empty.
    std::vector<std::string> folders;
    for (const std::string& given : o.caches) {
      std::vector<std::string> under = urlcache::cacheFoldersUnder(given);
      if (under.empty()) under.push_back(given);
      for (std::string& f : under)
        if (std::find(folders.begin(), folders.end(), f) == folders.end())
          folders.push_back(std::move(f));
    }
    urlcache::setCacheFolders(folders);
  } else if (!appDir().isEmpty()) {
    urlcache::setCacheChoice(settings::readCacheChoice());
  }
  UrlCacheApi& api = systemUrlCache();
  if (o.command == "sources")
    return sources(!o.caches.empty() || std::getenv("TESSARINE_CACHE"), out);
  if (o.command == "list") return list(api, out);
  if (o.command == "count") {
    std::fprintf(out, "%d\n", CountCacheEntries(api, {}));
    return 0;
  }
  if (o.command == "recover") return recover(api, o, out, err);
  return clear(api, o, in, out);
}

}  // namespace tessarine
