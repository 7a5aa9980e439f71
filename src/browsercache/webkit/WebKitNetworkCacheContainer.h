#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "browsercache/Container.h"
#include "browsercache/http/HttpHeaders.h"
#include "browsercache/io/EntryFileMemo.h"
#include "browsercache/io/FileIdentity.h"
#include "browsercache/webkit/WebKitRecord.h"

namespace tessarine::browsercache {

// WebKit's network cache (WebKitGTK, WPE, Safari): one `Version <N>`
// folder of a `WebKitCache` folder, with `salt`, `Records/<partition>/
// Resource/<record>` (and `<record>-blob`) and `Blobs/`. Bodies are served
// from the browser's files as stored (WebKitGTK keeps them already
// decoded), checked against the hash each record keeps; nothing is ever
// written while reading.
class WebKitNetworkCacheContainer : public Container {
 public:
  // The container of `folder` when it is a `Version <N>` folder (holding
  // `salt` or `Records/`) or a folder holding such folders, `WebKitCache`
  // itself; of several versions the newest one read here is taken, else
  // the newest. nullptr for anything else. A version this library does
  // not read is opened all the same: it lists nothing and says so in its
  // store name.
  static std::unique_ptr<WebKitNetworkCacheContainer> open(const std::string& folder);

  // "WebKit network cache", with "(version N: not read)" after it for a
  // format this library does not read.
  const char* storeName() const override { return storeName_.c_str(); }
  // The `Version <N>` folder.
  std::string folder() const override { return folder_; }
  std::uint32_t version() const { return version_; }
  // Whether the records of this version are read (16 and 17).
  bool readable() const { return readable_; }

  // One entry per sound Resource record, sorted by partition folder and
  // record name; SubResources records, records whose checks fail or whose
  // body is gone are skipped. A 206 record holding a piece of its resource is
  // listed without a copy ("range only"), unless the 206 records of its
  // URL together hold the whole resource: the first of them then stands
  // for it, its size the whole length. An unchanged record (and body
  // file) is not read again on the next enumeration.
  void enumerateInto(const EntrySink& add) override;
  // True while the salt, `Records/`, every `Resource/` folder listed and
  // every record (and body file) read keep the identities they had in the
  // last enumeration, all of them settled then; told from their status
  // alone. A version not read lists nothing, so it is always unchanged.
  bool unchangedSinceEnumerate() override;
  Status retrieve(const ContainerEntry& entry) override;
  // The body as stored, checked against its record's hash as it is read.
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;
  // Deletes the record and its `-blob`, and the body's `Blobs/` file when
  // no other record links or names it.
  Status remove(const ContainerEntry& entry) override;

  // What the last enumeration noticed about `entry`'s record that does not
  // keep it from being served (a file name that is not its key's hash, a
  // partition folder that is not its partition's); "" when nothing.
  std::string warningFor(const ContainerEntry& entry);

 private:
  WebKitNetworkCacheContainer(std::string folder, std::uint32_t version);

  // Where one body lies: a range of the record, or a body file.
  struct BodyPlace {
    std::string rel;  // relative to the version folder
    FileIdentity file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    WebKitDigest hash{};
  };
  // What an enumeration found in one record, standing for it in the next
  // while the record and its body file keep their identities.
  struct KnownEntry {
    FileIdentity record;
    BodyPlace body;
    bool bodyInline = false;
    bool blobBeside = false;  // the `-blob` file, not the `Blobs/` one
    ContainerEntry entry;     // localPath and fileExtension not filled in
    ResponseVerdict verdict;  // on this record alone
    std::optional<ContentRange> piece;  // a 206 holding a piece of its resource
    std::string contentType;
    std::optional<std::string> sniffedType;  // once the body was sniffed
    std::string warning;
  };
  // A resource pieced together from the 206 records of one URL.
  struct Pieced {
    std::uint64_t total = 0;
    std::vector<std::pair<ContentRange, BodyPlace>> pieces;
    std::vector<std::pair<std::string, FileIdentity>> records;
  };
  using Memo = EntryFileMemo<KnownEntry>;

  Memo::Fresh readEntry(int dirFd, const std::string& rel, const timespec& started) const;
  bool stillHolds(int dirFd, const std::string& rel, const KnownEntry& known) const;
  // The record path of `entry` relative to the version folder, or "" when
  // it names no record of this container.
  std::string relOf(const ContainerEntry& entry) const;
  // What `entry`'s record holds now: the enumeration's finding while the
  // files are unchanged, else the record read afresh; nullopt when it no
  // longer holds the entry enumerated.
  std::optional<KnownEntry> current(int dirFd, const ContainerEntry& entry,
                                    const std::string& rel);
  // The bodies, checked against their records' hashes with `salt` (not
  // checked when it is empty).
  Status openKnown(const KnownEntry& known, const std::string& salt,
                   std::unique_ptr<BodyStream>* body) const;
  Status openPieced(const Pieced& pieced, const std::string& salt,
                    std::unique_ptr<BodyStream>* body) const;
  // The body in `place` below `folder`, `length` bytes from `skip` on; the
  // file must be the very one `place` was found in. Kept apart from the
  // container: pieces are opened while the pieced body is read.
  static Status openPlace(const std::string& folder, const BodyPlace& place,
                          const std::string& salt, std::uint64_t skip, std::uint64_t length,
                          std::unique_ptr<BodyStream>* body);
  // A place whose identity decides what an enumeration lists: the salt
  // or a folder listed, relative to the version folder; nullopt when
  // nothing was there.
  using Listed = std::pair<std::string, std::optional<FileIdentity>>;
  // The record paths of every partition's `Resource/`, and in *listed the
  // folders as they were just before they were listed.
  std::vector<std::string> recordNames(int dirFd, std::vector<Listed>* listed) const;

  std::string folder_;
  std::uint32_t version_;
  bool readable_;
  std::string storeName_;
  std::mutex mutex_;  // enumerate() may be called from any thread
  std::string salt_;  // empty when the cache's salt is unknown
  std::string emptyPartitionFolder_;  // the empty partition's folder name with salt_
  Memo memo_;         // by record path relative to the folder
  bool enumerated_ = false;
  // The salt and the folders the last enumeration listed, kept only when
  // all of them were settled (else empty, and that pass cannot stand).
  std::vector<Listed> listed_;
  bool listedSettled_ = false;
  // From the last enumeration: the pieced resources by the record that
  // stands for them, and how many records keep each body apart.
  std::unordered_map<std::string, Pieced> pieced_;
  std::unordered_map<std::string, int> blobUsers_;  // by Blobs/ name
};

}  // namespace tessarine::browsercache
