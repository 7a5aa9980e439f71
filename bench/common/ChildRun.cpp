/*
 * Starts a program with posix_spawn and waits for it with wait4, so the returned ChildRun carries
 * the child's own wall time, user and system CPU seconds, peak resident memory and exit code.
 * Standard output can be sent to a file, and extra variables are appended to a copy of this
 * process's environment.
 */
#include "ChildRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "BenchClock.h"

extern char** environ;

namespace tessarine::bench {

ChildRun ChildRun::run(const std::vector<std::string>& argv, const std::string& stdoutPath,
                       const std::vector<std::string>& env) {
  // posix_spawn takes non-const char pointers, so the strings are copied here and must outlive the
  // call.
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  ChildRun r;
  const auto start = BenchClock::now();
  pid_t pid = 0;
  // argp[0] is taken as a path as it stands, with no PATH search.
  r.started = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!r.started) return r;
  int status = 0;
  rusage usage{};
  // If wait4 fails, started stays true but exitCode stays -1, so ok() is false.
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = BenchClock::secondsSince(start);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.userSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
  r.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
  // For example, 204800 KiB gives 204800 * 1024 / 1e6 = 209.7 MB.
  r.peakMB = double(usage.ru_maxrss) * 1024.0 / 1e6;  // ru_maxrss is in KiB
  return r;
}

}  // namespace tessarine::bench
