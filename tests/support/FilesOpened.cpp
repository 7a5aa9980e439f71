#include "support/FilesOpened.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tessarine::test {

std::multiset<std::string> filesOpenedBy(const std::string& folder,
                                         const std::function<void()>& run,
                                         bool subfolders) {
  namespace fs = std::filesystem;
  std::multiset<std::string> opened;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "no inotify";
    return opened;
  }
  // Watch descriptor -> prefix of the names it reports.
  std::map<int, std::string> prefixOf;
  // The kernel merges an event into an identical one still unread: closes
  // and reads are watched too so that two openings of one file in a row
  // stay two.
  auto watch = [&](const std::string& dir, const std::string& prefix) {
    const int wd = ::inotify_add_watch(fd, dir.c_str(),
                                       IN_OPEN | IN_CLOSE | IN_ACCESS | IN_ONLYDIR);
    if (wd < 0) ADD_FAILURE() << "cannot watch " << dir;
    else prefixOf[wd] = prefix;
  };
  watch(folder, "");
  if (subfolders) {
    std::error_code ec;
    for (const auto& d : fs::recursive_directory_iterator(folder, ec))
      if (d.is_directory())
        watch(d.path().string(), fs::relative(d.path(), folder).string() + "/");
  }
  run();
  alignas(inotify_event) char buf[1 << 16];
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "inotify queue overflowed";
      if (!(ev->mask & IN_OPEN) || !ev->len || (ev->mask & IN_ISDIR) ||
          !prefixOf.count(ev->wd))
        continue;
      const std::string name(ev->name);
      if (!name.empty()) opened.insert(prefixOf.at(ev->wd) + name);
    }
  }
  ::close(fd);
  return opened;
}

std::string openedMoreThanOnce(const std::multiset<std::string>& opened) {
  std::string out;
  for (auto it = opened.begin(); it != opened.end(); it = opened.upper_bound(*it)) {
    const std::size_t n = opened.count(*it);
    if (n < 2) continue;
    if (!out.empty()) out += ", ";
    out += *it + " x" + std::to_string(n);
  }
  return out;
}

}  // namespace tessarine::test
