// What the cache keeps beside a copy and checks before it answers with it:
// the request fields a Vary answer names, and the copy's validators.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <utime.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cache/CacheEntry.h"
#include "cache/StoreQueue.h"
#include "e2e/ProxyHarness.h"
#include "http/HttpDate.h"
#include "support/FakeClock.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

constexpr const char kLastModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";
// A stored copy with both validators and no Date: stale whenever its
// freshness is judged.
const std::string kValidated = std::string("ETag: \"v1\"\r\nLast-Modified: ") + kLastModified + "\r\n";

// Moves the copy's time (its age) `seconds` into the past.
void AgeCopy(const std::filesystem::path& header, long seconds) {
  const std::time_t then = std::time(nullptr) - seconds;
  const utimbuf times{then, then};
  ASSERT_EQ(0, ::utime(header.c_str(), &times));
}

// A gzip body for a browser that accepts it, a plain body for one that does
// not: each stored copy answers only its kind of request, and an answer for
// the other kind replaces it.
TEST(StoredCopyTruth, VaryPairSelectsTheCopyByTheRequestsValue) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) {
    const bool gzip = Contains(r.Field("Accept-Encoding"), "gzip");
    return OriginReply::Ok(gzip ? "GZIPPED" : "plain", true,
                           gzip ? "Vary: Accept-Encoding\r\nContent-Encoding: gzip\r\n"
                                : "Vary: Accept-Encoding\r\n");
  });
  const std::string url = origin.Url("/v.txt");
  const std::string gzip = "Accept-Encoding: gzip\r\n";

  EXPECT_EQ("GZIPPED", LoopbackClient::Exchange(proxy.port(), GetRequest(url, gzip)).body);
  EXPECT_EQ(1, origin.ConnectionCount());
  // The header file stays the server's header, byte for byte.
  EXPECT_EQ(0u, ReadFileText(proxy.HeaderFile(HostLevel(origin) + "/v.txt")).find("HTTP/1.1 200"));

  // Same value, blanks aside: from the copy.
  const auto again = LoopbackClient::Exchange(proxy.port(), GetRequest(url, "Accept-Encoding:  gzip \r\n"));
  EXPECT_EQ("GZIPPED", again.body);
  EXPECT_EQ(1, origin.ConnectionCount());

  // No Accept-Encoding: not the gzip copy; the plain answer replaces it.
  proxy.view().Clear();
  const auto plain = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("plain", plain.body);
  EXPECT_FALSE(plain.HasField("Content-Encoding"));
  EXPECT_EQ(2, origin.ConnectionCount());
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Cached response is for another request (Vary)\r\n"));
  EXPECT_EQ("plain", ReadFileText(proxy.DataFile(HostLevel(origin) + "/v.txt")));

  EXPECT_EQ("plain", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  EXPECT_EQ(2, origin.ConnectionCount());
  EXPECT_EQ("GZIPPED", LoopbackClient::Exchange(proxy.port(), GetRequest(url, gzip)).body);
  EXPECT_EQ(3, origin.ConnectionCount());
}

