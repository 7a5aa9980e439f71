#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browsercache/Container.h"
#include "browsercache/PackedEntry.h"
#include "browsercache/io/EntryFileMemo.h"
#include "browsercache/io/FileIdentity.h"
#include "browsercache/body/SparseRangeAssembler.h"
#include "browsercache/http/KeptTypes.h"
#include "browsercache/http/ResponsePolicy.h"

namespace tessarine::browsercache {

struct ChromiumSimpleEntryFile;
struct ChromiumResponseInfo;

// A Chromium "simple" disk cache folder (`Cache_Data`: `index`,
// `index-dir/`, `<16 hex>_0`, `_1`, `_s`). Bodies stay in the browser's
// entry files: openBody() streams stream 1 out of the `_0` file with its
// Content-Encoding undone, and nothing is ever written.
class ChromiumSimpleContainer : public Container {
 public:
  // The container of `folder` when it is a simple cache folder (its `index`
  // starts with the simple magic) or a profile's `Cache` folder holding one
  // as `Cache_Data`; nullptr for anything else, blockfile and sql caches
  // included.
  static std::unique_ptr<ChromiumSimpleContainer> open(
      const std::string& folder);

  // The cache folder itself (`.../Cache_Data`), even when opened on its
  // parent.
  const char* storeName() const override { return "Chromium simple cache"; }
  std::string folder() const override { return folder_; }

  // Every valid `_0` file, sorted by file name. Entries without a whole
  // 200/203 body (redirects, errors, truncated, undecodable coding) are
  // listed with an empty localPath. A sparse entry (empty stream 1 and a
  // `_s` file) has a local copy, its ranges pieced together, when they
  // cover the whole length its headers give; its size is then that length.
  // An entry file (and `_s` file) whose identity has not changed since the
  // last enumeration is not read again: what was found in it then is
  // listed, named afresh in order.
  void enumerateInto(const EntrySink& add) override;
  // While the folder, every entry file and `_s` file keep the identities
  // the last enumeration read them with.
  bool unchangedSinceEnumerate() override;
  Status readHeaders(const ContainerEntry& entry, std::string* headers) const override;
  Status retrieve(const ContainerEntry& entry) override;
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;
  // Deletes the entry's `_0`, `_1` and `_s` files and
  // `index-dir/the-real-index`, so the browser rebuilds its index.
  Status remove(const ContainerEntry& entry) override;

 private:
  explicit ChromiumSimpleContainer(std::string folder);

  // The entry file `entry` names, re-read and checked to still hold the
  // entry enumerated (same URL, same stored body size; a sparse entry's size is checked
  // when it is opened).
  std::optional<ChromiumSimpleEntryFile> reread(const ContainerEntry& entry,
                                                Status* status) const;
  // The response policy's verdict on an entry file, with the ranges of its
  // `_s` file when it keeps its data there and they were read.
  struct Judged {
    ResponseVerdict verdict;
    std::optional<SparseRangeAssembler> pieces;
  };
  Judged judge(const ChromiumSimpleEntryFile& file, const ChromiumResponseInfo& info) const;
  // Whether the entry keeps its data as ranges in a `_s` file.
  bool hasSparseFile(const ChromiumSimpleEntryFile& file) const;
  // The decoded body of a checked entry file.
  Status bodyOf(const ChromiumSimpleEntryFile& file, const ChromiumResponseInfo& info,
                Judged judged, std::unique_ptr<BodyStream>* body) const;
  std::string pathOf(const std::string& name) const;

  // What an enumeration found in one `_0` file, standing for it in the
  // next while the file and its `_s` file keep their identities.
  // A million of these are held for a large cache, so it is kept small.
  struct KnownEntry {
    FileStamp file;
    // The `_s` file's, when the body is empty and there was one.
    FileStamp sparseFile;
    PackedEntry entry;  // localPath and fileExtension not filled in
    KeptTypes types;
    // Where stream 1 lies, for opening an unchanged file without parsing it
    // (when `bodyAt` could hold it), and its CRC when the file keeps one.
    std::uint32_t bodyAt = 0;
    std::uint32_t bodyCrc = 0;
    // Last, leaving the memo its tail padding: a million are held.
    bool bodyKnown = false;
    bool hasBodyCrc = false;
    bool emptyBody = false;  // only then does a `_s` file count
    bool hasSparseFile = false;
    bool hasCopy = false;
  };
  // Where a known entry's whole body lies in stream 1 of its file.
  struct KnownBody {
    FileStamp file;  // the file as it was read
    std::uint64_t offset = 0;
    std::optional<std::uint32_t> crc;
    std::string contentEncoding;
  };
  // The last enumeration's facts about `entry`'s file when they describe a
  // whole body in stream 1 of it; nullopt sends the caller to read the
  // file afresh. The caller still checks the file is as it was read.
  std::optional<KnownBody> knownBody(const ContainerEntry& entry);

  // The memo keys `_0` files by the number their names spell.
  struct EntryFileNames {
    using Key = std::uint64_t;
    static std::optional<Key> keyOf(std::string_view name);
    static std::string nameOf(Key key);
  };
  using Memo = EntryFileMemo<KnownEntry, EntryFileNames>;
  // Reads the file `name` in the folder open as `dirFd` afresh; nothing
  // found when it is not a valid entry. Safe beside other calls.
  Memo::Fresh readEntry(int dirFd, const std::string& name, const timespec& started,
                        bool holdHeaders) const;
  // The decoded body of the file `name`, for sniffing its type; nullptr
  // when it is no longer the file `read` was taken from.
  std::unique_ptr<BodyStream> sniffBody(int dirFd, const std::string& name,
                                        const FileStamp& read) const;
  // Whether `known` still stands for the file `name` in the folder open
  // as `dirFd`.
  bool stillHolds(int dirFd, const std::string& name,
                  const KnownEntry& known) const;

  std::string folder_;
  std::mutex knownMutex_;  // enumerate() may be called from any thread
  Memo memo_;  // by file name
};

}  // namespace tessarine::browsercache
