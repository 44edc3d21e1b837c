#include "cache/StoredCopy.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/CacheEntry.h"
#include "cache/DirectoryLock.h"

namespace {

std::int64_t SizeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

// Unlinks `path` and adds its size to `freed` when it was there.
void RemoveCounted(const std::string& path, std::int64_t& freed) {
  const std::int64_t size = SizeOf(path);
  if (::unlink(path.c_str()) == 0 && size > 0) freed += size;
}

}  // namespace

std::int64_t StoredCopyBytes(const std::string& dataPath) {
  const std::string headerPath = dataPath + CacheEntry::kHeaderSuffix;
  const std::int64_t data = SizeOf(dataPath);
  const std::int64_t header = SizeOf(headerPath);
  if (data < 0 || header < 0) return -1;
  std::int64_t total = data + header;
  for (const char* suffix : kStoredCopySideSuffixes) {
    const std::int64_t side = SizeOf(dataPath + suffix);
    if (side > 0) total += side;
  }
  return total;
}

RemoveCopyResult RemoveStoredCopy(const std::string& dataPath, std::int64_t& freed) {
  freed = 0;
  const std::string headerPath = dataPath + CacheEntry::kHeaderSuffix;
  DirectoryLock lock(DirectoryLock::DirectoryOf(dataPath), DirectoryLock::kExclusive);

  int fd;
  do {
    fd = ::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  const bool hasData = fd >= 0;
  if (hasData) {
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {  // a reader (shared) or a store that just published (exclusive) holds it
      ::close(fd);
      return RemoveCopyResult::kInUse;
    }
  }
  const bool hasHeader = SizeOf(headerPath) >= 0;
  // The header goes first: a copy is found by its data file and then its
  // header, so no moment shows a data file with a stranger's header.
  RemoveCounted(headerPath, freed);
  if (hasData) RemoveCounted(dataPath, freed);
  for (const char* suffix : kStoredCopySideSuffixes) RemoveCounted(dataPath + suffix, freed);
  if (fd >= 0) ::close(fd);
  return hasData && hasHeader ? RemoveCopyResult::kRemoved : RemoveCopyResult::kAbsent;
}
