// The cache decision and the serving of a stored copy.
#include <string>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "config/ProxySettings.h"
#include "core/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "log/LogView.h"
#include "proxy/RequestProcessor.h"
#include "proxy/SocketTransfer.h"

int RequestProcessor::DecideFromCache(HttpRequest& request, CacheEntry& entry, CacheFile& file,
                                      const std::string& extension) {
  if (!settings_.GetCacheActive()) {
    ShowLine("-- Reload (Cache is not active)\r\n");
    return 0;
  }
  if (settings_.IsNoCacheExt(extension)) {
    ShowLine("-- Reload (NoCache ext(%s))\r\n", extension.c_str());
    return 0;
  }
  if (!request.mayUseCache()) {
    if (settings_.IsForceCacheExt(extension)) {
      ShowLine("-- Force cache ext(%s)\r\n", extension.c_str());
    } else {
      if (request.url().find('?') != std::string_view::npos) {
        ShowLine("-- Reload (Query parameters exist)\r\n");
      } else {
        ShowLine("-- Reload specified by HTTP request\r\n");
      }
      return 0;
    }
  }

  const int served = ServeStoredCopy(request, entry, file);
  if (served == kStoredCopyNotSent) return 0;
  if (served == kStoredCopySent) {
    service_.LogTransfer(request.method(), request.url(), "-", 1);
    ShowLine("-- Send cache [%s] OK\r\n", entry.lastDataPath.c_str());
    return 1;
  }
  SendError(500, "Can not load cached response.");
  ShowLine("-- Send cache [%s], or read-cache Failed\r\n", entry.DataPath(0).c_str());
  return 1;
}

int RequestProcessor::ServeStoredCopy(HttpRequest& request, CacheEntry& entry, CacheFile& file) {
  const int k = entry.FindStoredCopy();
  if (k < 0) {
    ShowLine("-- Cache file is not found\r\n");
    return kStoredCopyNotSent;
  }
  // FindStoredCopy left the chosen data file in lastDataPath; keep it, since
  // DataPath(0) below would overwrite it.
  const std::string dataPath = entry.lastDataPath;
  if (!file.OpenFile(entry.HeaderPath(k), CacheFile::OpenMode::kRead)) {
    ShowLine("-- Can not read cache data\r\n");
    return kStoredCopyNotSent;
  }

  // One buffer for the header file, then the serialised header.
  char buffer[ProxyWorker::kBufferSize];
  HttpResponse stored;
  const long got = file.ReadBlock(buffer, sizeof buffer);
  file.CloseFile();
  if (got < 1 || !stored.ReadHeaderFromBytes(buffer, static_cast<int>(got))) {
    ShowLine("-- Cached HTTP header file is broken\r\n");
    return kStoredCopyNotSent;
  }

  if (!settings_.GetAlwaysSendCache() &&
      !stored.IsFresh(request, 0, settings_.GetFreshAgeRate())) {
    ShowLine("-- Cache is expired\r\n");
    return kStoredCopyNotSent;
  }

  // An age that cannot be read leaves Age as it was stored.
  const long long age = entry.StoredCopyAge();
  if (age >= 0 && !stored.ApplyCopyAge(age)) {
    ShowLine("-- Cached HTTP header is too long\r\n");
    return kStoredCopyNotSent;
  }
  const int headerBytes = stored.Serialize(buffer, sizeof buffer);
  if (headerBytes < 0) {
    // The header with its Age no longer fits: answer from the network.
    ShowLine("-- Cached HTTP header is too long\r\n");
    return kStoredCopyNotSent;
  }
  DumpHeader("-- Converted 'CACHE' response [%ld Bytes]\r\n", buffer, headerBytes);

  NetSocket& client = worker_.clientSocket;
  answerStarted_ = true;
  if (request.method() == "HEAD") {
    if (!SendWhole(client, buffer, headerBytes)) return kStoredCopySendFailed;
    EndAnswer(client);
    return kStoredCopySent;
  }
  // The header waits for the body's first bytes, so a small answer goes out
  // as one segment.
  CorkedSocket corked(client);
  if (!SendWhole(client, buffer, headerBytes)) return kStoredCopySendFailed;

  if (!file.OpenFile(dataPath, CacheFile::OpenMode::kRead)) return kStoredCopySendFailed;
  const long long length = stored.hasContentLength() ? stored.contentLength() : file.FileLength();
  if (length < 0) return kStoredCopySendFailed;
  // The body goes from the file to the browser inside the system, without a
  // copy through this process; a data file shorter than the stored length
  // fails the send as before.
  if (!SendFileWhole(client, file.Descriptor(), length, settings_.GetTimeout()))
    return kStoredCopySendFailed;
  file.CloseFile();
  // Ending the sending side sends what the cork holds along with it.
  EndAnswer(client);
  return kStoredCopySent;
}
