#include "support/HoldingProcess.h"

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

namespace tessarine::test {

HoldingProcess::HoldingProcess(const QString& file) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fd, 100);  // not close-on-exec: kept by sleep
    ::execlp("sleep", "sleep", "120", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fd);
  // Until its exec the child is still this program under another name.
  for (int i = 0; i < 300; ++i) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid_));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("sleep")) break;
    ::usleep(10000);
  }
}

HoldingProcess::~HoldingProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string hostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

}  // namespace tessarine::test
