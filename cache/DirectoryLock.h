#pragma once

#include <string>

namespace korvane {

// Holds a flock on a directory for the lifetime of the object. Publishing a
// stored copy takes it exclusive around its two renames; opening a copy's
// header and data files for reading takes it shared. flock locks belong to
// an open file description, so two threads of one process exclude each
// other as two processes do.
//
// When the directory cannot be opened or locked the object holds nothing
// and the caller goes on without the lock: the lock orders publishing and
// reading, it never decides whether either may happen.
class DirectoryLock {
 public:
  enum class Kind : int {
    kShared = 0,     // readers opening a copy's pair
    kExclusive = 1,  // a publish or a removal changing the pair
  };

  DirectoryLock(const std::string& directory, Kind kind);
  virtual ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool IsHeld() const { return fd_ >= 0; }

  // The directory part of `path`: the text before its last '/', "/" for a
  // name in the root, "." for a name without '/'.
  static std::string DirectoryOf(const std::string& path);

 private:
  int fd_ = -1;
};

}  // namespace korvane
