#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cache/CacheFile.h"
#include "cache/StoredCopy.h"

namespace korvane {

class CacheEntry;
class HttpMessage;

// Appended to a data file's full path to name the temporary files of its
// store (see below).
inline constexpr const char* kStoreTempDataSuffix = "\x01" "d";
inline constexpr const char* kStoreTempHeaderSuffix = "\x01" "h";

// Writing a response into the main cache directory while it is relayed.
//
// The forwarding step calls StartStoring once per transfer, right after the
// first response header reached the browser and before any body byte is
// read; it passes the raw header block as the header reader left it in the
// worker's I/O buffer, and the browser's request. The body relay then
// writes each block it delivered to the browser with file.WriteBlock
// (file.OpenedFile() is the file to hand to the relay), and at the end of
// the transfer the forwarding step calls FinishStoring(file, complete).
//
// Publish protocol: the header and the body go to temporary files beside the
// final ones, named "<name>\x01h" and "<name>\x01d" (the header, kept in
// memory meanwhile, only when the transfer has completed). No URL maps to
// such a name, so they are never taken for a stored copy. The temporary data
// file stays locked (flock) while its store runs, so at most one store of a
// URL runs at a time, across processes too; a second one is refused and
// bypasses the cache. A store that finds the temporary files of a store that
// died (their lock free) removes them before it begins.
//
// FinishStoring with complete = true puts the copy in place so that a reader
// or a crash at any moment sees either a whole copy or none: a copy is found
// only when its data file is there, and the data file is always the last
// file to arrive and the first to go. The first copy of a URL: the header
// (made under its name and written), the side file, then the data file
// renamed into place: three directory operations with the temporary data
// file's creation. A copy that replaces another, under the directory's exclusive
// lock (which readers take shared while they open a copy): (1) the old data
// file is removed, (2) the old side files and header, (3) the new header is renamed
// into place, (4) the new side file is linked, (5) the new data file is
// renamed into place. An incomplete transfer removes its temporary files and
// leaves the previous copy, if any, untouched. A publish that fails after
// step 1 leaves no copy of the URL.
//
// Thread safety: each transfer uses its own CacheEntry and CacheFile; any
// number of transfers may store at the same time.

// True when the header block (headerLength bytes at `header`) has been taken
// (a copy of it is kept) and the data file is open for writing in `file`;
// else false and nothing is left open. Fails when the entry was not
// resolved, a directory level cannot be made, another store of the same URL
// is running, or the data file cannot be created; and for an answer that
// varies on every field ("Vary: *"), or that names fields in Vary while
// `request` is null. For an answer that names fields, the request's values
// of them are published beside the copy (kVarySideSuffix). `file` is closed
// first if it was open.
[[nodiscard]] bool StartStoring(const char* header, std::size_t headerLength, CacheEntry& entry,
                                CacheFile& file, const HttpMessage* request = nullptr);

// Ends the store running in `file`. complete = true writes the header file
// and publishes the copy, and returns true when the copy is now in place
// (false: the copy was not published and the temporary files are gone).
// complete = false discards the temporary files and returns false. Closes
// the file either way; false without effect when no store is running in
// `file`.
bool FinishStoring(CacheFile& file, bool complete);

// How StoreWholeCopy ended.
enum class WholeStore : int {
  kStored = 0,       // the copy is in place
  kNotStored = 1,    // not stored, and nothing of it is left
  kTakeNamedWay = 2, // a copy (or what is left of one) is there, the answer
                     // varies on request fields, or the file system has no
                     // unnamed files: store it through StartStoring instead
};

// Stores an answer whose body is whole in memory (`body`, after the header
// block) as the first copy of its URL, in two directory operations and
// without a store lock: the header, written into an unnamed file, is linked
// under its final name, which no other first store of the URL can then do
// (O_EXCL where the file system has no unnamed files), and the data,
// written into an unnamed file too, is linked into place last. A
// DirectoryLock is taken only when the data's link fails (to take the
// header back); the system locks the directory only for the two links, and
// both files are written outside them. A store of the
// URL that finds that header takes the named way and replaces the copy
// under the directory's lock as any replacement does, so a reader still
// sees a whole copy or none. Answers that vary on every field are not
// stored; `entry.publishedBytes` is set as FinishStoring sets it.
[[nodiscard]] WholeStore StoreWholeCopy(std::string_view header, std::string_view body,
                                        CacheEntry& entry);

// Replaces the header file of the stored copy in the main cache directory
// with `header` (a 304's refresh, see Revalidation::RefreshedHeader),
// published anew as a whole so that its time, the copy's age, starts again.
// Only while the copy's data file is still `copy` (CacheFile::HeldCopy of
// the open that read the old header): a copy replaced meanwhile keeps its own
// header. False when it is not, when a store of the URL is running, or when
// the header cannot be written; the copy on disk is then unchanged.
[[nodiscard]] bool RefreshStoredHeader(CacheEntry& entry, const CacheFile::CopyId& copy,
                                       std::string_view header);

// Removes the files of the copy whose data file is `dataPath`: the data file
// first (from then on the copy is not found), then its side files, then its
// header file. The one removal of a copy: publishing calls it under the
// directory's exclusive lock, which a caller that removes a copy on its own
// takes as well (DirectoryLock of the data file's directory). True when a
// data file or a header file was there.
bool RemoveCopyFiles(const std::string& dataPath);

// Removes the temporary files of stores that are not running any more (left
// by a crash) anywhere below `cacheDir`; returns how many were removed. A
// store that is running holds its lock and is never touched.
int RemoveStaleStoreFiles(const std::string& cacheDir);

// The steps of a publish, in order (see the protocol above).
enum class PublishStep : int {
  kOldDataRemoved = 0,       // (1) the copy being replaced is no longer found
  kOldSideFilesRemoved = 1,  // (2) and the old header
  kHeaderInPlace = 2,        // (3) and the first copy's header link
  kSideFilesInPlace = 3,     // (4)
  kDataInPlace = 4,          // (5) the new copy is found
};
// A test's view into publishing: called after each step; returning true
// stops the publish there as a kill would (nothing is undone, descriptors
// are closed, FinishStoring returns false). nullptr (the default): none.
using PublishStepHook = bool (*)(PublishStep step);
void SetPublishStepHook(PublishStepHook hook);

}  // namespace korvane
