#include "cache/CacheFile.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/CacheEntry.h"
#include "cache/StoredCopy.h"
#include "cache/DirectoryLock.h"

namespace korvane {

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `opened` (read mode only, may be null) receives what the open found.
int OpenForMode(const std::string& name, CacheFile::OpenMode mode, struct stat* opened = nullptr) {
  int fd = -1;
  do {
    if (mode == CacheFile::OpenMode::kRead) {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (mode == CacheFile::OpenMode::kRead) {
    // A directory opens read-only too; it is not a file of the cache.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return -1;
    }
    if (opened != nullptr) *opened = info;
    // Eviction leaves a file alone while a reader holds this (never waited for).
    ::flock(fd, LOCK_SH | LOCK_NB);
  }
  return fd;
}

// The whole of a small side file; nullopt when it is missing, unreadable or
// larger than any record we write (a request header's worth of values).
std::optional<std::string> ReadSideFile(const std::string& path) {
  constexpr std::size_t kMaxSideFile = 16384;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxSideFile + 1, '\0');
  std::size_t got = 0;
  bool ok = true;
  while (got < text.size()) {
    const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  if (!ok || got > kMaxSideFile) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace

CacheFile::~CacheFile() {
  CloseFile();
  DropKeptData();
}

bool CacheFile::OpenFile(const std::string& name, OpenMode mode) {
  if (name.empty()) return false;
  CloseFile();
  path = name;

  if (mode == OpenMode::kRead && !keptDataPath.empty() && name == keptDataPath) {
    if (keptDataMissing) {
      DropKeptData();
      return false;
    }
    file = keptDataFile;
    fileLength_ = keptDataLength_;
    keptDataFile = -1;
    keptDataPath.clear();
    return true;
  }
  DropKeptData();

  const std::string_view suffix = CacheEntry::kHeaderSuffix;
  if (mode == OpenMode::kRead && EndsWith(name, suffix) && name.size() > suffix.size()) {
    // Open the pair under the lock that publishing takes, so that the data
    // file handed over later belongs to the header read now.
    keptVary.reset();
    heldCopy.reset();
    DirectoryLock lock(DirectoryLock::DirectoryOf(name), DirectoryLock::Kind::kShared);
    struct stat headerInfo {};
    file = OpenForMode(name, OpenMode::kRead, &headerInfo);
    if (file < 0) return false;
    fileLength_ = static_cast<long long>(headerInfo.st_size);
    keptDataPath = name.substr(0, name.size() - suffix.size());
    struct stat info {};
    keptDataFile = OpenForMode(keptDataPath, OpenMode::kRead, &info);
    keptDataMissing = keptDataFile < 0;
    if (keptDataFile >= 0) {
      heldCopy = CopyId{info.st_dev, info.st_ino};
      keptDataLength_ = static_cast<long long>(info.st_size);
    }
    keptVary = ReadSideFile(keptDataPath + kVarySideSuffix);
    return true;
  }

  struct stat info {};
  file = OpenForMode(name, mode, &info);
  if (file >= 0 && mode == OpenMode::kRead) fileLength_ = static_cast<long long>(info.st_size);
  return file >= 0;
}

void CacheFile::CloseFile() {
  if (IsStoring()) {
    DiscardStore();
    return;
  }
  if (file >= 0) {
    ::close(file);  // errors are ignored: nothing more can be done with the file
    file = -1;
  }
  fileLength_ = -1;
}

bool CacheFile::RemoveFile() {
  if (path.empty()) return false;
  return ::unlink(path.c_str()) == 0;
}

long CacheFile::ReadBlock(void* buffer, std::size_t n) {
  if (file < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(file, out + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

bool CacheFile::WriteBlock(const void* buffer, std::size_t n) {
  return file >= 0 && WriteAll(file, buffer, n);
}

bool CacheFile::WriteAll(int fd, const void* buffer, std::size_t n) {
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, in + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool CacheFile::SeekTo(long long offset) {
  if (file < 0 || offset < 0) return false;
  const long long length = FileLength();
  if (length < 0 || offset > length) return false;
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

long long CacheFile::FileLength() const {
  if (file < 0) return -1;
  // A stored file is never written in place: its length at the open holds.
  if (fileLength_ >= 0 && !IsStoring()) return fileLength_;
  struct stat info {};
  if (::fstat(file, &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

void CacheFile::DropKeptData() {
  if (keptDataFile >= 0) ::close(keptDataFile);
  keptDataFile = -1;
  keptDataLength_ = -1;
  keptDataPath.clear();
  keptDataMissing = false;
}

void CacheFile::DiscardStore() {
  // The temporary files are removed while their lock is still held, so a
  // store of the same URL that starts now cannot lose its files to us.
  ::unlink(store.tempHeaderPath.c_str());
  ::unlink(path.c_str());
  if (file >= 0) ::close(file);
  file = -1;
  store = PendingStore{};
  // The temporary name may belong to the next store of the URL at any moment;
  // a RemoveFile after the store must not reach it.
  path.clear();
}

}  // namespace korvane
