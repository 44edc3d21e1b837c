#include "proxy/CacheServer.h"

#include <cstdlib>
#include <string>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "config/ProxySettings.h"
#include "core/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "core/SendWhole.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "log/LogView.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/CorkedSocket.h"
#include "proxy/SocketTransfer.h"

CacheServer::CacheServer(ProxyWorker& worker, ProxyService& service, BrowserAnswer& answer)
    : worker_(worker), service_(service), settings_(service.settings()), answer_(answer) {}

bool CacheServer::CacheMayAnswer(const HttpRequest& request, const std::string& extension) {
  if (!settings_.GetCacheActive()) {
    ShowLine("-- Reload (Cache is not active)\r\n");
    return false;
  }
  if (settings_.IsNoCacheExt(extension)) {
    ShowLine("-- Reload (NoCache ext(%s))\r\n", extension.c_str());
    return false;
  }
  if (request.mayUseCache()) return true;
  if (settings_.IsForceCacheExt(extension)) {
    ShowLine("-- Force cache ext(%s)\r\n", extension.c_str());
    return true;
  }
  if (request.url().find('?') != std::string_view::npos) {
    ShowLine("-- Reload (Query parameters exist)\r\n");
  } else {
    ShowLine("-- Reload specified by HTTP request\r\n");
  }
  return false;
}

bool CacheServer::DecideFromCache(HttpRequest& request, CacheEntry& entry, CacheFile& file,
                                  const std::string& extension) {
  if (!CacheMayAnswer(request, extension)) return false;
  const StoredCopyResult served = ServeStoredCopy(request, entry, file);
  if (served == StoredCopyResult::kNotSent) return false;
  if (served == StoredCopyResult::kSent) {
    service_.LogTransfer(request.method(), request.url(), "-", 1);
    ShowLine("-- Send cache [%s] OK\r\n", entry.lastDataPath.c_str());
    return true;
  }
  answer_.SendError(500, "Can not load cached response.");
  ShowLine("-- Send cache [%s], or read-cache Failed\r\n", entry.DataPath(0).c_str());
  return true;
}

StoredCopyResult CacheServer::ServeStoredCopy(HttpRequest& request, CacheEntry& entry,
                                              CacheFile& file) {
  // One buffer for the header file, then the serialised header.
  char buffer[ProxyWorker::kBufferSize];
  HttpResponse stored;
  served_ = ServedCopy{};
  const int k = entry.FindStoredCopy();
  if (k < 0) {
    ShowLine("-- Cache file is not found\r\n");
    return StoredCopyResult::kNotSent;
  }
  served_.directory = k;
  // FindStoredCopy left the chosen data file in lastDataPath; keep it, since
  // DataPath(0) would overwrite it.
  const std::string dataPath = entry.lastDataPath;
  const int headerBytes = PrepareStoredHeader(request, entry, k, file, stored, buffer,
                                              sizeof buffer);
  if (headerBytes < 0) return StoredCopyResult::kNotSent;
  DumpHeader("-- Converted 'CACHE' response [%ld Bytes]\r\n", buffer, headerBytes);
  const StoredCopyResult result =
      SendStoredCopy(request, stored, file, dataPath, buffer, headerBytes);
  served_.complete = result == StoredCopyResult::kSent;
  return result;
}

void CacheServer::NoteHeaderSent(const HttpResponse& stored, int headerBytes) {
  served_.status = std::atoi(std::string(stored.statusCode()).c_str());
  served_.bytes = headerBytes;
  std::string_view type;
  if (stored.FindFieldValue("content-type", type) >= 0) served_.contentType = std::string(type);
}

int CacheServer::PrepareStoredHeader(HttpRequest& request, CacheEntry& entry, int k,
                                     CacheFile& file, HttpResponse& stored, char* buffer,
                                     int capacity) {
  if (!file.OpenFile(entry.HeaderPath(k), CacheFile::OpenMode::kRead)) {
    ShowLine("-- Can not read cache data\r\n");
    return -1;
  }
  const long got = file.ReadBlock(buffer, static_cast<std::size_t>(capacity));
  file.CloseFile();
  if (got < 1 || !stored.ReadHeaderFromBytes(buffer, static_cast<int>(got))) {
    ShowLine("-- Cached HTTP header file is broken\r\n");
    return -1;
  }
  if (!settings_.GetAlwaysSendCache() &&
      !stored.IsFresh(request, 0, settings_.GetFreshAgeRate())) {
    ShowLine("-- Cache is expired\r\n");
    return -1;
  }
  // An age that cannot be read leaves Age as it was stored.
  const long long age = entry.StoredCopyAge();
  if (age >= 0 && !stored.ApplyCopyAge(age)) {
    ShowLine("-- Cached HTTP header is too long\r\n");
    return -1;
  }
  const int headerBytes = stored.Serialize(buffer, capacity);
  // The header with its Age no longer fits: answer from the network.
  if (headerBytes < 0) ShowLine("-- Cached HTTP header is too long\r\n");
  return headerBytes < 0 ? -1 : headerBytes;
}

StoredCopyResult CacheServer::SendStoredCopy(const HttpRequest& request,
                                             const HttpResponse& stored, CacheFile& file,
                                             const std::string& dataPath, const char* header,
                                             int headerBytes) {
  NetSocket& client = worker_.clientSocket;
  answer_.MarkStarted();
  if (request.method() == "HEAD") {
    if (!SendWhole(client, header, headerBytes)) return StoredCopyResult::kSendFailed;
    NoteHeaderSent(stored, headerBytes);
    EndAnswer(client);
    return StoredCopyResult::kSent;
  }
  // The header waits for the body's first bytes, so a small answer goes out
  // as one segment.
  CorkedSocket corked(client);
  if (!SendWhole(client, header, headerBytes)) return StoredCopyResult::kSendFailed;
  NoteHeaderSent(stored, headerBytes);

  if (!file.OpenFile(dataPath, CacheFile::OpenMode::kRead)) return StoredCopyResult::kSendFailed;
  const long long length = stored.hasContentLength() ? stored.contentLength() : file.FileLength();
  if (length < 0) return StoredCopyResult::kSendFailed;
  // The body goes from the file to the browser inside the system, without a
  // copy through this process; a data file shorter than the stored length
  // fails the send as before.
  if (!SendFileWhole(client, file.Descriptor(), length, settings_.GetTimeout()))
    return StoredCopyResult::kSendFailed;
  served_.bytes += length;
  file.CloseFile();
  // Ending the sending side sends what the cork holds along with it.
  EndAnswer(client);
  return StoredCopyResult::kSent;
}
