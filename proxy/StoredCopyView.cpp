#include "proxy/StoredCopyView.h"

#include <string_view>

#include "base/Version.h"
#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "config/ProxySettings.h"
#include "core/ProxyWorker.h"
#include "net/SendWhole.h"
#include "http/ErrorResponse.h"
#include "http/HttpDate.h"
#include "http/HttpResponse.h"

namespace korvane {

namespace {

std::string FieldOr(const HttpResponse& stored, std::string_view name, std::string_view fallback) {
  std::string_view value;
  if (stored.FindFieldValue(name, value) < 0 || value.empty()) return std::string(fallback);
  return std::string(value);
}

std::string ViewHeader(const HttpResponse& stored, long long length, std::time_t now) {
  char date[64] = {};
  FormatHttpDate(now, date, sizeof date);
  std::string out = "HTTP/1.0 200 OK\r\nDate: ";
  out.append(date).append("\r\nContent-Type: ");
  out += FieldOr(stored, "content-type", "application/octet-stream");
  const std::string encoding = FieldOr(stored, "content-encoding", "");
  if (!encoding.empty()) out.append("\r\nContent-Encoding: ").append(encoding);
  out.append("\r\nContent-Length: ").append(std::to_string(length));
  out += "\r\nContent-Security-Policy: sandbox\r\nX-Content-Type-Options: nosniff\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\n";
  out.append("Server: Korvane ").append(kKorvaneVersion).append("\r\n\r\n");
  return out;
}

int NotFound(ProxyWorker& worker, int& status) {
  status = 404;
  return SendErrorResponse(worker.browser(), worker.ioBuffer.data(), ProxyWorker::kBufferSize, 404,
                           "There is no stored copy of this URL.")
             ? 1
             : 0;
}

}  // namespace

int StoredCopyView::Send(ProxyWorker& worker, const ProxySettings& settings, const std::string& url,
                         bool headOnly, std::time_t now, int& status, long long& bytes) {
  status = 0;
  bytes = 0;
  CacheEntry entry(settings);
  const std::string dir = settings.GetCacheDir();
  if (dir.empty() || !entry.ResolveUrl(dir, url, "")) return NotFound(worker, status);
  // The header open keeps the data file of the same transfer for the data open.
  CacheFile file;
  char* const buffer = worker.ioBuffer.data();
  HttpResponse stored;
  if (!file.OpenFile(entry.HeaderPath(0), CacheFile::OpenMode::kRead)) return NotFound(worker, status);
  const long got = file.ReadBlock(buffer, ProxyWorker::kBufferSize);
  file.CloseFile();
  if (got < 1 || !stored.ReadHeaderFromBytes(buffer, static_cast<int>(got)) ||
      !file.OpenFile(entry.DataPath(0), CacheFile::OpenMode::kRead)) {
    return NotFound(worker, status);
  }
  const std::string header = ViewHeader(stored, file.FileLength(), now);
  status = 200;
  if (!SendWhole(worker.browser(), header.data(), static_cast<int>(header.size()))) return 0;
  bytes = static_cast<long long>(header.size());
  if (headOnly) return 1;
  for (;;) {
    const long n = file.ReadBlock(buffer, ProxyWorker::kBufferSize);
    if (n <= 0) return n == 0 ? 1 : 0;
    if (!SendWhole(worker.browser(), buffer, static_cast<int>(n))) return 0;
    bytes += n;
  }
}

}  // namespace korvane
