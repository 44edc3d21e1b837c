#include "log/ProxyLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "base/Clock.h"
#include "base/BriefSpin.h"
#include "log/LogMask.h"

namespace korvane {

ProxyLog::ProxyLog() = default;

ProxyLog::~ProxyLog() { CloseLog(); }

bool ProxyLog::OpenLog(const std::string& fileName) {
  std::lock_guard<std::recursive_timed_mutex> hold(lineLock_);
  if (fd_.load() >= 0) ::close(fd_.exchange(-1));
  if (fileName.empty()) return false;
  // Append mode: every write lands at the current end, even when another
  // program writes the file too; the content already there is kept.
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

bool ProxyLog::IsOpen() const { return fd_.load() >= 0; }

void ProxyLog::WriteLine(std::string_view text) {
  // Everything but the time stamp is made before the lock is taken, so the
  // lock is held only for the stamp and the write.
  std::string line(kStampLength, ' ');
  // A peer's text (a URL) never starts a line of its own.
  line += LogMask::EscapeControls(LogMask::MaskUrlPasswords(text));
  line += "\r\n";
  if (!brief_spin::TryLockFor(lineLock_, lockWait_)) return;  // dropped
  std::lock_guard<std::recursive_timed_mutex> hold(lineLock_, std::adopt_lock);
  if (fd_ < 0) return;
  // The time is taken once the lock is held, so stamps never go backwards.
  // Lines of the same second share one formatted stamp.
  const std::time_t now = Clock::Now();
  if (now != stampTime_ || stamp_.empty()) {
    std::tm local{};
    char stamp[64] = {};
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d,%H:%M:%S,", &local) == 0) {
      return;
    }
    stamp_ = stamp;
    stampTime_ = now;
  }
  line.replace(0, kStampLength, stamp_);  // a longer stamp (a five-digit year) still fits
  // One write per line: readers of the file never see half of one, and
  // nothing is held back in a buffer.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_.load(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // disk full, file gone: swallowed
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ProxyLog::WriteTransfer(std::string_view method, std::string_view url,
                             std::string_view status, TransferSource source) {
  const char* letter = source == TransferSource::kNetwork ? "N"
                       : source == TransferSource::kCache ? "R"
                                                          : "W";
  std::string line;
  line.reserve(method.size() + url.size() + status.size() + 4);
  line.append(method).append(",").append(url).append(",").append(status).append(",").append(letter);
  WriteLine(line);
}

void ProxyLog::CloseLog() {
  std::lock_guard<std::recursive_timed_mutex> hold(lineLock_);
  if (fd_.load() >= 0) ::close(fd_.exchange(-1));
}

}  // namespace korvane
