#pragma once
// What one of the proxy's own pages answers (SelfRequestHandler sends it).

#include <string>

namespace korvane {

struct SelfAnswer {
  // 200, 303 (to `location`), 403 (a POST without this run's token) or 404
  // (no such page; both are the proxy's error page).
  int status = 200;
  std::string contentType;
  std::string body;
  std::string location;         // of a 303: a path of the proxy's own pages
  std::string contentLanguage;  // "ja" or "en" for a page in a language; empty otherwise
  // A stored copy to send instead of `body` (its URL): the copy's own
  // Content-Type, in a sandbox (no script runs, no cookie of ours is seen).
  std::string storedCopyUrl;
};

}  // namespace korvane
