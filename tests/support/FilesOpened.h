#pragma once

#include <functional>
#include <set>
#include <string>

namespace tessarine::test {

// The files in `folder` opened while `run` runs, one name per opening, as
// inotify reports them; folders themselves are not counted. Two openings
// of one file with nothing read, closed or opened between them count once.
// With `subfolders`, every folder below `folder` is watched too and its
// files are named by their path relative to `folder` ("R3LC2MDC/a[0].gif").
std::multiset<std::string> filesOpenedBy(const std::string& folder,
                                         const std::function<void()>& run,
                                         bool subfolders = false);

// The names in `opened` that were opened more than once, each with its
// count ("index x2, data_1 x3"); empty when none was.
std::string openedMoreThanOnce(const std::multiset<std::string>& opened);

}  // namespace tessarine::test
