#pragma once
// What the steps of one request hand on to each other. Made empty on the
// worker's stack for each request and destroyed at its end.

#include <cstdint>
#include <string>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/UrlComponents.h"
#include "proxy/RequestRecorder.h"
#include "proxy/StoredValidation.h"

namespace korvane {

class ProxySettings;

struct RequestState {
  explicit RequestState(ProxySettings& settings) : entry(settings) {}

  HttpRequest request;    // the browser's request, parsed
  HttpResponse response;  // the server's answer (filled while forwarding)
  CacheEntry entry;       // where the URL's stored copy lives
  CacheFile file;         // the stored copy's file, read or written
  std::string requestUrl; // the request URL as the browser sent it
  std::string cacheDir;   // CacheDir, read once for the request
  std::string extension;  // the resource's extension, for the cache lists
  std::string deniedUrl;  // the combined, decoded URL the deny list judged
  UrlConversionOptions options;  // how the URL is converted for the server
  std::string target;     // the request target sent to the server
  StoredValidation validation;  // a stored copy left to the server's word
  RequestRecorder recorder;  // the request's record, finished once at its way out
  bool taken = false;        // the proxy was on: the request leaves a record
  bool countInStats = true;  // false for the proxy's own pages (the metrics do not count themselves)
  bool bodyForwarded = false;  // the request went to the server, its body with it
};

}  // namespace korvane
