#include "browsercache/io/Status.h"

#include <cerrno>
#include <cstring>

#include <sys/statvfs.h>

namespace tessarine::browsercache {

Status Status::fromErrno(int error, const std::string& what) {
  std::string message = what.empty() ? std::strerror(error) : what + ": " + std::strerror(error);
  switch (error) {
    case ENOENT:
    case ENOTDIR: return notFound(std::move(message));
    case EACCES:
    case EPERM: return denied(std::move(message));
    case EROFS: return readOnly(std::move(message));
    case EBUSY:
    case EWOULDBLOCK: return busy(std::move(message));
    default: return damaged(std::move(message));
  }
}

Status writablePlace(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
    return Status::readOnly(path + ": on a file system mounted read-only");
  return Status::ok();
}

}  // namespace tessarine::browsercache
