#pragma once

#include <cstddef>
#include <string>

class CacheEntry;
class CacheFile;

// Appended to a data file's full path to name the temporary files of its
// store (see below).
inline constexpr const char* kStoreTempDataSuffix = "\x01" "d";
inline constexpr const char* kStoreTempHeaderSuffix = "\x01" "h";

// Writing a response into the main cache directory while it is relayed.
//
// The forwarding step calls StartStoring once per transfer, right after the
// first response header reached the browser and before any body byte is
// read; it passes the raw header block as the header reader left it in the
// worker's I/O buffer. The body relay then writes each block it delivered to
// the browser with file.WriteBlock (file.OpenedFile() is the file to hand to
// the relay), and at the end of the transfer the forwarding step calls
// FinishStoring(file, complete).
//
// Publish protocol: the header and the body go to temporary files beside the
// final ones, named "<name>\x01h" and "<name>\x01d" (the header, kept in
// memory meanwhile, only when the transfer has completed). No URL maps to such a
// name (a control byte is never a valid name byte), so they are never taken
// for a stored copy. The temporary data file stays locked (flock) while its
// store runs, so at most one store of a URL runs at a time, across processes
// too; a second one is refused and bypasses the cache. FinishStoring with
// complete = true renames the data file and then the header file into place
// while holding the directory's exclusive lock, which readers of a copy take
// shared (CacheFile, read mode of a header file); a copy on disk is therefore
// always a header and a data file of the same transfer, and an open stored
// file keeps the bytes it had. An incomplete transfer removes both temporary
// files and leaves the previous copy, if any, untouched. Temporary files left
// by a crash are never served and are reused by the next store of the URL.
//
// Thread safety: each transfer uses its own CacheEntry and CacheFile; any
// number of transfers may store at the same time.

// 1 when the header block (headerLength bytes at `header`) has been taken
// (a copy of it is kept) and the data file is open for writing in `file`;
// else 0 and nothing is left open. Fails when the entry was not resolved, a
// directory level cannot be made, another store of the same URL is running,
// or the data file cannot be created. `file` is closed first if it was open.
[[nodiscard]] int StartStoring(const char* header, std::size_t headerLength, CacheEntry& entry,
                               CacheFile& file);

// Ends the store running in `file`. complete = true writes the header file
// and publishes both files, and returns true when the copy is now in place
// (false: the copy was not published and the temporary files are gone). complete = false discards the
// temporary files and returns false. Closes the file either way; false
// without effect when no store is running in `file`.
bool FinishStoring(CacheFile& file, bool complete);

// Removes the temporary files of stores that are not running any more (left
// by a crash) anywhere below `cacheDir`; returns how many were removed. A
// store that is running holds its lock and is never touched.
int RemoveStaleStoreFiles(const std::string& cacheDir);
