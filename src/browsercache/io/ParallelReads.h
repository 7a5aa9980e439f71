#pragma once

#include <cstddef>
#include <functional>

namespace tessarine::browsercache {

// Gives the whole process one malloc arena, as forEachInParallel does on
// first use: a program whose threads start before that (the window's) asks
// for it first thing. What readers on helper threads allocate outlives
// them; in an arena per thread, a million such entries pin pages among
// freed scratch (about 170 bytes an entry).
void useOneMallocArena();

// Calls work(i) once for every i below `count`, spread over a few threads
// when there is enough to do (reading thousands of small entry files is
// mostly waiting on system calls, which cores do side by side). Each call
// may run on any thread, in any order; `work` must touch only what is its
// own or read-only. The first exception thrown is rethrown here once every
// thread has stopped.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace tessarine::browsercache