// An expired copy is asked about with its validators; a 304 refreshes the
// stored header (the copy's age starts again, the 304's fields replace the
// stored ones) and the browser gets the stored body without a second
// download. Another answer is relayed and replaces the copy.
TEST(StoredCopyTruth, ExpiredCopyIsRevalidatedWithA304) {
  ProxyHarness proxy;
  proxy.settings().SetConditional(1);
  proxy.settings().SetAlwaysSendCache(0);
  OriginServer origin([](const OriginRequest& r, int index) {
    if (index == 0)
      return OriginReply::Ok("stored body", true, kValidated + "Cache-Control: max-age=60\r\n");
    if (index == 1)
      return OriginReply::Make("304 Not Modified",
                               "ETag: \"v1\"\r\nDate: " + HttpDate(std::time(nullptr)) +
                                   "\r\nCache-Control: max-age=3600\r\n",
                               "");
    return OriginReply::Ok(r.HasField("If-None-Match") ? "new body" : "unasked", true,
                           "ETag: \"v2\"\r\n");
  });
  const std::string url = origin.Url("/r.txt");
  const std::string level = HostLevel(origin) + "/r.txt";
  ASSERT_EQ("stored body", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  AgeCopy(proxy.HeaderFile(level), 5000);

  proxy.view().Clear();
  const auto validated = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  ASSERT_EQ(2, origin.ConnectionCount());
  const OriginRequest asked = origin.Requests()[1];
  EXPECT_EQ("\"v1\"", asked.Field("If-None-Match"));
  EXPECT_EQ(kLastModified, asked.Field("If-Modified-Since"));
  EXPECT_EQ("200", validated.status);
  EXPECT_EQ("stored body", validated.body);
  // The age moved back from 5000 s to the moment of the 304.
  EXPECT_LT(std::atol(validated.Field("Age").c_str()), 100);
  EXPECT_EQ("max-age=3600", validated.Field("Cache-Control"));
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Stored copy is still valid (304), send cache\r\n"));
  EXPECT_EQ("GET," + url + ",304,R", proxy.LogFileTexts().back());
  const std::string header = ReadFileText(proxy.HeaderFile(level));
  EXPECT_TRUE(Contains(header, "Cache-Control: max-age=3600\r\n")) << header;
  EXPECT_TRUE(Contains(header, kLastModified)) << header;

  // Refreshed: fresh for an hour, so the cache answers alone.
  EXPECT_EQ("stored body", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  EXPECT_EQ(2, origin.ConnectionCount());

  // Two hours on the copy is stale again; this time the server has a new
  // version, which replaces the copy.
  FakeClock clock(std::time(nullptr) + 7200);
  EXPECT_EQ("new body", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  EXPECT_EQ(3, origin.ConnectionCount());
  EXPECT_EQ("new body", ReadFileText(proxy.DataFile(level)));
  EXPECT_TRUE(Contains(ReadFileText(proxy.HeaderFile(level)), "ETag: \"v2\""));
}

// With Conditional off nothing is added: the expired copy is fetched anew.
TEST(StoredCopyTruth, WithoutConditionalAnExpiredCopyIsFetchedWhole) {
  ProxyHarness proxy;
  proxy.settings().SetAlwaysSendCache(0);
  const std::string stored = "HTTP/1.1 200 OK\r\n" + kValidated + "Content-Length: 3\r\n\r\n";
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("new"); });
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/x.txt", stored, "old");
  EXPECT_EQ("new", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/x.txt"))).body);
  ASSERT_EQ(1, origin.ConnectionCount());
  EXPECT_FALSE(origin.Requests()[0].HasField("If-None-Match"));
  EXPECT_FALSE(origin.Requests()[0].HasField("If-Modified-Since"));
}

// A stored answer that said "no-cache" is sent only after the server
// confirmed it when Conditional is on, even with AlwaysSendCache on. With
// Conditional off nothing could ask the server: AlwaysSendCache sends the
// copy unjudged, as any other.
TEST(StoredCopyTruth, StoredNoCacheCopyNeedsTheServersWordOnlyWhenConditional) {
  for (const int conditional : {1, 0}) {
    SCOPED_TRACE(conditional);
    ProxyHarness proxy;
    proxy.settings().SetConditional(conditional);
    OriginServer origin([](const OriginRequest& r, int) {
      if (r.HasField("If-None-Match")) return OriginReply::Make("304 Not Modified", "ETag: \"v1\"\r\n", "");
      return OriginReply::Ok("fetched");
    });
    const std::string stored = "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\n" + kValidated +
                               "Content-Length: 6\r\n\r\n";
    StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/n.txt", stored, "stored");
    const auto got = LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/n.txt")));
    EXPECT_EQ("stored", got.body);
    if (conditional == 1) {
      ASSERT_EQ(1, origin.ConnectionCount());
      EXPECT_TRUE(origin.Requests()[0].HasField("If-None-Match"));
    } else {
      EXPECT_EQ(0, origin.ConnectionCount());
      EXPECT_TRUE(Contains(proxy.view().Text(), "-- Send cache ["));
    }
  }
}

// A browser's own conditional on a copy the cache would send is answered
// with a 304 from the stored validators; the server is not asked.
TEST(StoredCopyTruth, BrowsersConditionalIsAnsweredFromTheCopy) {
  const struct {
    const char* fields;
    const char* status;
  } kCases[] = {
      {"If-None-Match: W/\"v1\"\r\n", "304"},  // weak comparison
      {"If-None-Match: \"x\", \"v1\"\r\n", "304"},
      {"If-None-Match: \"other\"\r\n", "200"},
      {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "304"},
      {"If-Modified-Since: Mon, 07 Nov 1994 08:49:37 GMT\r\n", "304"},
      {"If-Modified-Since: Sat, 05 Nov 1994 08:49:37 GMT\r\n", "200"},
      // If-None-Match wins over a date that would match.
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: Mon, 07 Nov 1994 08:49:37 GMT\r\n", "200"},
  };
  ProxyHarness proxy;
  proxy.settings().SetConditional(1);
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("network"); });
  const std::string stored = "HTTP/1.1 200 OK\r\n" + kValidated +
                             "Cache-Control: max-age=60\r\nContent-Length: 6\r\n\r\n";
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/c.txt", stored, "stored");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fields);
    const auto got = LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/c.txt"), c.fields));
    EXPECT_EQ(c.status, got.status);
    if (got.status == "304") {
      EXPECT_EQ("", got.body);
      EXPECT_EQ("\"v1\"", got.Field("ETag"));
      EXPECT_TRUE(got.HasField("Age"));
      EXPECT_EQ("GET," + origin.Url("/c.txt") + ",304,R", proxy.LogFileTexts().back());
    } else {
      EXPECT_EQ("stored", got.body);
    }
  }
  EXPECT_EQ(0, origin.ConnectionCount());

  // Off: the conditional goes to the server as today.
  proxy.settings().SetConditional(0);
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/c.txt"), kCases[0].fields));
  EXPECT_EQ(0, origin.ConnectionCount());  // still from the copy, whole
}

