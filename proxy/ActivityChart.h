#pragma once
// The status page's chart of requests and hits per minute over the last
// hour: inline SVG (no script, no request of its own), one bar per minute
// with the hits drawn over the requests, each with a title the browser shows
// on hover.

#include <string>
#include <vector>

#include "proxy/MinuteHistory.h"
#include "proxy/PageText.h"

namespace korvane {

// `minutes` the oldest first (ProxyStats::LastHour); times in the bar titles
// are local.
std::string RenderActivityChart(const std::vector<MinuteHistory::Minute>& minutes,
                                PageLanguage language);

}  // namespace korvane
