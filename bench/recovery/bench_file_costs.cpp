// What the kernel charges on this machine for each thing a recovery does to
// a file, in CPU microseconds per file over many files in memory: the
// floor under every run, which no code of ours can go below. A count pass
// over a store that keeps a file per entry pays, per entry, at least
// "open_fstat_close" and the reads of the entry's head and tail; a copy
// pays what cp pays ("cp_open_create_copy_file_range_close" against "create_write_close")
// and, when its body has a checksum, a read of the body besides.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchClock.h"
#include "Scratch.h"

namespace {

using tessarine::bench::BenchClock;

constexpr int kRounds = 5;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `count` files of `size` bytes into `folder`, named as the simple
// cache names its entry files; their names.
std::vector<std::string> makeFiles(const std::string& folder, int count, std::size_t size) {
  ::mkdir(folder.c_str(), 0755);
  std::vector<std::string> names;
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%016x_0", static_cast<unsigned>(i) * 2654435761u);
    names.push_back(name);
    const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !writeAll(fd, bytes.data(), bytes.size())) std::exit(1);
    ::close(fd);
  }
  return names;
}

// Times each operation over every file of `folder` (`size` bytes each),
// printing "file_costs_<label>_<operation>" lines.
void measure(const std::string& root, const std::string& label, int count, std::size_t size) {
  const std::string in = root + "/" + label;
  const std::vector<std::string> names = makeFiles(in, count, size);
  std::system("sync");
  const int dir = ::open(in.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) std::exit(1);
  std::vector<char> buffer(size), bytes(size, 'x');
  struct Op {
    const char* name;
    std::function<void(const std::string&)> each;
    bool writes = false;  // makes files under out/, removed untimed after
  };
  const std::string out = root + "/out";
  int outDir = -1;
  auto openIn = [&](const std::string& n) { return ::openat(dir, n.c_str(), O_RDONLY | O_CLOEXEC); };
  auto create = [&](const std::string& n) {
    return ::openat(outDir, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  };
  const std::vector<Op> ops = {
      {"fstatat",
       [&](const std::string& n) {
         struct stat st {};
         ::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW);
       }},
      {"open_fstat_close",
       [&](const std::string& n) {
         const int fd = openIn(n);
         struct stat st {};
         ::fstat(fd, &st);
         ::close(fd);
       }},
      {"open_fstat_head_2k_tail_8k_close",
       [&](const std::string& n) {
         const int fd = openIn(n);
         struct stat st {};
         ::fstat(fd, &st);
         (void)!::pread(fd, buffer.data(), 2048, 0);
         (void)!::pread(fd, buffer.data(), 8192, st.st_size - 8192);
         ::close(fd);
       }},
      {"open_fstat_read_whole_close",
       [&](const std::string& n) {
         const int fd = openIn(n);
         struct stat st {};
         ::fstat(fd, &st);
         (void)!::pread(fd, buffer.data(), size, 0);
         ::close(fd);
       }},
      {"create_write_close",
       [&](const std::string& n) {
         const int fd = create(n);
         writeAll(fd, bytes.data(), size);
         ::close(fd);
       },
       true},
      {"create_write_futimens_close",
       [&](const std::string& n) {
         const int fd = create(n);
         writeAll(fd, bytes.data(), size);
         const timespec times[2] = {{0, UTIME_OMIT}, {1727776800, 0}};
         ::futimens(fd, times);
         ::close(fd);
       },
       true},
      // What cp does with each file.
      {"cp_open_create_copy_file_range_close",
       [&](const std::string& n) {
         const int from = openIn(n);
         struct stat st {};
         ::fstat(from, &st);
         const int fd = create(n);
         loff_t at = 0;
         ::copy_file_range(from, &at, fd, nullptr, size, 0);
         ::close(fd);
         ::close(from);
       },
       true},
  };

  std::printf("file_costs_%s_files: %d files of %zu KiB, in memory\n", label.c_str(), count,
              size / 1024);
  for (const Op& op : ops) {
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
      if (op.writes) {
        std::system(("rm -rf '" + out + "' && mkdir '" + out + "' && sync").c_str());
        outDir = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
      }
      const double cpu = BenchClock::cpuSeconds();
      for (const std::string& n : names) op.each(n);
      rounds.push_back((BenchClock::cpuSeconds() - cpu) / count * 1e6);
      if (op.writes) {
        ::close(outDir);
        std::system("sync");
      }
    }
    std::printf("file_costs_%s_%s: %.2f us CPU per file (median of %d rounds)\n", label.c_str(),
                op.name, BenchClock::median(rounds), kRounds);
  }
  ::close(dir);
  std::system(("rm -rf '" + in + "' '" + out + "'").c_str());
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_file_costs_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  // The shapes of the Chromium benchmarks' selected files.
  measure(root, "32k", 20000, 32 * 1024);
  measure(root, "256k", 2000, 256 * 1024);
  tessarine::bench::dropScratch(root);
  return 0;
}
