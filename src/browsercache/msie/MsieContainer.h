#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "browsercache/Container.h"
#include "browsercache/io/FileIdentity.h"

namespace tessarine::browsercache::msie {
class AnsiTextDecoder;
class MsieIndexFile;
struct MsieUrlRecord;
}  // namespace tessarine::browsercache::msie

namespace tessarine::browsercache {

// An Internet Explorer / WinINet cache container: a folder holding
// index.dat and, for content, its cache subfolders. Entries are the `URL `
// records of the live hash slots in slot order. Text is converted from the
// writer's ANSI code page to UTF-8. Reading never writes a byte; remove()
// edits index.dat exactly as WinINet's delete does.
class MsieContainer : public Container {
 public:
  // Opens the container in `folder`; nullptr when the folder holds no
  // readable index.dat with a known signature. The code page is the one
  // named by the registry of the Wine prefix the folder lies in, else
  // `codePage` (an iconv name).
  static std::unique_ptr<MsieContainer> open(const std::string& folder,
                                             const std::string& codePage = "CP1252");

  // The absolute container folder, without a trailing "/".
  const char* storeName() const override { return "Internet Explorer cache"; }
  std::string folder() const override;
  // The iconv name of the code page the text is read in.
  const std::string& codePage() const { return codePage_; }

  // The live URL records, read afresh. key is the record's file offset;
  // localPath is empty when the entry has no local file or its names are
  // unsafe (a path separator, "." or "..", a control character, a drive).
  void enumerateInto(const EntrySink& add) override;
  // While index.dat keeps the identity the last enumeration read it with
  // (the entries come from it alone) and no other program has it open or
  // mapped.
  bool unchangedSinceEnumerate() override;
  // Ok when the local file exists and is a regular file inside the folder
  // (no symlink); else kDamaged (no local file) or kNotFound (gone).
  Status retrieve(const ContainerEntry& entry) override;
  // The local file, after the checks of retrieve().
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;
  // Deletes the entry's URL from index.dat as WinINet does (slot key 1,
  // bitmap bits, block count, bytes in use, directory count), then its
  // local file while the file's modification time still matches the
  // record. Fails, writing nothing, with 32 when another process has
  // index.dat open or mapped, another Tessarine holds the lock, or the
  // entry is locked (use count); 2 when the URL is not in the container;
  // 13 when the file is too damaged to edit; 5 when it cannot be written.
  Status remove(const ContainerEntry& entry) override;

 private:
  MsieContainer(std::string folder, std::string canonicalFolder, std::string codePage);
  ContainerEntry toEntry(const msie::MsieUrlRecord& record,
                         const std::vector<std::string>& directories,
                         msie::AnsiTextDecoder& decoder) const;
  std::string localPathOf(const msie::MsieUrlRecord& record,
                          const std::vector<std::string>& directories,
                          msie::AnsiTextDecoder& decoder) const;
  std::vector<std::string> directoryNames(const msie::MsieIndexFile& file,
                                          msie::AnsiTextDecoder& decoder) const;
  // Ok when `path` is a regular file inside the folder; `found`, when
  // given, receives what lstat said of it.
  Status checkLocalFile(const std::string& path, struct stat* found = nullptr) const;
  void removeLocalFileIfUnchanged(const msie::MsieUrlRecord& record,
                                  const std::string& path, int indexFd) const;

  std::string folder_;
  std::string canonicalFolder_;  // symlinks resolved, as at open()
  std::string indexPath_;
  std::string codePage_;
  std::mutex readMutex_;  // enumerate() may be called from any thread
  // index.dat as the last enumeration read it, when it was settled then.
  std::optional<FileIdentity> indexRead_;
};

}  // namespace tessarine::browsercache
