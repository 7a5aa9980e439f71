#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <time.h>

#include "browsercache/io/FileIdentity.h"
#include "browsercache/io/ParallelReads.h"

namespace tessarine::browsercache {

// "This file is unchanged: reuse what was read." What one enumeration found
// in each entry file of a folder stands for the file in the next, for every
// store that keeps a file per entry; and it tells retrieval and opening
// where the body is without reading the file again (a store checks the
// file's identity, and the body's own checksums, when it opens it). The files not known, or changed, are
// read side by side on a few threads; what stands is decided by the store
// (`holds`), so a store whose entry spans two files checks both.
//
// `Found` is what a store learns from one file. The memo is not locked: the
// store serialises enumerations and look-ups with its own mutex.
template <typename Found>
class EntryFileMemo {
 public:
  // What read() learned of one file: nothing (not an entry), or what it
  // holds and whether that may stand for the file next time (a file changed
  // in the last second may change again without a new identity).
  struct Fresh {
    std::optional<Found> found;
    bool settled = false;
  };
  // One file of a pass: known (the memo's finding stands) or read afresh.
  struct Look {
    bool known = false;
    Fresh fresh;
  };

  // Looks at the files `names` of the folder open as `dirFd`:
  // holds(dirFd, name, const Found&) says whether the memo's finding still
  // stands; read(dirFd, name, started) reads a file afresh. Both run on any
  // thread, in any order.
  template <typename Holds, typename Read>
  std::vector<Look> look(int dirFd, const std::vector<std::string>& names, Holds holds,
                         Read read) const {
    // Taken before any file is looked at, so a later change shows.
    const timespec started = FileIdentity::clockNow();
    std::vector<Look> looks(names.size());
    forEachInParallel(names.size(), [&](std::size_t i) {
      const auto was = known_.find(names[i]);
      if (was != known_.end() && was->second.settled && holds(dirFd, names[i], was->second.found)) {
        looks[i].known = true;
        return;
      }
      looks[i].fresh = read(dirFd, names[i], started);
    });
    return looks;
  }

  // What stands for the file `name` in this pass; nullptr when it holds no
  // entry. Valid until commit().
  Found* finding(const std::string& name, Look& look) {
    if (look.known) return &known_.at(name).found;
    return look.fresh.found ? &*look.fresh.found : nullptr;
  }

  // Keeps the finding of `name`: for retrieval and opening, and for the next
  // pass when it may stand.
  void keep(const std::string& name, Look& look) {
    if (look.known)
      next_.insert(known_.extract(name));
    else if (look.fresh.found)
      next_.emplace(name, Slot{std::move(*look.fresh.found), look.fresh.settled});
  }

  // Ends a pass: what was kept is the memo; everything else is forgotten.
  void commit() {
    known_ = std::move(next_);
    next_.clear();
  }

  // The last pass's finding for `name`, settled or not, or nullptr.
  const Found* find(const std::string& name) const {
    const auto it = known_.find(name);
    return it == known_.end() ? nullptr : &it->second.found;
  }

 private:
  struct Slot {
    Found found;
    bool settled = false;  // may stand for the file in the next pass
  };
  std::unordered_map<std::string, Slot> known_;
  std::unordered_map<std::string, Slot> next_;
};

}  // namespace tessarine::browsercache