// A browser's Range on a stored copy: the bytes asked for, exactly, from the
// data file; an unsatisfiable range gets 416; several ranges and an If-Range
// that does not match get the whole copy.
TEST(StoredCopyTruth, RangesAreAnsweredFromTheCopy) {
  const std::string body = PatternBody(100000);
  const struct {
    std::string fields;
    std::string status;
    std::string contentRange;
    std::string body;
  } kCases[] = {
      {"Range: bytes=1000-1999\r\n", "206", "bytes 1000-1999/100000", body.substr(1000, 1000)},
      {"Range: bytes=99990-\r\n", "206", "bytes 99990-99999/100000", body.substr(99990)},
      {"Range: bytes=-70000\r\n", "206", "bytes 30000-99999/100000", body.substr(30000)},
      {"Range: bytes=5-200000\r\n", "206", "bytes 5-99999/100000", body.substr(5)},
      {"Range: bytes=100000-\r\n", "416", "bytes */100000", ""},
      {"Range: bytes=0-1,5-6\r\n", "200", "", body},
      {"Range: bytes=0-9\r\nIf-Range: \"other\"\r\n", "200", "", body},
      {"Range: bytes=0-9\r\nIf-Range: \"v1\"\r\n", "206", "bytes 0-9/100000", body.substr(0, 10)},
  };
  ProxyHarness proxy;
  proxy.settings().SetConditional(1);
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("network"); });
  const std::string stored = "HTTP/1.1 200 OK\r\n" + kValidated + "Content-Length: 100000\r\n\r\n";
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/big.bin", stored, body);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fields);
    const auto got = LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/big.bin"), c.fields));
    EXPECT_EQ(c.status, got.status);
    EXPECT_EQ(c.contentRange, got.Field("Content-Range"));
    EXPECT_TRUE(got.body == c.body) << got.body.size() << " bytes";
    EXPECT_EQ(std::to_string(c.body.size()), got.Field("Content-Length"));
  }
  EXPECT_EQ(0, origin.ConnectionCount());

  // Off: a Range is the browser's wish to reload, as today.
  proxy.settings().SetConditional(0);
  proxy.view().Clear();
  EXPECT_EQ("network", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/big.bin"),
                                                                         kCases[0].fields)).body);
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Reload specified by HTTP request\r\n"));
}

// A cache write that failed in the first attempt keeps the copy unpublished
// even when the resume completes with every later write succeeding.
TEST(StoredCopyTruth, CacheWriteFailureBeforeAResumeIsNeverPublished) {
  const std::string body = PatternBody(300000);
  rlimit old{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
  auto* const oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ProxyHarness proxy;
  OriginServer origin([&](const OriginRequest& r, int index) {
    if (index == 0) {
      OriginReply first = OriginReply::Ok(body, true, "Accept-Ranges: bytes\r\nETag: \"v1\"\r\n");
      first.sendLimit = first.bytes.size() - body.size() + 200000;
      return first;
    }
    // The disk has room again for the rest.
    ::setrlimit(RLIMIT_FSIZE, &old);
    return RangeReplies::Single(body, r.RangeStart(), "ETag: \"v1\"\r\n");
  });
  // Writes past 50000 bytes of any file fail while the first attempt runs.
  rlimit small = old;
  small.rlim_cur = 50000;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  const auto got = LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/w.bin")));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(2, origin.ConnectionCount());
  EXPECT_TRUE(got.body == body) << got.body.size();
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/w.bin")));
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response Failed\r\n")) << proxy.view().Text();
}

// With conditional requests on, a copy's own freshness is honoured: an
// answer dated now with max-age=3600 answers the next requests itself, while
// the setting's rule alone (Conditional off) finds it stale every time.
TEST(StoredCopyTruth, ExplicitFreshnessAnswersFromTheCopyWhenConditional) {
  for (const int conditional : {1, 0}) {
    SCOPED_TRACE(conditional);
    ProxyHarness proxy;
    proxy.settings().SetConditional(conditional);
    proxy.settings().SetAlwaysSendCache(0);
    OriginServer origin([](const OriginRequest& r, int) {
      if (r.HasField("If-None-Match")) return OriginReply::Make("304 Not Modified", "", "");
      return OriginReply::Ok("fresh", true,
                             "Date: " + HttpDate(std::time(nullptr)) +
                                 "\r\nCache-Control: max-age=3600\r\nETag: \"v1\"\r\n");
    });
    const std::string url = origin.Url("/fresh.txt");
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ("fresh", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
    EXPECT_EQ(conditional == 1 ? 1 : 3, origin.ConnectionCount());
  }
}

// A host written with escapes that decode to itself is the same host.
TEST(StoredCopyTruth, HostWrittenWithEscapesIsServed) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("here"); });
  const std::string url = "http://127.0.0.%31:" + std::to_string(origin.port()) + "/e.txt";
  const auto got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("200", got.status);
  EXPECT_EQ("here", got.body);
  EXPECT_EQ(1, origin.ConnectionCount());
  EXPECT_TRUE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/e.txt")));
}

