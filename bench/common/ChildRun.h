#pragma once

#include <string>
#include <vector>

namespace tessarine::bench {

// A program run as a child process and measured by wait4, so neither the
// benchmark's own memory nor its CPU time counts.
struct ChildRun {
  bool started = false;
  int exitCode = -1;  // -1 when it did not exit by itself
  double seconds = 0;
  double userSeconds = 0, systemSeconds = 0;
  double peakMB = 0;  // ru_maxrss, in MB of 10^6 bytes
  bool ok() const { return started && exitCode == 0; }
  double cpuSeconds() const { return userSeconds + systemSeconds; }

  // Runs `argv` (argv[0] the program's path) with its standard output
  // written to `stdoutPath` ("" keeps this process's) and `env` ("NAME=value")
  // added to this process's environment.
  static ChildRun run(const std::vector<std::string>& argv, const std::string& stdoutPath = {},
                      const std::vector<std::string>& env = {});
};

}  // namespace tessarine::bench
