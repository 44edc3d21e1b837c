#include "proxy/CacheServer.h"

#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cache/CacheEntry.h"
#include "base/Clock.h"
#include "cache/CacheFile.h"
#include "config/ProxySettings.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "net/SendWhole.h"
#include "http/HttpRequest.h"
#include "http/BrowserConditional.h"
#include "http/ByteRangeAnswer.h"
#include "http/HeaderText.h"
#include "http/HttpResponse.h"
#include "http/Revalidation.h"
#include "http/VaryRecord.h"
#include "log/AccessLog.h"
#include "log/LogMask.h"
#include "log/LogView.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/FieldFilters.h"
#include "net/CorkedSocket.h"
#include "net/SocketTransfer.h"
#include "proxy/StoredValidation.h"

namespace korvane {

namespace {

// The status code of a header block's status line ("HTTP/1.1 206 ..."); 0
// when it has none.
int StatusOf(std::string_view header) {
  const std::size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return 0;
  return HttpResponse::StatusNumberOf(header.substr(blank + 1, 3));
}

// A GET that only its reload wish (Pragma or Cache-Control no-cache,
// must-revalidate, max-age=0) keeps from the cache: no range, no credentials.
bool IsPlainReload(const HttpRequest& request) {
  return request.method() == "GET" && request.FindField("range") < 0 &&
         request.FindField("authorization") < 0;
}

// The same request without its fields: what freshness is judged against
// when the reload wish does not count.
bool PlainRequestFor(const HttpRequest& request, HttpRequest& plain) {
  const std::string line = "GET " + std::string(request.url()) + " HTTP/1.1\r\n\r\n";
  return plain.ReadHeaderFromBytes(line.data(), static_cast<int>(line.size()));
}

bool Answered(StoredCopyResult result) {
  return result == StoredCopyResult::kSent || result == StoredCopyResult::kNotModifiedSent;
}

}  // namespace

void ServedCopy::Describe(AccessRecord& record, AccessResult result) const {
  if (complete || broke()) record.result = result;
  record.aborted = broke();
  record.status = status;
  record.bytes = bytes;
  record.contentType = contentType;
}

CacheServer::CacheServer(ProxyWorker& worker, ProxyService& service, BrowserAnswer& answer)
    : worker_(worker), service_(service), settings_(service.settings()), answer_(answer) {}

void CacheServer::BeginServed(int directory, const HttpResponse& stored) {
  served_ = ServedCopy{};
  served_.directory = directory;
  std::string_view type;
  if (stored.FindFieldValue("content-type", type) >= 0) served_.contentType = std::string(type);
}

void CacheServer::NoteHeaderSent(std::string_view header) {
  served_.status = StatusOf(header);
  served_.bytes = static_cast<std::int64_t>(header.size());
}

bool CacheServer::CacheMayAnswer(const HttpRequest& request, const CacheEntry& entry,
                                 const std::string& extension) {
  if (!settings_.GetCacheActive()) {
    ShowLine("-- Reload (Cache is not active)\r\n");
    return false;
  }
  if (settings_.IsNoCacheExt(extension)) {
    ShowLine("-- Reload (NoCache ext(%s))\r\n", LogMask::EscapeControls(extension).c_str());
    return false;
  }
  if (request.mayUseCache()) return true;
  // A query with a copy of its own (QueryCopies) is asked like any URL.
  if (entry.hasQueryName && request.MayUseQueryCopy()) return true;
  // With conditional answers on, a Range is answered from the copy.
  if (settings_.GetConditional() && request.MayUseCacheIgnoringRange()) return true;
  if (settings_.IsForceCacheExt(extension)) {
    ShowLine("-- Force cache ext(%s)\r\n", LogMask::EscapeControls(extension).c_str());
    return true;
  }
  if (request.url().find('?') != std::string_view::npos && !entry.hasQueryName) {
    ShowLine("-- Reload (Query parameters exist)\r\n");
  } else if (settings_.GetOfflineMode() != 0 && IsPlainReload(request)) {
    // Offline nothing else could answer: the reload gets the copy.
    ShowLine("-- Reload specified by HTTP request, but OFF-Line mode: send cache\r\n");
    return true;
  } else {
    ShowLine("-- Reload specified by HTTP request\r\n");
  }
  return false;
}

bool CacheServer::DecideFromCache(HttpRequest& request, CacheEntry& entry, CacheFile& file,
                                  const std::string& extension, StoredValidation* validation) {
  if (!CacheMayAnswer(request, entry, extension)) return false;
  const StoredCopyResult served = ServeStoredCopy(request, entry, file, validation);
  if (served == StoredCopyResult::kNotSent) return false;
  if (served == StoredCopyResult::kSent) {
    service_.LogTransfer(request.method(), request.url(), "-", TransferSource::kCache);
    ShowLine("-- Send cache [%s] OK\r\n", LogMask::EscapeControls(entry.lastDataPath).c_str());
    return true;
  }
  if (served == StoredCopyResult::kNotModifiedSent) {
    service_.LogTransfer(request.method(), request.url(), "304", TransferSource::kCache);
    ShowLine("-- Send 304 Not Modified for cache [%s]\r\n",
             LogMask::EscapeControls(entry.lastDataPath).c_str());
    return true;
  }
  answer_.Fail(FailureKind::kCopyUnreadable, {{}, entry.DataPath(0), {}});
  return true;
}

StoredCopyResult CacheServer::ServeStoredCopy(HttpRequest& request, CacheEntry& entry,
                                              CacheFile& file, StoredValidation* validation) {
  char buffer[ProxyWorker::kBufferSize];  // the header file as stored
  HttpResponse stored;
  served_ = ServedCopy{};
  const int k = OpenStoredCopy(entry, file, CacheEntry::MainLook::kHeaderOnly, true);
  if (k < 0) return StoredCopyResult::kNotSent;
  // FindStoredCopy left the chosen data file in lastDataPath; keep it, since
  // DataPath(0) would overwrite it.
  const std::string dataPath = entry.lastDataPath;
  const int got = ReadStoredHeader(request, k, file, stored, buffer, sizeof buffer);
  if (got < 0) return StoredCopyResult::kNotSent;
  const std::string_view raw(buffer, static_cast<std::size_t>(got));
  // The header file's time stands in for the time the answer arrived.
  const std::time_t storedAt = entry.finder.found ? entry.finder.info.st_mtime : 0;
  if (!MaySendNow(request, stored, raw, file, k, dataPath, storedAt, validation))
    return StoredCopyResult::kNotSent;
  BeginServed(k, stored);
  const StoredCopyResult result =
      SendCopy(request, raw, stored, entry.StoredCopyAge(), file, dataPath);
  served_.complete = Answered(result);
  return result;
}

StoredCopyResult CacheServer::ServeCopyAsItIs(const HttpRequest& request, CacheEntry& entry,
                                              CacheFile& file) {
  char buffer[ProxyWorker::kBufferSize];  // the header file as stored
  HttpResponse stored;
  served_ = ServedCopy{};
  const int k = OpenStoredCopy(entry, file, CacheEntry::MainLook::kBoth, false);
  if (k < 0) return StoredCopyResult::kNotSent;
  const std::string dataPath = entry.lastDataPath;
  const int got = ReadStoredHeader(request, k, file, stored, buffer, sizeof buffer);
  if (got < 0) return StoredCopyResult::kNotSent;
  BeginServed(k, stored);
  const std::string_view raw(buffer, static_cast<std::size_t>(got));
  const StoredCopyResult result =
      SendCopy(request, raw, stored, entry.StoredCopyAge(), file, dataPath);
  served_.complete = Answered(result);
  return result;
}

int CacheServer::OpenStoredCopy(CacheEntry& entry, CacheFile& file, CacheEntry::MainLook look,
                                bool showMissing) {
  int k = -1;
  if (look == CacheEntry::MainLook::kHeaderOnly && entry.indexedCopy) {
    if (OpenIndexedCopy(entry, file)) return 0;
    k = entry.FindStoredCopy();
  } else {
    k = entry.FindStoredCopy(look);
    if (k == 0 && look == CacheEntry::MainLook::kHeaderOnly) {
      if (file.OpenFile(entry.HeaderPath(0), CacheFile::OpenMode::kRead) && file.HeldDataUsable())
        return 0;
      // The main copy's data file is missing or empty (or the header went):
      // the whole look decides, as it always has.
      file.CloseFile();
      k = entry.FindStoredCopy();
    }
  }
  if (k < 0) {
    if (showMissing) ShowLine("-- Cache file is not found\r\n");
    return -1;
  }
  if (!file.OpenFile(entry.HeaderPath(k), CacheFile::OpenMode::kRead)) {
    ShowLine("-- Can not read cache data\r\n");
    return -1;
  }
  return k;
}

bool CacheServer::OpenIndexedCopy(CacheEntry& entry, CacheFile& file) {
  // The open of the header tells what a look first would (a plain file that
  // is not empty), and the pair's open judges the data file.
  if (!entry.relDataPath.empty() &&
      file.OpenFile(entry.HeaderPath(0), CacheFile::OpenMode::kRead) &&
      file.HeldHeaderInfo().st_size > 0 && file.HeldDataUsable()) {
    entry.NoteMainCopyOpened(file.HeldHeaderInfo());
    return true;
  }
  // Either file missing or empty (or a store putting the copy in place
  // right now): the whole look decides, as it always has.
  file.CloseFile();
  return false;
}

int CacheServer::ReadStoredHeader(const HttpRequest& request, int k, CacheFile& file,
                                  HttpResponse& stored, char* buffer, int capacity) {
  // Read by its length at the open: no further read to find the end.
  const long long length = file.FileLength();
  const std::size_t want = length >= 0 && length < capacity ? static_cast<std::size_t>(length)
                                                            : static_cast<std::size_t>(capacity);
  const long got = file.ReadBlock(buffer, want);
  file.CloseFile();
  if (got < 1 || !stored.ReadHeaderFromBytes(buffer, static_cast<int>(got))) {
    ShowLine("-- Cached HTTP header file is broken\r\n");
    return -1;
  }
  // A copy stored for a request with other values of the fields its Vary
  // names answers nobody else; the network's answer replaces it. A copy
  // without Vary (the usual case) answers every request.
  const bool varies = stored.FindField("vary") >= 0;
  // A copy stored before the side records, or in a read-only tree, has none:
  // where no network answer can replace it, it answers as it is.
  const bool asItIs = settings_.GetOfflineMode() != 0 || k >= 1;
  if (varies && !(asItIs && !file.StoredVary()) &&
      !VaryRecord::Selects(HeaderText(std::string_view(buffer, static_cast<std::size_t>(got))),
                           file.StoredVary(), HeaderText(request))) {
    ShowLine("-- Cached response is for another request (Vary)\r\n");
    return -1;
  }
  return static_cast<int>(got);
}

bool CacheServer::MaySendNow(const HttpRequest& request, const HttpResponse& stored,
                             std::string_view raw, const CacheFile& file, int k,
                             const std::string& dataPath, std::time_t storedAt,
                             StoredValidation* validation) {
  // Offline, or from a read-only tree, nothing could ask the origin about a
  // no-cache copy, and a reload wish is no reason to go without the copy:
  // the copy is judged as for a plain request, by its freshness alone.
  const bool asItIs = settings_.GetOfflineMode() != 0 || k >= 1;
  const Revalidation::Policy policy{settings_.GetAlwaysSendCache() != 0,
                                    settings_.GetFreshAgeRate(),
                                    settings_.GetConditional() != 0 && !asItIs};
  HttpRequest plain;
  const bool reload = settings_.GetOfflineMode() != 0 && IsPlainReload(request) &&
                      PlainRequestFor(request, plain);
  const Revalidation::Use use =
      Revalidation::Judge(stored, reload ? plain : request, policy, Clock::Now(), storedAt);
  if (use == Revalidation::Use::kServe) return true;
  ShowLine("-- Cache is expired\r\n");
  // Only a copy whose data file the header open holds can be sent after a
  // 304, and only GET and HEAD ask the server a question without effects.
  const bool safe = request.method() == "GET" || request.method() == "HEAD";
  if (use == Revalidation::Use::kValidate && validation != nullptr && file.HeldCopy() && safe) {
    *validation = StoredValidation{true, false, std::string(raw), file.HeldCopy(), k, dataPath};
  }
  return false;
}

StoredCopyResult CacheServer::ServeValidatedCopy(const HttpRequest& request, CacheFile& file,
                                                 const StoredValidation& validation,
                                                 std::string_view header) {
  HttpResponse stored;
  served_ = ServedCopy{};
  // The copy was confirmed just now: its age starts again at the 304's Age.
  StoredCopyResult served = StoredCopyResult::kNotSent;
  if (stored.ReadHeaderFromBytes(header.data(), static_cast<int>(header.size()))) {
    BeginServed(validation.directory, stored);
    served = SendCopy(request, header, stored, 0, file, validation.dataPath);
  }
  served_.complete = Answered(served);
  return served;
}

StoredCopyResult CacheServer::SendCopy(const HttpRequest& request, std::string_view raw,
                                       HttpResponse& stored, long long age, CacheFile& file,
                                       const std::string& dataPath) {
  // Without conditional answers every request gets the whole copy.
  if (!settings_.GetConditional()) return SendWholeCopy(request, stored, age, file, dataPath);
  const HeaderText rawText(raw);
  if (BrowserConditional::AnswersNotModified(HeaderText(request), rawText))
    return SendNotModified(rawText, age);
  if (request.FindField("range") >= 0) {
    // The part asked for depends on the data file's length.
    if (!file.OpenFile(dataPath, CacheFile::OpenMode::kRead)) {
      ShowLine("-- Can not read cache data\r\n");
      return StoredCopyResult::kNotSent;
    }
    const ByteRangeAnswer range = ByteRangeAnswer::For(HeaderText(request), rawText,
                                                       file.FileLength());
    if (range.kind != ByteRangeAnswer::Kind::kWhole)
      return SendRange(request, range, rawText, age, file);
  }
  return SendWholeCopy(request, stored, age, file, dataPath);
}

StoredCopyResult CacheServer::SendNotModified(const HeaderText& raw, long long age) {
  std::optional<std::string> header = BrowserConditional::BuildNotModified(raw, age);
  if (!header) {
    ShowLine("-- Cached HTTP header is too long\r\n");
    return StoredCopyResult::kNotSent;
  }
  FieldFilters::ApplyToText(*header, FieldFilters::ResponseFilters(settings_));
  answer_.SetConnectionField(*header, "GET");
  DumpHeader("-- Converted 'CACHE' response [%ld Bytes]\r\n", header->data(),
             static_cast<long>(header->size()));
  answer_.MarkStarted();
  if (!SendWhole(worker_.browser(), header->data(), static_cast<int>(header->size()))) {
    answer_.EndConnection();
    return StoredCopyResult::kSendFailed;
  }
  NoteHeaderSent(*header);
  if (!answer_.persists()) EndAnswer(worker_.browser());
  return StoredCopyResult::kNotModifiedSent;
}

StoredCopyResult CacheServer::SendRange(const HttpRequest& request, const ByteRangeAnswer& range,
                                        const HeaderText& raw, long long age, CacheFile& file) {
  std::optional<std::string> header = range.BuildHeader(raw, age);
  if (!header) {
    ShowLine("-- Cached HTTP header is too long\r\n");
    return StoredCopyResult::kNotSent;
  }
  FieldFilters::ApplyToText(*header, FieldFilters::ResponseFilters(settings_));
  answer_.SetConnectionField(*header, request.method());
  DumpHeader("-- Converted 'CACHE' response [%ld Bytes]\r\n", header->data(),
             static_cast<long>(header->size()));
  ByteStream& client = worker_.browser();
  answer_.MarkStarted();
  CorkedSocket corked(client);
  const auto failed = [this] {
    answer_.EndConnection();
    return StoredCopyResult::kSendFailed;
  };
  if (!SendWhole(client, header->data(), static_cast<int>(header->size()))) return failed();
  NoteHeaderSent(*header);
  if (range.kind == ByteRangeAnswer::Kind::kPartial && request.method() != "HEAD") {
    if (!file.SeekTo(range.offset) ||
        !SendFileWhole(client, file.Descriptor(), range.length, settings_.GetTimeout()))
      return failed();
    served_.bytes += range.length;
  }
  file.CloseFile();
  if (!answer_.persists()) EndAnswer(client);
  return StoredCopyResult::kSent;
}

StoredCopyResult CacheServer::SendWholeCopy(const HttpRequest& request, HttpResponse& stored,
                                            long long age, CacheFile& file,
                                            const std::string& dataPath) {
  char buffer[ProxyWorker::kBufferSize];  // the serialised header
  // An age that cannot be read leaves Age as it was stored.
  if (age >= 0 && !stored.ApplyCopyAge(age)) {
    ShowLine("-- Cached HTTP header is too long\r\n");
    return StoredCopyResult::kNotSent;
  }
  FieldFilters::Apply(stored, FieldFilters::ResponseFilters(settings_), false);
  // With keep-alive the stored copy's own connection fields give way to
  // what this connection does; a copy without a length ends it.
  if (answer_.keepAlive())
    answer_.SetConnectionField(stored, request.method() == "HEAD" || stored.hasContentLength());
  const int headerBytes = stored.Serialize(buffer, sizeof buffer);
  // The header with its Age no longer fits: answer from the network.
  if (headerBytes < 0) {
    ShowLine("-- Cached HTTP header is too long\r\n");
    return StoredCopyResult::kNotSent;
  }
  const StoredCopyResult result =
      SendStoredCopy(request, stored, file, dataPath, buffer, sizeof buffer, headerBytes);
  // Shown once the browser has its answer (the buffer still begins with
  // the header): the view's texts never hold the answer up.
  DumpHeader("-- Converted 'CACHE' response [%ld Bytes]\r\n", buffer, headerBytes);
  return result;
}

StoredCopyResult CacheServer::SendStoredCopy(const HttpRequest& request,
                                             const HttpResponse& stored, CacheFile& file,
                                             const std::string& dataPath, char* buffer,
                                             int capacity, int headerBytes) {
  ByteStream& client = worker_.browser();
  answer_.MarkStarted();
  if (request.method() == "HEAD") {
    if (!SendWhole(client, buffer, headerBytes)) return SendFailed();
    NoteHeaderSent(std::string_view(buffer, static_cast<std::size_t>(headerBytes)));
    return CopySent();
  }
  // A Range that is answered whole has opened the data file already.
  const bool open = file.IsOpen() && file.Path() == dataPath;
  if (!open && !file.OpenFile(dataPath, CacheFile::OpenMode::kRead)) return SendFailed();
  const long long length = stored.hasContentLength() ? stored.contentLength() : file.FileLength();
  if (length < 0) return SendFailed();
  const StoredCopyResult result =
      length <= capacity - headerBytes
          ? SendSmallCopy(client, file, buffer, headerBytes, static_cast<int>(length))
          : SendLargeCopy(client, file, buffer, headerBytes, length);
  file.CloseFile();
  return result;
}

StoredCopyResult CacheServer::SendSmallCopy(ByteStream& client, CacheFile& file, char* buffer,
                                            int headerBytes, int length) {
  // A body that fits behind the header in the buffer goes out with it in
  // one send: one segment, no cork to set and clear.
  const long got = length > 0 ? file.ReadBlock(buffer + headerBytes, static_cast<std::size_t>(length)) : 0;
  const int body = got > 0 ? static_cast<int>(got) : 0;
  if (!SendWhole(client, buffer, headerBytes + body)) return SendFailed();
  NoteHeaderSent(std::string_view(buffer, static_cast<std::size_t>(headerBytes)));
  served_.bytes += body;
  // A data file shorter than the stored length fails the answer, as the
  // system's copy of a large one does.
  if (body != length) return SendFailed();
  return CopySent();
}

StoredCopyResult CacheServer::SendLargeCopy(ByteStream& client, CacheFile& file,
                                            const char* header, int headerBytes,
                                            long long length) {
  // The header waits for the body's first bytes, so that it does not go out
  // as a short segment of its own: on a plain socket the send says more
  // follows. (A stream of its own sends whole records each time.)
  const bool plain = client.IsPlain();
  if (!SendWholeWith(client, header, headerBytes, plain ? MSG_MORE : 0)) return SendFailed();
  NoteHeaderSent(std::string_view(header, static_cast<std::size_t>(headerBytes)));
  // The body goes from the file to the browser inside the system, without a
  // copy through this process; a data file shorter than the stored length
  // fails the send.
  if (!SendFileWhole(client, file.Descriptor(), length, settings_.GetTimeout()))
    return SendFailed();
  served_.bytes += length;
  return CopySent();
}

StoredCopyResult CacheServer::SendFailed() {
  answer_.EndConnection();
  return StoredCopyResult::kSendFailed;
}

StoredCopyResult CacheServer::CopySent() {
  // A kept-open connection is not ended: the next answer follows.
  if (!answer_.persists()) EndAnswer(worker_.browser());
  return StoredCopyResult::kSent;
}

}  // namespace korvane
