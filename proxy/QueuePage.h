#pragma once
// The proxy's page of the fetch queue (cache/FetchQueue.h), while FetchQueue
// is on (404 otherwise):
//   GET /queue          each URL with a remove button, "fetch now", and a
//                       form to add a URL for reading later
//   POST /queue/remove  url=...  takes the URL out of the queue
//   POST /queue/add     url=...  puts an http URL in (fetched at once when
//                       online)
//   POST /queue/fetch   goes through the queue now (when online)
// Every POST needs this run's token (the route table checks it) and answers
// with a redirect to /queue.

#include <string>

#include "proxy/PageText.h"
#include "proxy/SelfAnswer.h"
#include "proxy/SelfRequest.h"

namespace korvane {

SelfAnswer AnswerQueuePage(const SelfRequest& request);
SelfAnswer AnswerQueueRemove(const SelfRequest& request);
SelfAnswer AnswerQueueAdd(const SelfRequest& request);
SelfAnswer AnswerQueueFetch(const SelfRequest& request);

}  // namespace korvane
