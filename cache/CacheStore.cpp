#include "cache/CacheStore.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "cache/DirectoryLock.h"
#include "http/HeaderText.h"
#include "http/VaryRecord.h"

namespace korvane {

namespace {

std::atomic<PublishStepHook> publishStepHook{nullptr};

// True when the test hook wants the publish to stop after `step`.
bool StopsAfter(PublishStep step) {
  const PublishStepHook hook = publishStepHook.load(std::memory_order_relaxed);
  return hook != nullptr && hook(step);
}

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Gives the unnamed file `fd` the name `path`; errno is kept for the caller.
bool LinkUnnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Takes the exclusive lock of `fd`; false when another holder has it.
bool LockNow(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the temporary data file of a store and takes its exclusive lock;
// -1 when another store holds it or the file cannot be made (errno ENOENT:
// its directory is missing). `leftOver` tells whether the file was there
// before (a crashed store's, since its lock was free). The file is made
// under its name (O_EXCL: one directory operation); a store that opens that
// name in the moment before the creator locks it takes the store over, and
// the creator's lock then fails as any second store's does. A file found by
// its name is checked again once the lock is held: a store that just
// finished may have renamed or removed the file we opened, and that file is
// not ours to reuse.
int LockTempDataFile(const std::string& path, bool& leftOver) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
    leftOver = fd < 0 && errno == EEXIST;
    if (fd < 0 && !leftOver) return -1;
    if (leftOver) {
      fd = OpenRetrying(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) continue;  // gone meanwhile: make it afresh
      if (fd < 0) return -1;
    }
    if (!LockNow(fd)) {  // another store of this URL is running
      ::close(fd);
      return -1;
    }
    // Even a file this open has just created may have been taken over,
    // published and let go by another store before the lock came.
    if (SameFile(fd, path)) {
      // A file this open has just created is empty already. Truncating it
      // anyway marks it on ext4 for a flush at close (the guard for files
      // rewritten in place), which costs every stored copy a synchronous
      // start of writeback; only a left-over file needs it.
      if (leftOver && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
      }
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

bool WriteNamedFile(const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = CacheFile::WriteAll(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0) ok = false;
  return ok;
}

// An unnamed file in `directory` holding `bytes`, to be linked into place
// whole; -1 when the file system has none (then nothing was made), -2 when
// writing failed.
int UnnamedFileWith(const std::string& directory, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (!CacheFile::WriteAll(fd, bytes.data(), bytes.size())) {
    ::close(fd);
    return -2;
  }
  return fd;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool Absent(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

void SetPublishStepHook(PublishStepHook hook) { publishStepHook.store(hook); }

bool RemoveCopyFiles(const std::string& dataPath) {
  bool found = ::unlink(dataPath.c_str()) == 0;
  for (const char* suffix : kStoredCopySideSuffixes) ::unlink((dataPath + suffix).c_str());
  found = ::unlink((dataPath + CacheEntry::kHeaderSuffix).c_str()) == 0 || found;
  return found;
}

bool StartStoring(const char* header, std::size_t headerLength, CacheEntry& entry, CacheFile& file,
                  const HttpMessage* request) {
  file.CloseFile();
  file.DropKeptData();
  if (header == nullptr && headerLength != 0) return false;
  const std::string_view block(header == nullptr ? "" : header, headerLength);

  // An answer that depends on request fields is stored with the request's
  // values of them, or not at all.
  std::string vary;
  const HeaderText text(block);
  switch (VaryRecord::Classify(text)) {
    case VaryRecord::Kind::kAny:
      return false;
    case VaryRecord::Kind::kFields:
      if (request == nullptr) return false;
      vary = VaryRecord::Record(text, HeaderText(*request));
      break;
    case VaryRecord::Kind::kNone:
      break;
  }

  if (entry.relDataPath.empty() || entry.components.empty()) return false;
  const std::string dataPath = entry.DataPath(0);
  const std::string headerPath = entry.HeaderPath(0);
  const std::string tempData = dataPath + kStoreTempDataSuffix;
  const std::string tempHeader = dataPath + kStoreTempHeaderSuffix;

  // The directory levels usually exist (a site's second file): they are made
  // only when the temporary file cannot be.
  bool leftOver = false;
  int fd = LockTempDataFile(tempData, leftOver);
  if (fd < 0 && errno == ENOENT && entry.CreateDirectories()) fd = LockTempDataFile(tempData, leftOver);
  if (fd < 0) return false;
  // A store of this URL died here: its temporary header is ours to remove
  // (we hold the lock it belongs to).
  if (leftOver) ::unlink(tempHeader.c_str());

  // The header is kept here and written when the store ends: the browser's
  // answer does not wait for a second file to be made, and a transfer that
  // breaks off never writes it at all.
  file.store.header.assign(block);
  file.store.vary = std::move(vary);
  file.path = tempData;
  file.file = fd;
  file.store.tempHeaderPath = tempHeader;
  file.store.finalHeaderPath = headerPath;
  file.store.finalDataPath = dataPath;
  file.store.entry = &entry;
  entry.publishedBytes = -1;
  return true;
}

namespace {

// The outcome of one way of publishing.
enum class Publish : int {
  kDone = 0,         // the copy is in place
  kFailed = 1,       // not published; nothing of it is left in place
  kStopped = 2,      // the test hook stopped it (files left as they are)
  kUnavailable = 3,  // this way cannot be used here; nothing has changed
};

// The header file of a URL's first copy, made under its final name (one
// directory operation, where an unnamed file and its link are two) and
// written; kUnavailable when a header is there already (a copy, or what is
// left of one) or the name cannot be made, kFailed when writing failed (the
// file is gone again). A reader may open the name before it is written, but
// it reads it only once it found the data file, which arrives after.
Publish NewHeaderFile(const std::string& path, std::string_view bytes) {
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Publish::kUnavailable;
  const bool written = CacheFile::WriteAll(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return Publish::kFailed;
  }
  return Publish::kDone;
}

// Publishes a copy of a URL that has none yet: the header is made under its
// final name at once (a header already there says a copy is: kUnavailable,
// nothing changed), then the side file the same way, then the data file is
// renamed into place.
// No lock is needed: with no old copy there is nothing a reader could mix
// the new files with (it finds the data file last, and then all are there),
// and no other store of the URL can publish meanwhile (this one holds the
// temporary data file's lock).
Publish PublishFirstCopy(const CacheFile::PendingStore& store, const std::string& tempDataPath) {
  const Publish header = NewHeaderFile(store.finalHeaderPath, store.header);
  if (header != Publish::kDone) return header;
  if (StopsAfter(PublishStep::kHeaderInPlace)) return Publish::kStopped;

  const std::string varyPath = store.finalDataPath + kVarySideSuffix;
  bool ok = true;
  if (!store.vary.empty()) {
    const int side = UnnamedFileWith(DirectoryLock::DirectoryOf(store.finalDataPath), store.vary);
    ok = side >= 0;
    if (ok) {
      // A side file left by a removal that died is not this copy's.
      ok = LinkUnnamed(side, varyPath) || (errno == EEXIST && ::unlink(varyPath.c_str()) == 0 &&
                                            LinkUnnamed(side, varyPath));
      ::close(side);
    }
  }
  if (ok && StopsAfter(PublishStep::kSideFilesInPlace)) return Publish::kStopped;
  if (ok && ::rename(tempDataPath.c_str(), store.finalDataPath.c_str()) != 0) ok = false;
  if (!ok) {
    RemoveCopyFiles(store.finalDataPath);  // never a header without its body
    return Publish::kFailed;
  }
  if (StopsAfter(PublishStep::kDataInPlace)) return Publish::kStopped;
  return Publish::kDone;
}

// The five steps of a replacement, under the directory's exclusive lock.
Publish ReplaceLocked(const CacheFile::PendingStore& store, const std::string& tempDataPath,
                      int header, int side) {
  const std::string& data = store.finalDataPath;
  if (::unlink(data.c_str()) != 0 && errno != ENOENT) return Publish::kFailed;
  if (StopsAfter(PublishStep::kOldDataRemoved)) return Publish::kStopped;
  for (const char* suffix : kStoredCopySideSuffixes) ::unlink((data + suffix).c_str());
  // The old header goes too (the copy is not found since step 1): a rename
  // onto a free name spares the file system the flush it does before it
  // lets a rename replace a file, a fifth of a millisecond.
  ::unlink(store.finalHeaderPath.c_str());
  if (StopsAfter(PublishStep::kOldSideFilesRemoved)) return Publish::kStopped;
  const bool headerPlaced =
      header >= 0 ? LinkUnnamed(header, store.finalHeaderPath)
                  : ::rename(store.tempHeaderPath.c_str(), store.finalHeaderPath.c_str()) == 0;
  if (!headerPlaced) return Publish::kFailed;
  if (StopsAfter(PublishStep::kHeaderInPlace)) return Publish::kStopped;
  if (!store.vary.empty()) {
    // Without unnamed files the side file is written in place: the copy is
    // not found until its data file arrives, so a half-written side file is
    // never read.
    const std::string varyPath = data + kVarySideSuffix;
    if (!(side >= 0 ? LinkUnnamed(side, varyPath) : WriteNamedFile(varyPath, store.vary))) {
      return Publish::kFailed;
    }
  }
  if (StopsAfter(PublishStep::kSideFilesInPlace)) return Publish::kStopped;
  if (::rename(tempDataPath.c_str(), data.c_str()) != 0) return Publish::kFailed;
  if (StopsAfter(PublishStep::kDataInPlace)) return Publish::kStopped;
  return Publish::kDone;
}

// Publishes a copy that replaces another (or the remains of one). The header
// is the unnamed file `header`, or (-1: the file system has none) written to
// the temporary header, which belongs to whoever holds the data file's lock.
Publish PublishReplacement(const CacheFile::PendingStore& store, const std::string& tempDataPath,
                           int header) {
  if (header < 0 && !WriteNamedFile(store.tempHeaderPath, store.header)) {
    ::unlink(store.tempHeaderPath.c_str());
    return Publish::kFailed;
  }
  const std::string directory = DirectoryLock::DirectoryOf(store.finalDataPath);
  // The side file is written before the lock is taken where the file system
  // allows, so that the lock is held only for renames and links.
  int side = -1;
  if (!store.vary.empty()) {
    side = UnnamedFileWith(directory, store.vary);
    if (side == -2) {
      ::unlink(store.tempHeaderPath.c_str());
      return Publish::kFailed;
    }
  }
  DirectoryLock lock(directory, DirectoryLock::Kind::kExclusive);
  const Publish result = ReplaceLocked(store, tempDataPath, header, side);
  if (side >= 0) ::close(side);
  if (result == Publish::kFailed) {
    // The old copy may be gone already; what is left of either goes too.
    RemoveCopyFiles(store.finalDataPath);
    ::unlink(store.tempHeaderPath.c_str());
  }
  return result;
}

// Publishes the pending store: a first copy where the URL has none, else a
// replacement.
Publish PublishStore(const CacheFile::PendingStore& store, const std::string& tempDataPath) {
  const Publish first = PublishFirstCopy(store, tempDataPath);
  if (first != Publish::kUnavailable) return first;
  const int header = UnnamedFileWith(DirectoryLock::DirectoryOf(store.finalDataPath), store.header);
  if (header == -2) return Publish::kFailed;
  const Publish result = PublishReplacement(store, tempDataPath, header);
  if (header >= 0) ::close(header);
  return result;
}

}  // namespace

bool FinishStoring(CacheFile& file, bool complete) {
  if (!file.IsStoring()) return false;
  if (!complete) {
    file.DiscardStore();
    return false;
  }

  CacheFile::PendingStore& store = file.store;
  const Publish result = PublishStore(store, file.path);
  if (result == Publish::kDone && store.entry != nullptr) {
    struct stat data {};
    store.entry->publishedBytes =
        ::fstat(file.file, &data) == 0
            ? static_cast<std::int64_t>(data.st_size + store.header.size() + store.vary.size())
            : -1;
  }
  // A store that failed leaves no temporary file (it holds their lock).
  if (result == Publish::kFailed) ::unlink(file.path.c_str());
  // Only now, with the temporary name free, is the store lock let go; a
  // store that opened that name before the rename finds on locking that the
  // name no longer leads to its file, and starts afresh.
  if (file.file >= 0) ::close(file.file);
  file.file = -1;
  file.store = CacheFile::PendingStore{};
  file.path.clear();
  return result == Publish::kDone;
}

namespace {

// The header file of a whole copy, written unnamed and linked under its
// name (the system locks the directory for the link only, not while the
// file is written; no DirectoryLock is taken here), or made with O_EXCL where
// the file system has no unnamed files;
// -1 with errno EEXIST when the name is taken, -2 when writing failed
// (nothing is left). Missing directory levels are made once.
int CreateWholeHeader(CacheEntry& entry, const std::string& path, std::string_view bytes) {
  const std::string directory = DirectoryLock::DirectoryOf(path);
  int fd = UnnamedFileWith(directory, bytes);
  if (fd == -1 && errno == ENOENT && entry.CreateDirectories()) fd = UnnamedFileWith(directory, bytes);
  if (fd >= 0) {
    if (LinkUnnamed(fd, path)) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (fd == -2) return -2;
  fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (!CacheFile::WriteAll(fd, bytes.data(), bytes.size())) {
    ::unlink(path.c_str());
    ::close(fd);
    return -2;
  }
  return fd;
}

// The data of a whole copy linked into place after its header `header`
// (open on headerPath). When that fails, the header goes again while it is
// still ours: a replacement under the directory's lock may have put its own
// header and data there meanwhile, and those stay.
WholeStore LinkWholeData(int header, const std::string& headerPath, const std::string& dataPath,
                         std::string_view body) {
  const int data = UnnamedFileWith(DirectoryLock::DirectoryOf(dataPath), body);
  const bool linked = data >= 0 && LinkUnnamed(data, dataPath);
  const bool taken = data >= 0 && !linked && errno == EEXIST;
  if (data >= 0) ::close(data);
  if (linked) return WholeStore::kStored;
  {
    DirectoryLock lock(DirectoryLock::DirectoryOf(dataPath), DirectoryLock::Kind::kExclusive);
    if (SameFile(header, headerPath)) ::unlink(headerPath.c_str());
  }
  return data == -1 || taken ? WholeStore::kTakeNamedWay : WholeStore::kNotStored;
}

}  // namespace

WholeStore StoreWholeCopy(std::string_view header, std::string_view body, CacheEntry& entry) {
  switch (VaryRecord::Classify(HeaderText(header))) {
    case VaryRecord::Kind::kAny: return WholeStore::kNotStored;
    case VaryRecord::Kind::kFields: return WholeStore::kTakeNamedWay;
    case VaryRecord::Kind::kNone: break;
  }
  if (entry.relDataPath.empty() || entry.components.empty()) return WholeStore::kNotStored;
  const std::string dataPath = entry.DataPath(0);
  const std::string headerPath = entry.HeaderPath(0);
  // A data file without its header (what a removal racing a first store can
  // leave) must not be paired with ours.
  struct stat there {};
  if (::lstat(dataPath.c_str(), &there) == 0) return WholeStore::kTakeNamedWay;
  const int fd = CreateWholeHeader(entry, headerPath, header);
  if (fd == -2) return WholeStore::kNotStored;
  if (fd < 0) return errno == EEXIST ? WholeStore::kTakeNamedWay : WholeStore::kNotStored;
  // A stop by the test hook leaves the files as a kill would.
  WholeStore result = WholeStore::kNotStored;
  if (!StopsAfter(PublishStep::kHeaderInPlace)) {
    result = LinkWholeData(fd, headerPath, dataPath, body);
    if (result == WholeStore::kStored && StopsAfter(PublishStep::kDataInPlace))
      result = WholeStore::kNotStored;
  }
  ::close(fd);
  entry.publishedBytes =
      result == WholeStore::kStored ? static_cast<std::int64_t>(header.size() + body.size()) : -1;
  return result;
}

bool RefreshStoredHeader(CacheEntry& entry, const CacheFile::CopyId& copy, std::string_view header) {
  if (entry.relDataPath.empty() || header.empty()) return false;
  const std::string dataPath = entry.cacheDir + entry.relDataPath;
  const std::string headerPath = entry.cacheDir + entry.relHeaderPath;
  const std::string tempData = dataPath + kStoreTempDataSuffix;
  const std::string tempHeader = dataPath + kStoreTempHeaderSuffix;

  // For a moment this is the URL's store: no other can publish meanwhile.
  bool leftOver = false;
  const int fd = LockTempDataFile(tempData, leftOver);
  if (fd < 0) return false;
  bool refreshed = false;
  if (WriteNamedFile(tempHeader, header)) {
    DirectoryLock lock(DirectoryLock::DirectoryOf(dataPath), DirectoryLock::Kind::kExclusive);
    struct stat info {};
    const bool same = ::lstat(dataPath.c_str(), &info) == 0 && info.st_dev == copy.device &&
                      info.st_ino == copy.inode && !Absent(headerPath);
    // The old header is removed first, so that the rename does not replace a
    // file (which costs a flush of the new one). Readers open a header under
    // the shared lock and never see the moment between; a look-up without
    // the lock that falls into it takes the copy for absent and fetches it.
    refreshed = same && ::unlink(headerPath.c_str()) == 0 &&
                ::rename(tempHeader.c_str(), headerPath.c_str()) == 0;
  }
  ::unlink(tempHeader.c_str());
  ::unlink(tempData.c_str());  // still under the store lock, as a discarded store does
  ::close(fd);
  return refreshed;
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
    // Taking the store's own lock makes us that URL's store for a moment: a
    // running store keeps it and is skipped, and none can start meanwhile.
    bool hadData = false;
    int fd = LockTempDataFile(tempData, hadData);
    if (fd < 0) continue;
    if (::unlink(tempHeader.c_str()) == 0) ++removed;
    if (::unlink(tempData.c_str()) == 0 && hadData) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace korvane
