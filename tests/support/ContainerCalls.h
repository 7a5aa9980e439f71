#pragma once

#include <memory>
#include <ostream>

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

using Kind = browsercache::Status::Kind;

}  // namespace tessarine::test
