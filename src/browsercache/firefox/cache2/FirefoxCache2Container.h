#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>

#include "browsercache/Container.h"
#include "browsercache/PackedEntry.h"
#include "browsercache/http/KeptTypes.h"
#include "browsercache/io/EntryFileMemo.h"
#include "browsercache/io/FileIdentity.h"
#include "browsercache/io/FileNameList.h"

namespace tessarine::browsercache {

struct FirefoxEntryFile;

// Firefox's "cache2" disk cache: a cache2 folder (entries/, index, doomed/)
// or a folder of bare entry files. Entries are served in file-name order;
// bodies are streamed, decoded, straight from the entry files.
class FirefoxCache2Container : public Container {
 public:
  // Opens `folder` when it is a cache2 folder (an entries/ folder beside an
  // index, index.log or doomed/) or a folder holding entry files that read
  // as such; nullptr otherwise. Reads a few entries, writes nothing.
  static std::unique_ptr<FirefoxCache2Container> open(const std::string& folder);

  const char* storeName() const override { return "Firefox cache2"; }
  std::string folder() const override { return folder_; }

  // One entry per sound entry file, sorted by file name; damaged files are
  // skipped. An entry has a localPath (folder + "/" + a LocalCopyNamer
  // name) only when it holds a whole 200/203 response it can decode.
  // keyPath is the entry file, key its metadata checksum. An entry file
  // whose identity has not changed since the last enumeration is not read
  // again: what was found in it then is listed, named afresh in order.
  void enumerateInto(const EntrySink& add) override;
  // While `entries/` and every entry file keep the identities the last
  // enumeration read them with.
  bool unchangedSinceEnumerate() override;

  // True when the entry file still holds the entry and its body is a whole
  // response; else kNotFound.
  Status readHeaders(const ContainerEntry& entry, std::string* headers) const override;
  Status retrieve(const ContainerEntry& entry) override;

  // The body, cut before any alternative data, checked chunk by chunk and
  // with its Content-Encoding undone.
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;

  // Deletes the entry file and the index (Firefox rebuilds it from the
  // entries); kNotFound when the entry is gone.
  Status remove(const ContainerEntry& entry) override;

 private:
  FirefoxCache2Container(std::string folder, std::string entriesDir,
                         std::string indexPath);

  // Re-reads the entry file `entry` names, if it is one of ours and still
  // holds the same entry (same URL, same metadata checksum).
  std::optional<FirefoxEntryFile> reread(const ContainerEntry& entry) const;
  // The sorted names of the files in the entries folder that look like
  // entries: regular files and files of unknown type (settled when they
  // are opened, not followed).
  FileNameList entryNames() const;
  static FileNameList entryNames(DIR* dir);
  // Whether the first entry files of the folder `dir` read as entries
  // Firefox wrote, keys and all.
  static bool holdsEntries(const std::string& dir);

  // What an enumeration found in one entry file, standing for it in the
  // next while the file keeps its identity.
  // The hash of each 256 KiB of an entry's data in one word: up to three
  // in place (a body under 768 KiB), more apart, counted where they lie.
  class KeptChunkHashes {
   public:
    KeptChunkHashes() = default;
    explicit KeptChunkHashes(const std::vector<std::uint16_t>& hashes);
    KeptChunkHashes(KeptChunkHashes&& other) noexcept : word_(std::exchange(other.word_, kNone)) {}
    KeptChunkHashes& operator=(KeptChunkHashes&& other) noexcept {
      std::swap(word_, other.word_);
      return *this;
    }
    ~KeptChunkHashes();
    std::vector<std::uint16_t> all() const;

   private:
    // In place: bit 0 set, the count in bits 1 and 2, the hashes from bit
    // 16. Apart: the address of the count (two 16-bit halves) and then the
    // hashes, which an allocation's alignment leaves with bit 0 clear.
    static constexpr std::uint64_t kNone = 1;
    static constexpr std::size_t kInPlace = 3;
    std::uint64_t word_ = kNone;
  };
  // A million of these are held for a large cache, so it is kept small.
  struct KnownEntry {
    FileStamp file;
    PackedEntry entry;  // localPath and fileExtension not filled in
    KeptTypes types;
    // Where the whole body is, for opening it without parsing the file,
    // when `dataSize` could hold it.
    KeptChunkHashes chunkHashes;
    std::uint32_t dataSize = 0;
    // Last, leaving the memo its tail padding.
    bool dataKnown = false;
    bool whole = false;
  };
  // The last enumeration's facts about `entry`'s file when they say where
  // its whole body is; nullptr sends the caller to read the file afresh.
  // knownMutex_ held.
  const KnownEntry* known(const ContainerEntry& entry) const;
  // The memo keys entry files by the 20-byte digest their upper-case hex
  // names spell, as Firefox names them.
  struct EntryFileNames {
    using Key = std::array<std::uint8_t, 20>;
    static std::optional<Key> keyOf(std::string_view name);
    static std::string nameOf(const Key& key);
  };
  using Memo = EntryFileMemo<KnownEntry, EntryFileNames>;
  // Reads the entry file `name` of the folder open as `dirFd` afresh;
  // nothing found when it is not a sound entry. Safe beside other calls.
  // Whether `k` still stands for the file `name` in the folder open as
  // `dirFd`.
  static bool stillHolds(int dirFd, const std::string& name, const KnownEntry& k);
  Memo::Fresh readEntry(int dirFd, const std::string& name, const timespec& started,
                        bool holdHeaders) const;
  // The decoded body of the file `name`, for sniffing its type; nullptr
  // when it is no longer the file `read` was taken from.
  std::unique_ptr<BodyStream> sniffBody(int dirFd, const std::string& name,
                                        const FileStamp& read) const;

  std::string folder_;
  std::string entriesDir_;
  std::string indexPath_;  // empty for a bare copy without an index
  std::mutex knownMutex_;  // enumerate() may be called from any thread
  Memo memo_;  // by file name
};

}  // namespace tessarine::browsercache
