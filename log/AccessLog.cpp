#include "log/AccessLog.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "base/BriefSpin.h"
#include "log/LogMask.h"

namespace korvane {

namespace {

// Appends `field` as one word: "-" when empty, blanks, controls and '%'
// itself as %XX.
void AppendWord(std::string& out, std::string_view field) {
  // An empty field still has to fill its column, or the columns after it would shift for a reader
  // that splits at blanks.
  if (field.empty()) {
    out += '-';
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : field) {
    // c is unsigned so that bytes from 0x80 up pass through; as negative values they would count
    // as controls and index outside kHex. A blank, 0x20, is written as "%20".
    if (c <= 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// "text/html; charset=utf-8" gives "text/html". The result is a view into the argument and may be
// empty, which AppendWord then writes as "-".
std::string_view MediaType(std::string_view contentType) {
  const std::size_t semicolon = contentType.find(';');
  if (semicolon != std::string_view::npos) contentType = contentType.substr(0, semicolon);
  while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t')) {
    contentType.remove_prefix(1);
  }
  while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t')) {
    contentType.remove_suffix(1);
  }
  return contentType;
}

int OpenAppend(const std::string& name) {
  int fd;
  do {
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs started by exec. An open interrupted by a signal is tried again.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The URL as the log shows it: password masked, the query (and a fragment)
// left out unless kept.
std::string LoggedUrl(std::string_view url, bool withQuery) {
  if (!withQuery) url = url.substr(0, url.find_first_of("?#"));
  return LogMask::MaskUrlPasswords(url);
}

// "time.millis" and the elapsed column's blank: the line up to its elapsed field.
std::string FormatAccessTime(std::int64_t millis) {
  if (millis < 0) millis = 0;
  char head[48];
  std::snprintf(head, sizeof head, "%" PRId64 ".%03d ", millis / 1000, static_cast<int>(millis % 1000));
  return head;
}

// The line from its elapsed field on, LF included.
std::string FormatAccessFields(const AccessRecord& r, bool withQuery) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%6" PRId64 " ", r.elapsedMillis < 0 ? 0 : r.elapsedMillis);
  std::string line = elapsed;
  line.reserve(line.size() + r.url.size() + 96);
  AppendWord(line, r.clientIp);
  line += ' ';
  line += AccessResultName(r.result);
  if (r.aborted) line += "_ABORTED";
  char status[40];
  std::snprintf(status, sizeof status, "/%03d %" PRId64 " ", r.status < 0 ? 0 : r.status,
                r.bytes < 0 ? 0 : r.bytes);
  line += status;
  AppendWord(line, r.method);
  line += ' ';
  AppendWord(line, LoggedUrl(r.url, withQuery));
  line += " - ";
  line += AccessHierarchyName(r.hierarchy);
  line += '/';
  AppendWord(line, r.peer);
  line += ' ';
  AppendWord(line, MediaType(r.contentType));
  line += '\n';
  return line;
}

}  // namespace

std::string_view AccessResultName(AccessResult result) {
  switch (result) {
    case AccessResult::kHit: return "TCP_HIT";
    case AccessResult::kMiss: return "TCP_MISS";
    case AccessResult::kRefreshUnmodified: return "TCP_REFRESH_UNMODIFIED";
    case AccessResult::kRefreshModified: return "TCP_REFRESH_MODIFIED";
    case AccessResult::kDenied: return "TCP_DENIED";
    case AccessResult::kOfflineHit: return "TCP_OFFLINE_HIT";
    case AccessResult::kTunnel: return "TCP_TUNNEL";
    case AccessResult::kNone: break;
  }
  return "NONE";
}

std::string_view AccessHierarchyName(AccessHierarchy hierarchy) {
  switch (hierarchy) {
    case AccessHierarchy::kDirect: return "HIER_DIRECT";
    case AccessHierarchy::kParent: return "FIRSTUP_PARENT";
    case AccessHierarchy::kNone: break;
  }
  return "HIER_NONE";
}

std::string FormatAccessLine(const AccessRecord& record, bool withQuery) {
  return FormatAccessTime(record.EndMillis()) + FormatAccessFields(record, withQuery);
}

AccessLog::~AccessLog() { Close(); }

bool AccessLog::Open(const std::string& fileName, const std::string& baseDirectory) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileName_.clear();
  if (fileName.empty()) return false;
  std::filesystem::path name(fileName);
  if (name.is_relative() && !baseDirectory.empty()) name = std::filesystem::path(baseDirectory) / name;
  // Stored before the open is tried and kept when it fails, so a later Reopen can try the same
  // file again.
  fileName_ = name.string();
  fd_ = OpenAppend(fileName_);
  return fd_ >= 0;
}

bool AccessLog::Reopen() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fileName_.empty()) return false;
  // The new file is opened before the old one is let go: a failed open
  // keeps the log going into the file it had.
  const int fd = OpenAppend(fileName_);
  if (fd < 0) return fd_ >= 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

void AccessLog::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // fileName_ stays set, so Reopen can open the log again after a Close.
  fd_ = -1;
}

bool AccessLog::IsOpen() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fd_ >= 0;
}

std::string AccessLog::FileName() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fd_ >= 0 ? fileName_ : std::string();
}

void AccessLog::SetQueryRule(std::function<bool()> keepQueries) {
  keepQueries_ = std::move(keepQueries);
}

void AccessLog::Write(const AccessRecord& record) {
  const bool withQuery = keepQueries_ && keepQueries_();
  const std::string fields = FormatAccessFields(record, withQuery);  // made before the lock is taken
  // Held only for the stamp and one write: a waiter stays awake for it
  // rather than sleep and be woken.
  if (!brief_spin::TryLockAwake(mutex_)) mutex_.lock();
  std::lock_guard<std::mutex> hold(mutex_, std::adopt_lock);
  if (fd_ < 0) return;
  // Taken under the lock, so that a line is never older than the one before
  // it (two workers ending at once, or the clock set back).
  lastMillis_ = std::max(lastMillis_, record.EndMillis());
  const std::string line = FormatAccessTime(lastMillis_) + fields;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // disk full, file gone: swallowed
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace korvane
