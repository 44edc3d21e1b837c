#pragma once
// "View" on the cache page: the stored copy of a URL sent as it was stored
// (its body with its Content-Type and Content-Encoding), in a sandbox: the
// page comes from the proxy's own address, so it gets
// "Content-Security-Policy: sandbox" (no script runs, and it is of no origin
// that could read the proxy's other pages or post their forms) and
// "X-Content-Type-Options: nosniff".
//
// Threads: any; one call serves one worker's browser.

#include <ctime>
#include <string>

namespace korvane {

class ProxySettings;
class ProxyWorker;

class StoredCopyView {
 public:
  // Sends the main cache directory's copy of `url` (the body too, unless
  // `headOnly`), or the proxy's 404 page when there is none. 1 when the
  // answer went out, 0 when the browser side failed. `status` and `bytes`
  // receive what was sent.
  static int Send(ProxyWorker& worker, const ProxySettings& settings, const std::string& url,
                  bool headOnly, std::time_t now, int& status, long long& bytes);
};

}  // namespace korvane
