#include "recovery/RecoverCacheFiles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>
#include <span>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/io/FileTime.h"
#include "cache/EntryBuffer.h"
#include "platform/Error.h"
#include "recovery/SiteTreeLayout.h"
#include "shell/FileInfoList.h"

namespace tessarine {
namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
// The pump runs inside a copy once this much time has gone since it last ran.
constexpr auto kPumpInterval = std::chrono::milliseconds(50);

// Runs the pump during a long copy, no more often than kPumpInterval.
class CopyPump {
 public:
  explicit CopyPump(const MessagePump& pump) : pump_(pump), last_(Clock::now()) {}
  void operator()() {
    if (!pump_ || Clock::now() - last_ < kPumpInterval) return;
    pump_();
    last_ = Clock::now();
  }

 private:
  using Clock = std::chrono::steady_clock;
  const MessagePump& pump_;
  Clock::time_point last_;
};

enum class CopyResult { Copied, SourceUnreadable, IsSource };

// Streams the local copy into `target` in bounded memory. A target already
// there that is the source itself (the output folder is the cache folder,
// or a hard link) is left alone. A source that cannot be opened leaves an
// existing target as it was; one that fails part-way removes the partial
// copy; a target that cannot be written throws.
CopyResult copyBody(UrlCacheApi& api, OutputFiles& output, const QString& localFile,
                    const QString& target, std::uint64_t modified, std::span<char> chunk,
                    const MessagePump& pump, quint64* copied) {
  std::unique_ptr<OutputFile> file = output.open(target, localFile);
  if (!file) return CopyResult::IsSource;
  DWORD error = 0;
  const std::unique_ptr<browsercache::BodyStream> body =
      api.openLocalFile(localFile.toUtf8().constData(), &error);
  if (!body) return CopyResult::SourceUnreadable;
  CopyPump between(pump);
  std::uint64_t written = 0;
  if (!file->write(*body, chunk, [&] { between(); }, &written).isOk())
    return CopyResult::SourceUnreadable;
  file->finish(modified);
  *copied = written;
  return CopyResult::Copied;
}

// Whether the body of `localFile` is byte for byte the file `path`.
bool sameBody(UrlCacheApi& api, const QString& localFile, const QString& path,
              std::span<char> chunk) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  DWORD error = 0;
  const auto body = api.openLocalFile(localFile.toUtf8().constData(), &error);
  if (!body) return false;
  const std::size_t half = chunk.size() / 2;
  for (;;) {
    const std::int64_t got = body->read(chunk.data(), half);
    if (got < 0) return false;
    const qint64 have = file.read(chunk.data() + half, static_cast<qint64>(got == 0 ? 1 : got));
    if (got == 0) return have == 0;
    if (have != got || std::memcmp(chunk.data(), chunk.data() + half, static_cast<std::size_t>(got)) != 0)
      return false;
  }
}

