#include "browsercache/io/Status.h"

#include <cerrno>
#include <cstring>

namespace tessarine::browsercache {

Status Status::fromErrno(int error, const std::string& what) {
  std::string message = what.empty() ? std::strerror(error) : what + ": " + std::strerror(error);
  switch (error) {
    case ENOENT:
    case ENOTDIR: return notFound(std::move(message));
    case EACCES:
    case EPERM:
    case EROFS: return denied(std::move(message));
    case EBUSY:
    case EWOULDBLOCK: return busy(std::move(message));
    default: return damaged(std::move(message));
  }
}

}  // namespace tessarine::browsercache
