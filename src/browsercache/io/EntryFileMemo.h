#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "browsercache/io/FileIdentity.h"
#include "browsercache/io/FileNameList.h"
#include "browsercache/io/ParallelReads.h"

namespace tessarine::browsercache {

// How the memo keys its files: by their names as listed. A store whose
// names encode a number or digest keys by that instead (a million names
// held as strings cost 64 bytes each); a name that does not encode one
// exactly is read afresh each pass.
struct PlainFileNames {
  using Key = std::string;
  static std::optional<Key> keyOf(std::string_view name) { return std::string(name); }
  static std::string nameOf(const Key& key) { return key; }
};

// "This file is unchanged: reuse what was read." What one enumeration found
// in each entry file of a folder stands for the file in the next, for every
// store that keeps a file per entry; and it tells retrieval and opening
// where the body is without reading the file again (a store checks the
// file's identity, and the body's own checksums, when it opens it). The
// files not known, or changed, are read side by side on a few threads;
// what stands is decided by the store (`holds`), so a store whose entry
// spans two files checks both.
//
// A pass in which the folder and every file looked at were settled may
// stand whole for the next: while they all keep their identities, listing
// the folder again would find exactly the same (unchanged()).
//
// `Found` is what a store learns from one file. The findings lie side by
// side, sorted by key, and a pass changes them in place: a million are
// held, and a table's node and bucket per finding, or the last pass's
// findings beside the next's, would cost more than the findings. The memo
// is not locked: the store serialises enumerations and look-ups with its
// own mutex.
template <typename Found, typename Naming = PlainFileNames>
class EntryFileMemo {
  using Key = typename Naming::Key;

 public:
  // What read() learned of one file: nothing (not an entry), or what it
  // holds and whether that may stand for the file next time (a file changed
  // in the last second may change again without a new identity). `seen` is
  // the file's identity as it was read, also when it held no entry: a file
  // half written may become an entry in place.
  struct Fresh {
    std::optional<Found> found;
    bool settled = false;
    std::optional<FileIdentity> seen;
  };
  // One file of a pass: known (the memo's finding stands) or read afresh.
  // What was read is held in place, a slice's looks in one allocation, so
  // the findings kept for long do not lie scattered among freed ones.
  struct Look {
    bool known = false;
    std::optional<Fresh> fresh;
  };

  // How many files a large folder's pass looks at in one slice.
  static constexpr std::size_t kFilesPerSlice = 4096;

  // Starts a pass over the folder open as `dirFd`, before it is listed.
  void startPass(int dirFd) {
    // Taken before anything is looked at, so a later change shows.
    started_ = FileIdentity::clockNow();
    struct stat st {};
    folderNow_.reset();
    if (::fstat(dirFd, &st) == 0) folderNow_ = FileIdentity::of(st);
    passSettled_ = folderNow_ && folderNow_->settledBefore(started_);
    nextNotEntries_.clear();
  }

  // Looks at the files names[from, from + count) listed in the folder open
  // as `dirFd`: holds(dirFd, name, const Found&) says whether the memo's
  // finding still stands; read(dirFd, name, started) reads a file afresh.
  // Both run on any thread, in any order. A large folder is looked at in
  // slices, each kept before the next is read, so what was read is never
  // all held at once beside what was kept.
  template <typename Names, typename Holds, typename Read>
  std::vector<Look> look(int dirFd, const Names& names, std::size_t from, std::size_t count,
                         Holds holds, Read read) {
    const timespec started = started_;
    // A first pass finds every file new.
    if (slots_.empty()) added_.reserve(names.size());
    std::vector<Look> looks(count);
    forEachInParallel(count, [&](std::size_t i) {
      const std::string name(names[from + i]);
      const std::optional<Key> key = Naming::keyOf(name);
      const Slot* was = key ? slotOf(*key) : nullptr;
      if (was && was->settled && holds(dirFd, name, *was)) {
        looks[i].known = true;
        return;
      }
      looks[i].fresh.emplace(read(dirFd, name, started));
    });
    for (std::size_t i = 0; i < count && passSettled_; ++i) {
      const Look& l = looks[i];
      if (l.known) continue;
      if (!l.fresh->settled || !l.fresh->seen) passSettled_ = false;
      else if (!l.fresh->found) nextNotEntries_.emplace_back(names[from + i], *l.fresh->seen);
    }
    return looks;
  }
  // Looks at every file `names` listed, at once.
  template <typename Names, typename Holds, typename Read>
  std::vector<Look> look(int dirFd, const Names& names, Holds holds, Read read) {
    return look(dirFd, names, 0, names.size(), holds, read);
  }

  // Looks at every file `names` listed, a slice at a time: each finding is
  // handed to visit(name, Found&) in the order listed, then kept, and a
  // slice's names are let go once it is kept.
  template <typename Holds, typename Read, typename Visit>
  void lookInSlices(int dirFd, FileNameList& names, Holds holds, Read read, Visit visit) {
    for (std::size_t from = 0; from < names.size(); from += kFilesPerSlice) {
      const std::size_t count = std::min(kFilesPerSlice, names.size() - from);
      std::vector<Look> looks = look(dirFd, names, from, count, holds, read);
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = names[from + i];
        if (Found* found = finding(name, looks[i])) visit(name, *found);
        keep(name, looks[i]);
      }
      names.releaseBefore(from + count);
    }
  }

