#pragma once

#include <cstdint>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "browsercache/ContainerEntry.h"
#include "browsercache/PackedEntry.h"
#include "browsercache/body/BodyStream.h"
#include "browsercache/io/Status.h"

namespace tessarine::browsercache {

// What reading an entry says once it is no longer what was enumerated.
inline Status entryGone(const ContainerEntry& entry) {
  return Status::notFound(entry.url + ": the entry has gone");
}

// Where a container hands each entry it reads.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void operator()(ContainerEntry&& entry) const = 0;
  // An entry its store keeps packed already (its paths inside `folder`),
  // all but its local copy's name inside `folder` ("" for none) and suffix,
  // which each pass names afresh: a sink keeping entries packed shares
  // `base` instead of packing a copy of it.
  virtual void operator()(const PackedEntry& base, std::string_view folder,
                          std::string_view localName, std::string_view fileExtension) const {
    ContainerEntry e = base.unpack(folder);
    e.localPath = localName.empty() ? std::string()
                                    : std::string(folder) + "/" + std::string(localName);
    e.fileExtension = fileExtension;
    (*this)(std::move(e));
  }
};

// One cache storage (an IE index.dat folder, a Chromium or Firefox cache
// folder). Every method treats the storage's bytes as hostile: bad parts
// are skipped, nothing crashes, nothing is read outside the files, and no
// returned path points outside the container folder.
class Container {
 public:
  virtual ~Container() = default;

  // The folder this container was opened on.
  virtual std::string folder() const = 0;

  // The storage format, as a user would name it ("Firefox cache2").
  virtual const char* storeName() const = 0;

  // Reads the entries afresh, in this container's enumeration order, and
  // hands each to `add` as soon as it is read, so that a large cache is
  // never held twice. Reading writes nothing.
  virtual void enumerateInto(const EntrySink& add) = 0;

  // The same, gathered.
  std::vector<ContainerEntry> enumerate() {
    struct Gather : EntrySink {
      Container* container;
      std::vector<ContainerEntry>* entries;
      void operator()(ContainerEntry&& e) const override { entries->push_back(std::move(e)); }
      void operator()(const PackedEntry& base, std::string_view folder, std::string_view localName,
                      std::string_view fileExtension) const override {
        EntrySink::operator()(base, folder, localName, fileExtension);
        if (!base.headersHeld()) container->readHeaders(entries->back(), &entries->back().headers);
      }
    } gather;
    std::vector<ContainerEntry> entries;
    gather.container = this;
    gather.entries = &entries;
    enumerateInto(gather);
    return entries;
  }

  // Whether enumerate() would now give exactly what its last call gave,
  // told from file identities alone (no parsing); false when unsure, and
  // for stores whose files change without their times saying so.
  virtual bool unchangedSinceEnumerate() { return false; }

  // The entry's response header text read afresh, for an entry enumerated
  // without it (PackedEntry::headersHeld()); kNotFound, and no text, once
  // its file no longer holds the entry. Safe beside any other call.
  virtual Status readHeaders(const ContainerEntry& entry, std::string* headers) const {
    headers->clear();
    (void)entry;
    return Status::unsupported("header text is kept with the entries");
  }

  // Whether the entry's local copy can be had right now (for IE: the file
  // exists and is a regular file inside the container): kNotFound when the
  // entry or its file has gone.
  virtual Status retrieve(const ContainerEntry& entry) = 0;

  // Opens the local copy for reading into *body; *body stays empty on
  // failure.
  virtual Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) = 0;

  // Removes the entry from the storage, the way the browser itself would.
  // kUnsupported for a format whose entries are not deleted, kBusy while
  // another program holds the cache; a failure changes nothing.
  virtual Status remove(const ContainerEntry& entry) = 0;
};

}  // namespace tessarine::browsercache
