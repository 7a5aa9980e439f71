#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "browsercache/Container.h"

namespace tessarine::browsercache {

// So that a failed assertion shows why a container refused.
inline std::ostream& operator<<(std::ostream& out, const Status& status) {
  return out << (status.isOk() ? std::string("ok") : status.message());
}

}  // namespace tessarine::browsercache

namespace tessarine::test {

// A container's calls in the shape the tests assert on: a bool or a stream,
// with the status kept when the test wants to look at it.
inline bool retrieved(browsercache::Container& c, const browsercache::ContainerEntry& e,
                      browsercache::Status* status = nullptr) {
  const browsercache::Status s = c.retrieve(e);
  if (status) *status = s;
  return s.isOk();
}

inline std::unique_ptr<browsercache::BodyStream> openedBody(
    browsercache::Container& c, const browsercache::ContainerEntry& e,
    browsercache::Status* status = nullptr) {
  std::unique_ptr<browsercache::BodyStream> body;
  const browsercache::Status s = c.openBody(e, &body);
  if (status) *status = s;
  return s.isOk() ? std::move(body) : nullptr;
}

// The body as a run copies it (BodyStream::copyTo into a file); nullopt
// when opening, reading or checking fails.
inline std::optional<std::string> copiedBody(browsercache::Container& c,
                                             const browsercache::ContainerEntry& e) {
  const auto body = openedBody(c, e);
  if (!body) return std::nullopt;
  const int fd = ::memfd_create("copy", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  const auto result = body->copyTo(fd, buffer, {});
  std::string out;
  if (result.ok()) {
    out.resize(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) out.clear();
  }
  ::close(fd);
  if (!result.ok() || out.size() != result.bytes) return std::nullopt;
  return out;
}

using Kind = browsercache::Status::Kind;

}  // namespace tessarine::test
