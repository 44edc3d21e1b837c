#include "proxy/RequestProcessor.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "config/ProxySettings.h"
#include "core/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/ErrorResponse.h"
#include "http/HtmlEscape.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/UrlComponents.h"
#include "log/LogView.h"
#include "proxy/TunnelRequest.h"

namespace {

// 21 "≡" and CR LF: opens the admission lines of a refused browser.
constexpr const char kAdmissionSeparator[] =
    "≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡\r\n";
constexpr const char kRequestDumpTitle[] =
    "〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓\r\n-- Original request header [%ld Bytes]\r\n";

// Any non-empty directory name lets an entry resolve its URL; nothing is
// looked up there. Used only to learn the URL and extension the deny list
// is matched against when no cache directory is set.
constexpr const char kProbeCacheDir[] = "/nonexistent-cache-dir";

bool SameHostName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The deny list judges the decoded URL, while the connection goes to the host
// of the request URL as the browser sent it. An escaped '/' or '@' in front of
// the host ("http://good%2F@listed/") makes the two name different hosts: such
// a URL is judged by nobody and is not sent anywhere. A request URL that does
// not crack at all fails its conversion anyway.
bool DecodedHostMatches(std::string_view requestUrl, std::string_view decodedUrl) {
  UrlComponents raw, decoded;
  if (!CrackUrl(requestUrl, raw)) return true;
  return CrackUrl(decodedUrl, decoded) && SameHostName(raw.host, decoded.host);
}

// The URL without a "user[:password]@" in front of its host, so that a user
// part cannot hide a listed prefix; the URL itself when it has none.
std::string WithoutUserPart(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(url.substr(start + at + 1));
  return out;
}

}  // namespace

RequestProcessor::RequestProcessor(ProxyWorker& worker, ProxyService& service)
    : worker_(worker), service_(service), settings_(service.settings()) {}

int RequestProcessor::Serve(ProxyWorker& worker) {
  RequestProcessor processor(worker, GetProxyService());
  return processor.ServeRequest();
}

RequestHandler RequestProcessor::HandlerFor(ProxyService& service) {
  return [&service](ProxyWorker& worker) {
    RequestProcessor processor(worker, service);
    return processor.ServeRequest();
  };
}

void RequestProcessor::SendError(int code, const char* message) {
  if (answerStarted_) return;
  SendErrorResponse(worker_.clientSocket, worker_.ioBuffer.data(), ProxyWorker::kBufferSize, code,
                    message);
}

void RequestProcessor::SendError(int code, const std::string& message) {
  SendError(code, message.c_str());
}

bool RequestProcessor::AdmitClient() {
  std::string address;
  unsigned port = 0;
  worker_.clientAddress.clear();
  if (!worker_.clientSocket.GetPeerAddress(address, port)) {
    SendError(503, "Client address unknown.");
    service_.LogEvent("ProxyEvent,Request from unknown addr,,0");
    std::unique_lock<std::recursive_timed_mutex> lock(LogViewLock(), std::chrono::seconds(2));
    ShowLine("%s", kAdmissionSeparator);
    ShowLine("-- Request from unknown address\r\n");
    return false;
  }
  worker_.clientAddress = address;
  if (settings_.IsClientAllowed(worker_.clientAddress)) return true;

  SendError(503, "Client address is not allowed.");
  service_.LogEvent("ProxyEvent,Request from unregisterd addr," + worker_.clientAddress + "," +
                    std::to_string(port));
  // Keeps the separator and its line together when several workers log.
  std::unique_lock<std::recursive_timed_mutex> lock(LogViewLock(), std::chrono::seconds(2));
  ShowLine("%s", kAdmissionSeparator);
  ShowLine("-- Request from unregisterd address(%s:%u)\r\n", worker_.clientAddress.c_str(), port);
  return false;
}

int RequestProcessor::ServeRequest() {
  HttpRequest request;
  HttpResponse response;
  CacheEntry entry(settings_);
  CacheFile file;
  std::string extension;
  std::string target;

  if (!settings_.GetProxyActive()) return 0;
  if (!AdmitClient()) return 0;

  worker_.serverHost.clear();
  worker_.serverPort = 0;

  char* const buffer = worker_.ioBuffer.data();
  if (!request.ReadHeader(worker_.clientSocket, buffer, ProxyWorker::kBufferSize)) {
    SendError(500, "Cannot parse HTTP request header.");
    return 1;
  }
  DumpHeader(kRequestDumpTitle, buffer, request.headerLength());
  if (TunnelRequest::Applies(request)) return TunnelRequest(worker_, service_).Serve(request);

  const std::string requestUrl(request.url());
  const std::string cacheDir = settings_.GetCacheDir();
  entry.ResolveUrl(cacheDir, requestUrl, request.contentBase());
  entry.ResourceExtension(extension);

  // The deny list always sees the combined, decoded URL: an empty CacheDir
  // must not switch it off.
  std::string deniedUrl = entry.url;
  std::string deniedExtension = extension;
  if (cacheDir.empty()) {
    CacheEntry probe(settings_);
    probe.ResolveUrl(kProbeCacheDir, requestUrl, request.contentBase());
    probe.ResourceExtension(deniedExtension);
    deniedUrl = probe.url;
  }
  if (settings_.IsUrlDenied(deniedUrl, deniedExtension) ||
      settings_.IsUrlDenied(WithoutUserPart(deniedUrl), deniedExtension)) {
    SendError(503, "URL <STRONG>" + HtmlEscape(deniedUrl) +
                       "</STRONG> found in deny address list.<BR>Request rejected.");
    ShowLine("-- Request rejected (deny address) [%s]\r\n", deniedUrl.c_str());
    return 1;
  }

  if (DecideFromCache(request, entry, file, extension)) return 1;

  if (settings_.GetOfflineMode()) {
    SendError(503, "<STRONG>OFF-Line mode</STRONG> : Cannot connect to server <STRONG>" +
                       HtmlEscape(requestUrl) + "</STRONG>.");
    ShowLine("-- Can not connect to server (Offline mode)\r\n");
    return 1;
  }

  if (request.IsOnlyIfCached()) {
    SendError(404, "Cache is not available. (\"Cache-Control: only-if-cached\" specified)");
    ShowLine("-- Can not connect to server (Cache-Control: only-if-cached)\r\n");
    return 1;
  }

  UrlConversionOptions options;
  options.convertHost = settings_.GetConvertHost() != 0;
  options.convertUrl = settings_.GetConvertURL() != 0;
  options.useProxy = settings_.GetUseProxy() != 0;
  // A URL whose combined, decoded form could not be made (a %00 in it), or
  // names another host than the one we would connect to, was never really
  // matched against the deny list: it is not sent anywhere.
  if (deniedUrl.empty() || !DecodedHostMatches(requestUrl, deniedUrl) ||
      !ConvertRequestUrl(requestUrl, options, &NetSocket::ResolveToText, target,
                         worker_.serverHost, worker_.serverPort)) {
    SendError(500, "Cannot convert request header.");
    return 1;
  }

  if (options.convertHost) {
    const int host = request.FindField("host");
    if (host >= 0) request.SetFieldValue(host, BracketedHost(worker_.serverHost));
  }

  if (ForwardToServer(request, response, entry, file, target) == 0) return 0;
  return 1;
}