bool isSelected(const QString& ext, const QStringList& selected) {
  if (ext.isEmpty()) return false;
  for (const QString& s : selected)
    if (ext.compare(s, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

std::uint64_t recoveredFileTime(const INTERNET_CACHE_ENTRY_INFOA& entry, const QString& localFile) {
  if (const std::uint64_t modified = entry.LastModifiedTime.ticks()) return modified;
  if (const std::uint64_t stored = entry.LastSyncTime.ticks()) return stored;
  // Only a real file has a time of its own; a name inside a browser's
  // store has none.
  struct stat st {};
  if (::stat(localFile.toUtf8().constData(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return browsercache::fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

QString extensionOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf('.');
  return dot < 0 ? QString() : fileName.mid(dot);
}

QString nextFreeName(const QString& name, const QSet<QString>& used) {
  if (!used.contains(name)) return name;
  static const QRegularExpression counted(QStringLiteral(R"(^(.*)\[(\d+)\]$)"));
  const QString ext = extensionOf(name);
  QString base = name.left(name.size() - ext.size());
  qlonglong n = 0;
  const QRegularExpressionMatch m = counted.match(base);
  if (m.hasMatch()) {
    base = m.captured(1);
    n = m.captured(2).toLongLong();
  }
  QString candidate;
  do {
    candidate = countedFileName(base, static_cast<unsigned long long>(++n), ext);
  } while (used.contains(candidate));
  return candidate;
}

QString countedFileName(const QString& stem, unsigned long long n, const QString& ext) {
  std::string name = browsercache::countedName(stem.toStdString(), n, ext.mid(1).toStdString());
  // A name without an extension that ended in "." keeps its dot.
  if (ext == QStringLiteral(".")) name += '.';
  return QString::fromStdString(name);
}

int RecoverCacheFiles(UrlCacheApi& api, const QStringList& selectedExts,
                      RecoveryListener& listener, const MessagePump& pump,
                      const RecoveryOptions& options) {
  listener.runStarted();
  const QStringList selected = selectedExts;
  SiteTreeLayout tree;
  QSet<QString> madeFolders;
  if (options.siteTree) {
    // Every folder the copies may need is known before the first file is
    // named, so a name a folder needs is never a file's: the counting
    // walk notes them.
    int entries = 0;
    walkUrlCache(
        api,
        [&](const INTERNET_CACHE_ENTRY_INFOA& entry) {
          ++entries;
          if (!entry.lpszSourceUrlName) return true;
          if (entry.lpszLocalFileName) {
            const QString enumerated = QString::fromUtf8(entry.lpszLocalFileName);
            if (!isSelected(extensionOf(enumerated.mid(enumerated.lastIndexOf('/') + 1)), selected))
              return true;
          }
          tree.reserveFoldersOf(entry.lpszSourceUrlName);
          return true;
        },
        pump);
    listener.entriesCounted(entries);
  } else {
    listener.entriesCounted(CountCacheEntries(api, pump));
  }

  int count = 0;
  int position = 0;
  QSet<QString> usedNames;
  // What this run recovered, by a hash of URL and stored size: another copy
  // of the same response (a second cache, another partition) is compared
  // with it and, when identical, neither copied nor listed again. The
  // folder and name are the strings the run holds anyway, so a million
  // copies cost no more text here.
  struct Copied {
    QString folder, name;
  };
  std::unordered_map<std::size_t, std::vector<Copied>> recovered;
  // The partitions rows were listed under: one per site, shared by the
  // thousands of rows cached under it, so its text is held once.
  QSet<QString> partitions;
  // One copy buffer for the run, left uninitialised: it is always written
  // before it is read.
  const std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
  EntryBuffer retrieved(kEntryBufferSize);
  walkUrlCache(
      api,
      [&](const INTERNET_CACHE_ENTRY_INFOA& entry) {
        const std::string url = entry.lpszSourceUrlName ? entry.lpszSourceUrlName : "";
        const QString address = QString::fromUtf8(url.data(), qsizetype(url.size()));
        listener.entryVisited(++position, address);

        // The enumeration already names the local copy: an entry of a kind
        // not asked for needs no retrieval.
        if (entry.lpszLocalFileName) {
          const QString enumerated = QString::fromUtf8(entry.lpszLocalFileName);
          if (!isSelected(extensionOf(enumerated.mid(enumerated.lastIndexOf('/') + 1)), selected))
            return !listener.stopRequested();
        }
        const QString localFile = QString::fromStdString(retrieveLocalFile(api, url, retrieved));
        if (localFile.isEmpty()) return !listener.stopRequested();
        const QString sourceName = localFile.mid(localFile.lastIndexOf('/') + 1);
        // Never a name that would write beside or above the output folder.
        if (sourceName.isEmpty() || sourceName == "." || sourceName == "..")
          return !listener.stopRequested();
        if (!isSelected(extensionOf(sourceName), selected)) return !listener.stopRequested();
        if (options.accept && !options.accept(entry)) return !listener.stopRequested();

        const std::uint64_t storedSize =
            (std::uint64_t{entry.dwSizeHigh} << 32) | entry.dwSizeLow;
        std::vector<Copied>& sameResponse =
            recovered[std::hash<std::string>{}(url + '\n' + std::to_string(storedSize))];
        for (const Copied& earlier : sameResponse)
          if (sameBody(api, localFile, earlier.folder + '/' + earlier.name,
                       std::span<char>(chunk.get(), kCopyChunk)))
            return !listener.stopRequested();

        const QString folder = listener.outputFolder();
        QString name;
        if (options.siteTree) {
          const SiteTreeLayout::Place place = tree.placeFor(url, sourceName);
          name = place.path;
          // Made once per run, parents first; never through a link.
          for (const QString& f : place.folders) {
            if (madeFolders.contains(f)) continue;
            listener.outputFiles().makeFolder(folder + '/' + f);
            madeFolders.insert(f);
          }
        } else {
          name = nextFreeName(sourceName, usedNames);
        }
        const QString ext = extensionOf(name.mid(name.lastIndexOf('/') + 1));
        const QString target = folder + '/' + name;
        quint64 size = 0;
        const CopyResult result =
            copyBody(api, listener.outputFiles(), localFile, target, recoveredFileTime(entry, localFile),
                     std::span<char>(chunk.get(), kCopyChunk), pump, &size);
        if (result == CopyResult::SourceUnreadable) return !listener.stopRequested();
        if (result == CopyResult::IsSource) {
          // Never rewritten; listed with the size it has.
          size = quint64(std::max<qint64>(QFileInfo(target).size(), 0));
        }
        if (options.siteTree) tree.take(name);
        else usedNames.insert(name);
        sameResponse.push_back(Copied{folder, name});
        RecoveredFile file{name, ext, size, address, makeFileInfoRecord(name, ext, size, address), {}};
        if (UrlCacheEntryDetails details;
            api.lastEnumeratedDetails(&details) && !details.partition.empty()) {
          file.partition = QString::fromStdString(details.partition);
          const auto held = partitions.constFind(file.partition);
          if (held != partitions.constEnd()) file.partition = *held;
          else partitions.insert(file.partition);
        }
        if (options.keepRecords) fileInfoList().append(file.record);
        ++count;
        listener.fileRecovered(file);
        return !listener.stopRequested();
      },
      pump);
  return count;
}

}  // namespace tessarine
