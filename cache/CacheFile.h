#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace korvane {

class CacheEntry;
class HttpMessage;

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
// destructor. When the data file was missing at that moment, a later
// read-mode OpenFile of its name fails (a data file appearing later belongs
// to another transfer). The header's bytes are read under the same lock
// (ReadBlock then gives them without a further read), and the copy's Vary
// side file with them when the header names Vary (StoredVary).
class CacheFile {
 public:
  // Which data file a header open held: the copy a 304 may refresh
  // (RefreshStoredHeader) only while it is still the one in place.
  struct CopyId {
    dev_t device = 0;
    ino_t inode = 0;
  };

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

  // Moves the open file's position to `offset` (a byte span of a data file
  // sent from there); false when nothing is open, the offset is negative or
  // beyond the end.
  [[nodiscard]] bool SeekTo(long long offset);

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

  // What the last read-mode open of a header file found beside it: the
  // Vary side file's text (nullopt: none, unreadable, or the header names
  // no Vary) and the data file
  // held (nullopt: there was none). Kept until the next header open.
  [[nodiscard]] const std::optional<std::string>& StoredVary() const { return keptVary; }
  [[nodiscard]] const std::optional<CopyId>& HeldCopy() const { return heldCopy; }
  // Whether the last header open holds a data file that is not empty (the
  // look CacheEntry::IsUsableFile makes).
  [[nodiscard]] bool HeldDataUsable() const { return keptDataFile >= 0 && keptDataLength_ > 0; }
  // What the last header open found of the header file itself (its open's
  // fstat).
  [[nodiscard]] const struct stat& HeldHeaderInfo() const { return heldHeaderInfo_; }

  // A store in progress (kept and read by cache/CacheStore only): `path` is its temporary data file, `file` is open
  // on it and holds its exclusive lock.
  struct PendingStore {
    std::string header;  // the raw header block, written out when the store ends
    std::string vary;    // the Vary side file's text; empty: the copy has none
    std::string tempHeaderPath;
    std::string finalHeaderPath;
    std::string finalDataPath;  // empty: no store in progress
    CacheEntry* entry = nullptr;  // the store's entry, told what was published
  };

  // True between a successful StartStoring and FinishStoring/CloseFile.
  bool IsStoring() const { return !store.finalDataPath.empty(); }

 private:
  friend bool StartStoring(const char* header, std::size_t headerLength, CacheEntry& entry,
                           CacheFile& file, const HttpMessage* request);
  friend bool FinishStoring(CacheFile& file, bool complete);


  void DropKeptData();
  // Reads the open header file whole into heldHeader_ (small ones only).
  void HoldHeaderBytes();
  void DiscardStore();

  std::string path;
  int file = -1;
  // The length a read-mode open found (its fstat); -1 when not known.
  long long fileLength_ = -1;
  // A header file's bytes, read at its open; ReadBlock gives them from here.
  bool headerHeld_ = false;
  std::string heldHeader_;
  std::size_t heldPos_ = 0;
  PendingStore store;
  // The data file opened together with a header file in read mode.
  std::string keptDataPath;
  int keptDataFile = -1;
  long long keptDataLength_ = -1;
  bool keptDataMissing = false;  // keptDataPath had no data file at the header open
  std::optional<std::string> keptVary;
  std::optional<CopyId> heldCopy;
  struct stat heldHeaderInfo_ {};
};

}  // namespace korvane
