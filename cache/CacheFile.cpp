#include "cache/CacheFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
// `heldAgainstEviction`: a read-mode open takes the shared lock that
// eviction respects.
int OpenForMode(const std::string& name, CacheFile::OpenMode mode, struct stat* opened = nullptr,
                bool heldAgainstEviction = true) {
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
    if (heldAgainstEviction) ::flock(fd, LOCK_SH | LOCK_NB);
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

// Whether a header block may have a Vary field: a line that begins with
// "vary" (any letter case) and whose name ends, after blanks, at a colon.
// Errs towards yes.
bool MayVary(std::string_view block) {
  for (std::size_t at = block.find('\n'); at != std::string_view::npos; at = block.find('\n', at + 1)) {
    std::string_view line = block.substr(at + 1, 64);
    if (line.size() < 5 || (line[0] | 0x20) != 'v' || (line[1] | 0x20) != 'a' ||
        (line[2] | 0x20) != 'r' || (line[3] | 0x20) != 'y')
      continue;
    const std::size_t colon = line.find_first_not_of(" \t", 4);
    if (colon != std::string_view::npos && line[colon] == ':') return true;
  }
  return false;
}

// The largest header file whose bytes a header open reads at once.
constexpr long long kHeldHeaderLimit = 16384;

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
    // Eviction asks only the data file: a header open is read and closed
    // at once, and its bytes stay readable when the name goes.
    file = OpenForMode(name, OpenMode::kRead, &headerInfo, false);
    if (file < 0) return false;
    fileLength_ = static_cast<long long>(headerInfo.st_size);
    heldHeaderInfo_ = headerInfo;
    keptDataPath = name.substr(0, name.size() - suffix.size());
    struct stat info {};
    keptDataFile = OpenForMode(keptDataPath, OpenMode::kRead, &info);
    keptDataMissing = keptDataFile < 0;
    if (keptDataFile >= 0) {
      heldCopy = CopyId{info.st_dev, info.st_ino};
      keptDataLength_ = static_cast<long long>(info.st_size);
    }
    // The Vary record is looked for only when the header read here names
    // Vary: most copies have none, and its absence costs a failed open.
    HoldHeaderBytes();
    if (!headerHeld_ || MayVary(heldHeader_)) keptVary = ReadSideFile(keptDataPath + kVarySideSuffix);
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
  headerHeld_ = false;
  heldHeader_.clear();
}

bool CacheFile::RemoveFile() {
  if (path.empty()) return false;
  return ::unlink(path.c_str()) == 0;
}

void CacheFile::HoldHeaderBytes() {
  headerHeld_ = false;
  heldHeader_.clear();
  if (fileLength_ < 0 || fileLength_ > kHeldHeaderLimit) return;
  heldHeader_.resize(static_cast<std::size_t>(fileLength_));
  ssize_t got;
  do {
    got = ::read(file, heldHeader_.data(), heldHeader_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Read again from the start as any file is.
    heldHeader_.clear();
    ::lseek(file, 0, SEEK_SET);
    return;
  }
  heldHeader_.resize(static_cast<std::size_t>(got));
  heldPos_ = 0;
  headerHeld_ = true;
}

long CacheFile::ReadBlock(void* buffer, std::size_t n) {
  if (file < 0) return -1;
  if (headerHeld_) {
    const std::size_t count = std::min(n, heldHeader_.size() - heldPos_);
    std::memcpy(buffer, heldHeader_.data() + heldPos_, count);
    heldPos_ += count;
    return static_cast<long>(count);
  }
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
  headerHeld_ = false;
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
