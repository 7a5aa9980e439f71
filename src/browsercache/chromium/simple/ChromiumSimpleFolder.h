#pragma once

#include <string>

#include <dirent.h>

#include "browsercache/Container.h"
#include "browsercache/io/FileNameList.h"
#include "browsercache/io/Status.h"

// What every reader of a simple-backend folder does alike, whether the
// folder is an HTTP cache or one cache of a Cache API storage.
namespace tessarine::browsercache {

// Whether `folder/index` is the simple backend's marker file: a regular
// file starting with the simple magic.
bool isSimpleCacheFolder(const std::string& folder);

// The names of the entry files (`<16 lower-case hex>_0`) listed in `dir`,
// sorted: regular files and files of unknown type (settled when they are
// opened, not followed); at most a few million.
FileNameList simpleEntryFileNames(DIR* dir);

// Deletes the entry of the simple cache folder `folder` that `entry` names
// (its key is the entry hash, its keyPath the `_0` file) the way the
// browser would: its `_0`, `_1` and `_s` files, and then
// `index-dir/the-real-index`, so the browser rebuilds its index from the
// entry files. kInvalid for an entry of another folder, kNotFound when its
// `_0` file has gone; once the `_0` file is deleted, a failure to delete the
// others is reported but the entry is gone.
Status removeSimpleEntry(const std::string& folder, const ContainerEntry& entry);

}  // namespace tessarine::browsercache