// Once the browser has the whole answer, the copy is in place: a request
// that follows at once never goes to the server again.
TEST(StoredCopyTruth, ImmediateReRequestIsServedFromTheCopy) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) { return OriginReply::Ok(r.target); });
  // What the browser sees, nothing more: no waiting for the worker's end.
  LoopbackClient::SetPeerClosedHook({});
  constexpr int kPairs = 300;
  int fromCopy = 0;
  for (int i = 0; i < kPairs; ++i) {
    const std::string url = origin.Url("/race/" + std::to_string(i) + ".txt");
    const auto first = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
    const auto second = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
    if (second.body == first.body && second.HasField("Age")) ++fromCopy;
  }
  EXPECT_EQ(kPairs, fromCopy);
  EXPECT_EQ(kPairs, origin.ConnectionCount());
}

// A copy waiting on the store thread is not put in place over a newer one
// of the same URL that a worker stored itself meanwhile. Here the store
// thread is held up; the first answer's copy waits for it, a request for the
// URL finds no copy before the look gives up waiting and is forwarded while
// another forward runs (so its worker stores the copy itself), and once the
// thread goes on the newer copy is the one that answers.
TEST(StoredCopyTruth, AWaitingStoreNeverReplacesANewerCopy) {
  ProxyHarness proxy;
  std::atomic<int> served{0};
  OriginServer origin([&](const OriginRequest& r, int) {
    if (r.target == "/slow.txt") {
      OriginReply reply = OriginReply::Ok("slow");
      reply.pauseAt = 10;
      return reply;
    }
    return OriginReply::Ok(r.target + " #" + std::to_string(++served));
  });
  LoopbackClient::SetPeerClosedHook({});  // the workers wait for the store thread
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  const auto openGate = [&] {
    {
      std::lock_guard<std::mutex> hold(gate);
      open = true;
    }
    opened.notify_all();
  };
  // A failed assertion below still lets the store thread go on, and the
  // blocker's `done` is over before what it uses goes.
  struct OpenAtEnd {
    const std::function<void()> open;
    ~OpenAtEnd() {
      open();
      GetStoreQueue().WaitIdle();
    }
  } openAtEnd{openGate};
  StoreQueue::Job blocker;
  blocker.header = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
  blocker.body = "b";
  blocker.entry = std::make_unique<CacheEntry>(proxy.settings());
  ASSERT_TRUE(blocker.entry->ResolveUrl(proxy.cacheDir().string(), "http://blocker.test/b", ""));
  blocker.done = [&](bool, CacheEntry&) {
    std::unique_lock<std::mutex> hold(gate);
    opened.wait(hold, [&] { return open; });
  };
  ASSERT_TRUE(GetStoreQueue().Offer(blocker));
  const std::string url = origin.Url("/same.txt");
  EXPECT_EQ("/same.txt #1", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  std::thread slow([&] { LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/slow.txt"))); });
  EXPECT_TRUE(origin.WaitPaused());
  EXPECT_EQ("/same.txt #2", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  origin.ReleasePause();
  slow.join();
  openGate();
  GetStoreQueue().WaitIdle();
  const auto last = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("/same.txt #2", last.body);
  EXPECT_TRUE(last.HasField("Age")) << "answered from the copy";
}

}  // namespace
}  // namespace korvane::ktest