  // What stands for the file `name` in this pass; nullptr when it holds no
  // entry. Valid until commit().
  Found* finding(std::string_view name, Look& look) {
    if (look.known) return slotOf(*Naming::keyOf(name));
    return look.fresh && look.fresh->found ? &*look.fresh->found : nullptr;
  }

  // Keeps the finding of `name`: for retrieval and opening, and for the next
  // pass when it may stand.
  void keep(std::string_view name, Look& look) {
    std::optional<Key> key = Naming::keyOf(name);
    if (look.known) {
      slotOf(*key)->kept = true;
    } else if (look.fresh && look.fresh->found) {
      if (!key) {
        // Not remembered, so a later change to it would not show.
        passSettled_ = false;
      } else {
        Slot slot{{std::move(*look.fresh->found)}, look.fresh->settled, true};
        if (Slot* was = slotOf(*key)) *was = std::move(slot);  // changed since
        else added_.emplace_back(std::move(*key), std::move(slot));
      }
    }
    look.fresh.reset();
  }

  // Ends a pass: what was kept is the memo; everything else is forgotten.
  void commit() {
    std::erase_if(slots_, [](const Entry& e) { return !e.second.kept; });
    if (!std::is_sorted(added_.begin(), added_.end(), byKey))
      std::sort(added_.begin(), added_.end(), byKey);
    if (slots_.empty()) {
      slots_ = std::move(added_);
    } else if (!added_.empty()) {
      std::vector<Entry> all;
      all.reserve(slots_.size() + added_.size());
      std::merge(std::make_move_iterator(slots_.begin()), std::make_move_iterator(slots_.end()),
                 std::make_move_iterator(added_.begin()), std::make_move_iterator(added_.end()),
                 std::back_inserter(all), byKey);
      slots_ = std::move(all);
    }
    std::vector<Entry>().swap(added_);  // its room too
    for (Entry& e : slots_) e.second.kept = false;
    folder_ = passSettled_ ? folderNow_ : std::nullopt;
    notEntries_ = std::move(nextNotEntries_);
    nextNotEntries_.clear();
  }

  // Whether a pass now over the folder open as `dirFd` would find what the
  // last one found, told from identities alone: the folder (so no name
  // came or went) and every file, entry or not, as they were, and all of
  // them settled then. False when unsure.
  template <typename Holds>
  bool unchanged(int dirFd, Holds holds) const {
    struct stat st {};
    if (!folder_ || ::fstat(dirFd, &st) != 0 || FileIdentity::of(st) != *folder_) return false;
    for (const auto& [name, seen] : notEntries_) {
      struct stat f {};
      if (::fstatat(dirFd, name.c_str(), &f, AT_SYMLINK_NOFOLLOW) != 0 ||
          FileIdentity::of(f) != seen)
        return false;
    }
    for (const Entry& e : slots_)
      if (!e.second.settled) return false;
    std::atomic<bool> same{true};
    forEachInParallel(slots_.size(), [&](std::size_t i) {
      if (same.load(std::memory_order_relaxed) &&
          !holds(dirFd, Naming::nameOf(slots_[i].first), slots_[i].second))
        same.store(false, std::memory_order_relaxed);
    });
    return same.load();
  }

  // The last pass's finding for `name`, settled or not, or nullptr.
  const Found* find(std::string_view name) const {
    const std::optional<Key> key = Naming::keyOf(name);
    return key ? slotOf(*key) : nullptr;
  }

 private:
  // Derived, so the flags may take the finding's tail padding.
  struct Slot : Found {
    bool settled = false;  // may stand for the file in the next pass
    bool kept = false;     // kept in the pass under way
  };
  using Entry = std::pair<Key, Slot>;
  static bool byKey(const Entry& a, const Entry& b) { return a.first < b.first; }

  // The slot of `key` as the last pass left it, or nullptr.
  const Slot* slotOf(const Key& key) const {
    const auto it = std::lower_bound(slots_.begin(), slots_.end(), key,
                                     [](const Entry& e, const Key& k) { return e.first < k; });
    return it != slots_.end() && it->first == key ? &it->second : nullptr;
  }
  Slot* slotOf(const Key& key) {
    return const_cast<Slot*>(std::as_const(*this).slotOf(key));
  }

  std::vector<Entry> slots_;  // by key
  std::vector<Entry> added_;  // keys first kept in the pass under way
  // The pass under way: when it started and the folder's identity then.
  timespec started_{};
  std::optional<FileIdentity> folderNow_;
  bool passSettled_ = false;
  std::vector<std::pair<std::string, FileIdentity>> nextNotEntries_;
  // The last pass, when it was settled: the folder's identity before it was
  // listed, and the files listed that held no entry.
  std::optional<FileIdentity> folder_;
  std::vector<std::pair<std::string, FileIdentity>> notEntries_;
};

}  // namespace tessarine::browsercache
