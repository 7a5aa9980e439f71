#pragma once

#include <string>
#include <utility>

namespace tessarine::browsercache {

// What every reader of the library returns: success, or the kind of failure
// with a message a user can be shown. The URL cache layer turns the kind
// into the code its callers expect; nothing in the library knows codes.
class Status {
 public:
  enum class Kind {
    kOk,
    kNotFound,     // the entry or its file is gone
    kDamaged,      // bytes that do not make sense, a failed check
    kDenied,       // the system refused access
    kBusy,         // another program holds the cache
    kUnsupported,  // a store or an operation this library does not do
    kInvalid,      // a caller's mistake: an entry of another cache
    kReadOnly,     // the cache lies on a file system mounted read-only
  };

  Status() = default;
  static Status ok() { return Status(); }
  static Status notFound(std::string message) { return {Kind::kNotFound, std::move(message)}; }
  static Status damaged(std::string message) { return {Kind::kDamaged, std::move(message)}; }
  static Status denied(std::string message) { return {Kind::kDenied, std::move(message)}; }
  static Status busy(std::string message) { return {Kind::kBusy, std::move(message)}; }
  static Status unsupported(std::string message) { return {Kind::kUnsupported, std::move(message)}; }
  static Status invalid(std::string message) { return {Kind::kInvalid, std::move(message)}; }
  static Status readOnly(std::string message) { return {Kind::kReadOnly, std::move(message)}; }
  // A failed system call: its errno told as a kind, strerror as the message
  // after `what`.
  static Status fromErrno(int error, const std::string& what);

  bool isOk() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::kOk;
  std::string message_;
};

// kReadOnly when `path` lies on a file system mounted read-only, where no
// deletion can succeed and none should be half tried; ok otherwise.
Status writablePlace(const std::string& path);

}  // namespace tessarine::browsercache
