#pragma once
// One request to the proxy's own pages, as a page function sees it, with
// what the pages read: the settings, the counters and the cache care. The
// views point into the browser's request and the handler's members; they
// stay valid while the page function runs.

#include <cstdint>
#include <ctime>
#include <string_view>

#include "proxy/PageText.h"

namespace korvane {

class CacheCare;
class ProxySettings;
class ProxyStats;

struct SelfRequest {
  std::string_view method;  // "GET" (HEAD is answered as GET), "POST", ...
  std::string_view path;    // up to the '?': "/cache"
  std::string_view query;   // after the '?', form-encoded; empty: none
  std::string_view body;    // a POST's form body (at most kBodyLimit bytes)
  PageLanguage language = PageLanguage::kEnglish;  // from Accept-Language
  std::time_t now = 0;

  ProxySettings& settings;
  ProxyStats& stats;
  CacheCare& care;
  std::time_t startTime = 0;     // when the process started
  std::string_view token;        // this run's token for POST forms
  std::uint16_t listeningPort = 0;  // 0: not known (ListenPort is shown)
};

}  // namespace korvane
