#pragma once

#include <cstddef>
#include <string>

class CacheEntry;

// One file of the disk cache: a stored copy's header file or data file, or the
// temporary data file of a store in progress (see cache/CacheStore.h).
//
// A CacheFile belongs to one request on one worker thread; it is not thread
// safe. It owns its descriptors and closes them when destroyed. It can be
// neither copied nor moved: a store in progress stays with the object that
// started it.
//
// Readers and writers of one stored copy are kept apart by the store's
// publish protocol, not by share modes: a store never writes a stored copy's
// files in place. It writes temporary files and renames both into place when
// its transfer completed, so an open stored file keeps the bytes it had when
// it was opened.
//
// A header file (a name ending in ".Hhd") opened in read mode also opens its
// data file beside it, under the same directory lock that publishing takes,
// and keeps it. A later read-mode OpenFile of exactly that data file name
// hands over the kept descriptor, so a reader always gets a header and a data
// file of the same transfer even if a newer copy is published between its two
// opens. The kept descriptor is dropped by any other OpenFile and by the
// destructor.
class CacheFile {
 public:
  enum class OpenMode : int {
    kRead = 0,    // read-only
    kCreate = 1,  // write-only; created, or truncated when it exists
  };

  CacheFile() = default;
  virtual ~CacheFile();
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  // false for an empty name (nothing changes). Otherwise closes the open
  // file, remembers `name` (even when the open fails) and opens it in `mode`;
  // true on success, false for any file-system error.
  [[nodiscard]] bool OpenFile(const std::string& name, OpenMode mode);

  // Closes the open file if there is one; errors are ignored. A store in
  // progress is discarded (its temporary files are removed): only
  // FinishStoring publishes.
  void CloseFile();

  // Deletes the file named by Path(); false when Path() is empty or the
  // delete fails. Meant for a file that has been closed.
  bool RemoveFile();

  // Reads up to n bytes; the count (0 at the end of the file), or -1 when no
  // file is open or reading fails.
  [[nodiscard]] long ReadBlock(void* buffer, std::size_t n);

  // Writes all n bytes; false when no file is open or writing fails. One
  // write call per block in the normal case; no flush.
  [[nodiscard]] bool WriteBlock(const void* buffer, std::size_t n);
  // As WriteBlock on any descriptor: retries after a signal, false when a
  // write fails or writes nothing.
  [[nodiscard]] static bool WriteAll(int fd, const void* buffer, std::size_t n);

  // Length of the open file in bytes, -1 when none is open.
  long long FileLength() const;

  // The open file itself, for the body relay to write to with WriteBlock;
  // nullptr when nothing is open.
  CacheFile* OpenedFile() { return file >= 0 ? this : nullptr; }

  bool IsOpen() const { return file >= 0; }

  // The descriptor of the open file (-1 when none), for a body sent from the
  // file inside the system (sendfile). Still owned by this object.
  int Descriptor() const { return file; }

  // The name given to the most recent OpenFile with a non-empty name.
  const std::string& Path() const { return path; }

  // True between a successful StartStoring and FinishStoring/CloseFile.
  bool IsStoring() const { return !store.finalDataPath.empty(); }

 private:
  friend int StartStoring(const char* header, std::size_t headerLength, CacheEntry& entry,
                          CacheFile& file);
  friend bool FinishStoring(CacheFile& file, bool complete);

  // A store in progress: `path` is its temporary data file, `file` is open
  // on it and holds its exclusive lock.
  struct PendingStore {
    std::string header;  // the raw header block, written out when the store ends
    std::string tempHeaderPath;
    std::string finalHeaderPath;
    std::string finalDataPath;  // empty: no store in progress
  };

  void DropKeptData();
  void DiscardStore();

  std::string path;
  int file = -1;
  PendingStore store;
  // The data file opened together with a header file in read mode.
  std::string keptDataPath;
  int keptDataFile = -1;
};
