#pragma once
// The pages of the status and cache part of the proxy's own pages (see
// SelfRoute.cpp for their paths):
//   GET  /                     the status page
//   GET  /metrics              the counters in the Prometheus text format
//   GET  /cache?prefix=URL     the stored copies whose URL starts with URL
//                              (at most kListingLimit)
//   GET  /cache/view?url=URL   the stored copy of URL, as it was stored
//   POST /cache/remove         url=URL: removes that copy
//   POST /cache/remove-prefix  prefix=URL: removes every copy under URL
//   POST /offline              offline=1|0: switches offline mode
// The POSTs carry this run's token (the route checks it) and answer 303 to
// the page they came from.

#include <cstddef>
#include <string>
#include <string_view>

#include "proxy/SelfAnswer.h"
#include "proxy/SelfRequest.h"

namespace korvane {

inline constexpr std::size_t kListingLimit = 1000;

SelfAnswer AnswerStatusPage(const SelfRequest& request);
SelfAnswer AnswerMetrics(const SelfRequest& request);
SelfAnswer AnswerCachePage(const SelfRequest& request);
SelfAnswer AnswerStoredCopy(const SelfRequest& request);
SelfAnswer AnswerRemoveCopy(const SelfRequest& request);
SelfAnswer AnswerRemovePrefix(const SelfRequest& request);
SelfAnswer AnswerOfflineSwitch(const SelfRequest& request);

// "a=1&b=x%20y" -> the decoded value of `name` ('+' is a blank), or empty.
std::string FormValue(std::string_view form, std::string_view name);

}  // namespace korvane
