#pragma once
// A stored copy of the main cache directory taken as a whole: its data file
// `name`, its header file `name.Hhd` and its side files (the suffixes of
// kStoredCopySideSuffixes), for sizes and eviction.

#include <array>
#include <cstdint>
#include <string>

namespace korvane {

// Appended to a data file's full path: the side files of a stored copy,
// named after its header file followed by a control byte and a letter, so
// that no URL maps to them (a control byte is never a byte of a URL level).
// The Vary side file holds the request's values of the fields a Vary answer
// names (see http/VaryRecord.h). Sizes, eviction and removal count every
// suffix of kStoredCopySideSuffixes with the copy.
inline constexpr const char* kVarySideSuffix = ".Hhd\x01" "v";
inline constexpr std::array<const char*, 1> kStoredCopySideSuffixes = {kVarySideSuffix};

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
