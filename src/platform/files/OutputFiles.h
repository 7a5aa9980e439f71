#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <QString>

#include "browsercache/body/BodyStream.h"

namespace tessarine {

// One copy's file in the output folder. A copy not finished is removed when
// the object goes, unless it was a file there before that was never touched.
class OutputFile {
 public:
  virtual ~OutputFile() = default;

  // Streams `body` into the file (an older file of that name is emptied
  // first), calling `between` now and then. Ok with *written set; the
  // source's status when the body failed (the partial copy is removed).
  // Throws Error (the reason, then the path) when the file cannot be
  // written; the partial copy is removed.
  virtual browsercache::Status write(browsercache::BodyStream& body, std::span<char> buffer,
                                     const std::function<void()>& between,
                                     std::uint64_t* written) = 0;

  // Closes the whole copy, giving it the modification time `modified`
  // (FILETIME; 0 keeps the time of the copy). Throws Error when the close
  // fails (the copy is removed).
  virtual void finish(std::uint64_t modified) = 0;
};

// The output side of every copy, as one replaceable seam: tests record what
// a run writes and make writing fail. systemOutputFiles() is the real one.
class OutputFiles {
 public:
  virtual ~OutputFiles() = default;

  // The file `target` for a copy of the file `source`: created when there is
  // none; an older file there is kept as it is until write() (so a source
  // that cannot be read leaves it alone). nullptr when `target` is `source`
  // itself (the output folder is the cache folder, or a hard link): it is
  // never rewritten. Throws Error (the reason, then the path) when the file
  // cannot be made.
  virtual std::unique_ptr<OutputFile> open(const QString& target, const QString& source) = 0;

  // Makes the folder `folder` when it is not there; its parent must be.
  // Throws Error (the reason, then the path) when it cannot be made, or
  // when something other than a folder (a file, a symbolic link) holds the
  // name, so that no copy is ever written through a link.
  virtual void makeFolder(const QString& folder) = 0;
};

OutputFiles& systemOutputFiles();

}  // namespace tessarine
