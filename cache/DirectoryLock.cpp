/*
 * Takes a blocking flock on the directory's own descriptor for the object's lifetime, with fd_ set
 * only once both open and flock have succeeded.
 */
#include "cache/DirectoryLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvane {

DirectoryLock::DirectoryLock(const std::string& directory, Kind kind) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int r;
  do {
    // Without LOCK_NB this waits for conflicting holders; a signal only restarts the wait.
    r = ::flock(fd, kind == Kind::kExclusive ? LOCK_EX : LOCK_SH);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::string DirectoryLock::DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace korvane
