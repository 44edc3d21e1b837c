#include "cache/CacheStore.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "cache/DirectoryLock.h"

namespace {

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens the temporary data file of a store and takes its exclusive lock;
// -1 when another store holds it or the file cannot be made. The name is
// checked again once the lock is held: a store that just finished may have
// renamed or removed the file we opened, and that file is not ours to reuse.
int LockTempDataFile(const std::string& path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {  // another store of this URL is running
      ::close(fd);
      return -1;
    }
    if (SameFile(fd, path)) {
      // A file this open has just created is empty already. Truncating it
      // anyway marks it on ext4 for a flush at close (the guard for files
      // rewritten in place), which costs every stored copy a synchronous
      // start of writeback; only a left-over file needs it.
      struct stat opened {};
      if (::fstat(fd, &opened) == 0 && opened.st_size == 0) return fd;
      if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
      }
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

bool WriteTempHeader(const std::string& path, const char* header, std::size_t length) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = CacheFile::WriteAll(fd, header, length);
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

int StartStoring(const char* header, std::size_t headerLength, CacheEntry& entry,
                 CacheFile& file) {
  file.CloseFile();
  file.DropKeptData();
  if (header == nullptr && headerLength != 0) return 0;
  if (!entry.CreateDirectories()) return 0;

  const std::string dataPath = entry.DataPath(0);
  const std::string headerPath = entry.HeaderPath(0);
  if (entry.relDataPath.empty()) return 0;
  const std::string tempData = dataPath + kStoreTempDataSuffix;
  const std::string tempHeader = dataPath + kStoreTempHeaderSuffix;

  int fd = LockTempDataFile(tempData);
  if (fd < 0) return 0;

  // The header is kept here and written when the store ends: the browser's
  // answer does not wait for a second file to be made, and a transfer that
  // breaks off never writes it at all.
  file.store.header.assign(header == nullptr ? "" : header, headerLength);
  file.path = tempData;
  file.file = fd;
  file.store.tempHeaderPath = tempHeader;
  file.store.finalHeaderPath = headerPath;
  file.store.finalDataPath = dataPath;
  return 1;
}

namespace {

bool Absent(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Publishes a copy of a URL that has none yet: the header is written into an
// unnamed file of the directory and given its final name at once, then the
// data file is renamed into place (a temporary header a crashed store left
// behind stays for the sweep). No lock is needed: with no old copy there
// is nothing a reader could mix the new files with (it finds the data file
// last, and then both are there), and no other store of the URL can publish
// meanwhile (this one holds the temporary data file's lock). 1 published;
// 0 failed, nothing left behind; -1 this way is not available here (then
// nothing has changed).
int PublishFirstCopy(const std::string& header, const std::string& finalHeaderPath,
                     const std::string& finalDataPath, const std::string& tempDataPath) {
  const std::string directory = DirectoryLock::DirectoryOf(finalDataPath);
  int fd;
  do {
    fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;  // no unnamed files on this file system
  if (!CacheFile::WriteAll(fd, header.data(), header.size())) {
    ::close(fd);
    return 0;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int linked =
      ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalHeaderPath.c_str(), AT_SYMLINK_FOLLOW);
  const int linkError = errno;
  ::close(fd);
  if (linked != 0) return linkError == EEXIST ? 0 : -1;
  if (::rename(tempDataPath.c_str(), finalDataPath.c_str()) != 0) {
    ::unlink(finalHeaderPath.c_str());  // never a header without its body
    return 0;
  }
  return 1;
}

}  // namespace

bool FinishStoring(CacheFile& file, bool complete) {
  if (!file.IsStoring()) return false;
  if (!complete) {
    file.DiscardStore();
    return false;
  }

  CacheFile::PendingStore& store = file.store;
  if (Absent(store.finalDataPath) && Absent(store.finalHeaderPath)) {
    const int first =
        PublishFirstCopy(store.header, store.finalHeaderPath, store.finalDataPath, file.path);
    if (first >= 0) {
      if (first == 0) ::unlink(file.path.c_str());
      ::close(file.file);
      file.file = -1;
      file.store = CacheFile::PendingStore{};
      file.path.clear();
      return first == 1;
    }
  }

  // A copy replaces another: both go in under the directory's lock. The
  // temporary header belongs to whoever holds the data file's lock.
  if (!WriteTempHeader(store.tempHeaderPath, store.header.data(), store.header.size())) {
    file.DiscardStore();
    return false;
  }
  bool published = false;
  {
    DirectoryLock lock(DirectoryLock::DirectoryOf(store.finalDataPath), DirectoryLock::Kind::kExclusive);
    // The header goes first: until the data file has been renamed too, its
    // temporary name is still taken and locked, so no other store of this
    // URL can start and write a header under the temporary header name.
    if (::rename(store.tempHeaderPath.c_str(), store.finalHeaderPath.c_str()) == 0) {
      if (::rename(file.path.c_str(), store.finalDataPath.c_str()) == 0) {
        published = true;
      } else {
        // Never leave this header beside the body of another transfer.
        ::unlink(store.finalHeaderPath.c_str());
        ::unlink(file.path.c_str());
      }
    } else {
      ::unlink(store.tempHeaderPath.c_str());
      ::unlink(file.path.c_str());
    }
    // Only now, with the temporary name free, is the store lock let go; a
    // store that opened that name before the rename finds on locking that
    // the name no longer leads to its file, and starts afresh.
    ::close(file.file);
  }
  file.file = -1;
  file.store = CacheFile::PendingStore{};
  file.path.clear();
  return published;
}

int RemoveStaleStoreFiles(const std::string& cacheDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(cacheDir, ec)) return 0;
  // Every data file path that has a temporary file beside it. Symbolic links
  // are not followed: what they lead to is not this tree.
  const std::string_view dataSuffix = kStoreTempDataSuffix;
  const std::string_view headerSuffix = kStoreTempHeaderSuffix;
  std::vector<std::string> stores;
  for (fs::recursive_directory_iterator it(cacheDir, fs::directory_options::skip_permission_denied,
                                           ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::string name = it->path().string();
    if (EndsWith(name, dataSuffix)) {
      stores.push_back(name.substr(0, name.size() - dataSuffix.size()));
    } else if (EndsWith(name, headerSuffix)) {
      std::string base = name.substr(0, name.size() - headerSuffix.size());
      // Met again beside its data file, or the other way round: once is enough.
      std::error_code statError;
      if (!fs::exists(fs::symlink_status(base + kStoreTempDataSuffix, statError))) {
        stores.push_back(base);
      }
    }
  }

  int removed = 0;
  for (const std::string& base : stores) {
    const std::string tempData = base + kStoreTempDataSuffix;
    const std::string tempHeader = base + kStoreTempHeaderSuffix;
    struct stat info {};
    bool hadData = ::lstat(tempData.c_str(), &info) == 0;
    // Taking the store's own lock makes us that URL's store for a moment: a
    // running store keeps it and is skipped, and none can start meanwhile.
    int fd = LockTempDataFile(tempData);
    if (fd < 0) continue;
    if (::unlink(tempHeader.c_str()) == 0) ++removed;
    if (::unlink(tempData.c_str()) == 0 && hadData) ++removed;
    ::close(fd);
  }
  return removed;
}
