#include "proxy/SelfRoute.h"

#include "proxy/AuthorityPage.h"
#include "proxy/QueuePage.h"
#include "proxy/SearchPage.h"
#include "proxy/StatusAnswers.h"

namespace korvane {

namespace {

constexpr SelfRoute kRoutes[] = {
    {"GET", "/", false, &AnswerStatusPage},
    {"GET", "/metrics", false, &AnswerMetrics},
    {"GET", "/ca.pem", false, &AnswerAuthorityCertificate},
    {"GET", "/cache", false, &AnswerCachePage},
    {"GET", "/cache/view", false, &AnswerStoredCopy},
    {"POST", "/cache/remove", true, &AnswerRemoveCopy},
    {"POST", "/cache/remove-prefix", true, &AnswerRemovePrefix},
    {"POST", "/offline", true, &AnswerOfflineSwitch},
    {"GET", "/search", false, &AnswerSearchPage},
    {"GET", "/queue", false, &AnswerQueuePage},
    {"POST", "/queue/remove", true, &AnswerQueueRemove},
    {"POST", "/queue/add", true, &AnswerQueueAdd},
    {"POST", "/queue/fetch", true, &AnswerQueueFetch},
};

}  // namespace

std::span<const SelfRoute> SelfRoutes() { return kRoutes; }

const SelfRoute* FindSelfRoute(std::string_view method, std::string_view path) {
  const std::string_view asked = method == "HEAD" ? std::string_view("GET") : method;
  for (const SelfRoute& route : kRoutes) {
    if (route.method == asked && route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace korvane
