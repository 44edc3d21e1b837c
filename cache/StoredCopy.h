#pragma once
// A stored copy of the main cache directory taken as a whole: its data file
// `name`, its header file `name.Hhd` and its side files (the suffixes of
// kStoredCopySideSuffixes, cache/CacheStore.h), for sizes and eviction.

#include <cstdint>
#include <string>

#include "cache/CacheStore.h"

namespace korvane {

// Outcome of RemoveStoredCopy.
enum class RemoveCopyResult : int {
  kRemoved = 0,  // the data file and the header file (and side files) are gone
  kInUse = 1,    // a reader has the data file open: nothing was removed
  kAbsent = 2,   // there was no data file or no header file: whatever was there is gone
};

// Removes the copy whose data file is `dataPath` (a file of the main cache
// directory) with all of its files (RemoveCopyFiles), under the directory's
// exclusive lock (the one publishing takes and readers take shared while
// they open a copy's pair). A copy whose data file a reader holds open (its shared
// flock, taken by every read-mode CacheFile) is left alone. `freed`
// receives the bytes of the files removed.
RemoveCopyResult RemoveStoredCopy(const std::string& dataPath, std::int64_t& freed);

// The bytes of the copy's files (data, header, side files); -1 when the data
// file or the header file is missing.
std::int64_t StoredCopyBytes(const std::string& dataPath);

}  // namespace korvane
