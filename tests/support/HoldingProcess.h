#pragma once

#include <QString>

#include <sys/types.h>

namespace tessarine::test {

// Another process ("sleep") holding the file `file` open until this object
// goes, as a running browser holds its profile's files.
class HoldingProcess {
 public:
  explicit HoldingProcess(const QString& file);
  ~HoldingProcess();
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// This machine's name, as Chromium writes it into its profile lock.
std::string hostName();

}  // namespace tessarine::test
