#pragma once
// The table of the proxy's own pages: which function answers which method
// and path. A page in a file of its own (a function of the SelfPage shape)
// takes one line in the table in SelfRoute.cpp.

#include <span>
#include <string_view>

#include "proxy/SelfAnswer.h"
#include "proxy/SelfRequest.h"

namespace korvane {

using SelfPage = SelfAnswer (*)(const SelfRequest& request);

struct SelfRoute {
  std::string_view method;  // "GET" (HEAD is answered by the same page) or "POST"
  std::string_view path;    // the whole path, without the query
  bool needsToken;          // 403 unless the form's "token" is this run's (every POST that changes something)
  SelfPage answer;
};

std::span<const SelfRoute> SelfRoutes();
// The route for `method` and `path`; nullptr when there is none (404).
const SelfRoute* FindSelfRoute(std::string_view method, std::string_view path);

}  // namespace korvane
