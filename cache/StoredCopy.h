#pragma once
// The files of one stored copy in the main cache directory, taken together:
// the data file `name`, its header file `name.Hhd` and the side files that
// belong to that copy. Every side file is named after the header file
// followed by a control byte and a letter, so that no URL can map to it (a
// control byte is never a name byte of a URL level). Whoever adds a kind of
// side file adds its suffix to kStoredCopySideSuffixes; sizes, eviction and
// removal then count and remove it with the copy.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The stored request field values a Vary answer was stored with.
inline constexpr const char* kVarySideSuffix = ".Hhd\x01" "v";
inline constexpr std::array<const char*, 1> kStoredCopySideSuffixes = {kVarySideSuffix};

// Outcome of RemoveStoredCopy.
enum class RemoveCopyResult : int {
  kRemoved = 0,  // the data file and the header file (and side files) are gone
  kInUse = 1,    // a reader has the data file open: nothing was removed
  kAbsent = 2,   // there was no data file or no header file: whatever was there is gone
};

// Removes the copy whose data file is `dataPath` (a file of the main cache
// directory) with all of its files, under the directory's exclusive lock
// (the one publishing takes and readers take shared while they open a
// copy's pair). A copy whose data file a reader holds open (its shared
// flock, taken by every read-mode CacheFile) is left alone. `freed`
// receives the bytes of the files removed.
RemoveCopyResult RemoveStoredCopy(const std::string& dataPath, std::int64_t& freed);

// The bytes of the copy's files (data, header, side files); -1 when the data
// file or the header file is missing.
std::int64_t StoredCopyBytes(const std::string& dataPath);
