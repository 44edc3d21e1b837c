/*
 * Measures and removes a stored copy as one unit of data, header and side files. Removal takes the
 * directory lock first, then tries the data file's own lock, and measures and deletes only when it
 * has both, so a copy in use keeps all its files.
 */
#include "cache/StoredCopy.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/CacheEntry.h"
#include "cache/CacheStore.h"
#include "cache/DirectoryLock.h"

namespace korvane {

namespace {

// Gives -1 for a missing file, a symbolic link or anything else not regular, which keeps an empty
// file (0) apart from an absent one.
std::int64_t SizeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

// The side files of the copy whose data file is `dataPath`.
std::int64_t SideFileBytes(const std::string& dataPath) {
  std::int64_t total = 0;
  for (const char* suffix : kStoredCopySideSuffixes) {
    const std::int64_t side = SizeOf(dataPath + suffix);
    if (side > 0) total += side;
  }
  return total;
}

}  // namespace

std::int64_t StoredCopyBytes(const std::string& dataPath) {
  const std::string headerPath = dataPath + CacheEntry::kHeaderSuffix;
  const std::int64_t data = SizeOf(dataPath);
  const std::int64_t header = SizeOf(headerPath);
  if (data < 0 || header < 0) return -1;
  return data + header + SideFileBytes(dataPath);
}

RemoveCopyResult RemoveStoredCopy(const std::string& dataPath, std::int64_t& freed) {
  freed = 0;
  const std::string headerPath = dataPath + CacheEntry::kHeaderSuffix;
  DirectoryLock lock(DirectoryLock::DirectoryOf(dataPath), DirectoryLock::Kind::kExclusive);

  int fd;
  do {
    fd = ::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  const bool hasData = fd >= 0;
  if (hasData) {
    int r;
    do {
      // Does not wait for a holder, since the directory's exclusive lock is held meanwhile.
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {  // a reader (shared) or a store that just published (exclusive) holds it
      ::close(fd);
      return RemoveCopyResult::kInUse;
    }
  }
  // Sizes first: once RemoveCopyFiles has run there is nothing to measure.
  const std::int64_t header = SizeOf(headerPath);
  if (hasData) {
    struct stat info {};
    if (::fstat(fd, &info) == 0) freed += static_cast<std::int64_t>(info.st_size);
  }
  if (header > 0) freed += header;
  // Data of 1000 bytes, a header of 300 and a side file of 40 make 1340; without the header file
  // the result is kAbsent, yet freed still says 1040.
  freed += SideFileBytes(dataPath);
  const bool hasHeader = header >= 0;
  RemoveCopyFiles(dataPath);
  // Closing the descriptor drops the flock, so this comes after the files are removed.
  if (fd >= 0) ::close(fd);
  return hasData && hasHeader ? RemoveCopyResult::kRemoved : RemoveCopyResult::kAbsent;
}

}  // namespace korvane
