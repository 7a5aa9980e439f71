#pragma once

#include <cstdio>

#include <QStringList>

namespace tessarine {

// The terminal front end over the same code as the windows: list, count,
// recover, clear and sources (see CommandLine.cpp for their options).
// `args` are those after the program's name. Returns the process exit
// status (kExitDone, kExitFailed or kExitUsage); writes results to `out`,
// errors and the progress line to `err`, reads the clear question's answer
// from `in`.
int runCacheCommand(const QStringList& args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace tessarine
