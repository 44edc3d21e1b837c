// Browser connections that carry more than one request, and server
// connections kept for the next request, with KeepAlive on; and what stays
// as it was with it off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The real service with KeepAlive on (read at the moment of use, like every
// setting the pipeline reads).
class KeptProxy : public ProxyHarness {
 public:
  // Only the base constructor takes the worker count; the two KeepAlive values can be set after
  // it. The default of 15 idle seconds lets a parked connection outlast the pauses inside a test,
  // and the idle test alone passes a shorter limit.
  explicit KeptProxy(int workers = 4, int idleSeconds = 15) : ProxyHarness(Workers(workers)) {
    settings().SetKeepAlive(1);
    settings().SetKeepAliveIdle(idleSeconds);
  }

 private:
  // Static because it is called in the initializer list, before the base and this object exist.
  static Options Workers(int workers) {
    Options options;
    options.workers = workers;
    return options;
  }
};

// Answers that each announce their length and leave the connection open;
// the body is the request's target.
OriginReply KeptReply(const OriginRequest& request, std::string_view fields = "") {
  // The length (`true`) is what makes an open connection usable: without it the end of the body
  // could only be shown by closing. no-store keeps the cache out of the way, so a request's
  // arrival at the origin can be counted. `fields` must be whole lines, each with its own CRLF.
  OriginReply reply = OriginReply::Ok(request.target, true,
                                      std::string("Cache-Control: no-store\r\n") +
                                          std::string(fields));
  reply.keepOpen = true;
  return reply;
}

// Reads the answers of one browser connection one by one: each ends after
// its Content-Length, or at the close when it has none.
class AnswerReader {
 public:
  // Use one reader for a client for as long as answers are expected: bytes read past one answer
  // stay in this object, and a second reader would not see them.
  explicit AnswerReader(LoopbackClient& client) : client_(client) {}

  // `head`: the answer to a HEAD request, which has no body whatever its
  // Content-Length says (nor has a 304).
  ReceivedResponse Next(bool head = false) {
    size_t headEnd;
    while ((headEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!More()) return ReceivedResponse::From(Take(buffered_.size()));
    }
    const ReceivedResponse answer = ReceivedResponse::From(buffered_.substr(0, headEnd + 4));
    if (head || answer.status == "304") return ReceivedResponse::From(Take(headEnd + 4));
    if (!answer.HasField("Content-Length")) {
      while (More()) {
      }
      return ReceivedResponse::From(Take(buffered_.size()));
    }
    const size_t total = headEnd + 4 + std::stoul(answer.Field("Content-Length"));
    while (buffered_.size() < total && More()) {
    }
    return ReceivedResponse::From(Take(std::min(total, buffered_.size())));
  }
  // Whether the proxy closed (or reset) the connection within `limit` with
  // nothing more sent; a connection still open and silent then is not closed.
  bool ClosedWithin(milliseconds limit) {
    std::string rest;
    const LoopbackClient::End end = client_.ReadToEnd(rest, limit);
    buffered_ += rest;
    return rest.empty() && end != LoopbackClient::End::kTimedOut;
  }

 private:
  bool More() {
    const std::string got = client_.ReadAtLeast(1, seconds(20));
    buffered_ += got;
    return !got.empty();
  }
  std::string Take(size_t n) {
    std::string out = buffered_.substr(0, n);
    buffered_.erase(0, n);
    return out;
  }
  LoopbackClient& client_;
  std::string buffered_;
};

// Names the whole URL in the request line, the form a proxy is asked in. `fields` are complete
// lines ending in CRLF; the last "\r\n" is the blank line that closes the header, so a body can
// simply be appended. The version is a parameter because HTTP/1.1 keeps connections by default and
// HTTP/1.0 has to ask.
std::string Request(const OriginServer& origin, std::string_view path, std::string_view version,
                    std::string_view fields = "") {
  return "GET " + origin.Url(path) + " " + std::string(version) + "\r\nHost: 127.0.0.1\r\n" +
         std::string(fields) + "\r\n";
}

TEST(KeepAlive, SeveralRequestsTravelOnOneBrowserAndOneServerConnection) {
  const struct {
    const char* version;
    const char* fields;
  } kCases[] = {
      {"HTTP/1.1", ""},
      {"HTTP/1.0", "Connection: keep-alive\r\n"},
      {"HTTP/1.0", "Proxy-Connection: keep-alive\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.fields);
    // A fresh proxy and origin for each case, so the counts of lines, requests and connections
    // below start at zero.
    KeptProxy proxy;
    OriginServer origin([](const OriginRequest& r, int) { return KeptReply(r); });
    LoopbackClient browser(proxy.port());
    AnswerReader answers(browser);
    for (const char* path : {"/one", "/two", "/three"}) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(browser.Send(Request(origin, path, c.version, c.fields)));
      const ReceivedResponse got = answers.Next();
      EXPECT_EQ("200", got.status);
      EXPECT_EQ(path, got.body);
      EXPECT_EQ("keep-alive", got.Field("Connection"));
    }
    // Each request has its own block in the view and its own log file line.
    EXPECT_TRUE(proxy.view().WaitForCount("-- Forward response OK", 3));
    EXPECT_TRUE(proxy.view().WaitForCount("-- Original request header", 3));
    int transfers = 0;
    // Adds one at most for each text: "/t" covers both /two and /three, and the second search
    // covers /one, which makes three in all.
    for (const std::string& line : proxy.LogFileTexts())
      transfers += line.find("/t") != std::string::npos || line.find("/one") != std::string::npos;
    EXPECT_EQ(3, transfers);
    // The server connection was kept for the second and third request.
    EXPECT_EQ(1, origin.ConnectionCount());
    ASSERT_EQ(3u, origin.Requests().size());
    // onConnection counts from 0 on each server connection, so the third request on the same one
    // has the value 2.
    EXPECT_EQ(2, origin.Requests()[2].onConnection);
  }
}

TEST(KeepAlive, StoredCopiesAnswerOnTheKeptConnection) {
  KeptProxy proxy;
  // Unlike KeptReply, this answer carries no no-store, so the first /doc.txt is stored and the
  // next two requests can be served from the copy.
  OriginServer origin([](const OriginRequest& r, int) {
    OriginReply reply = OriginReply::Ok(r.target, true, "Content-Type: text/plain\r\n");
    reply.keepOpen = true;
    return reply;
  });
  LoopbackClient browser(proxy.port());
  AnswerReader answers(browser);
  const struct {
    const char* method;
    const char* path;
    bool fromCache;
  } kSteps[] = {
      {"GET", "/doc.txt", false},
      {"GET", "/doc.txt", true},
      {"GET", "/doc.txt", true},
      {"GET", "/other.txt", false},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(step.method) + " " + step.path);
    ASSERT_TRUE(browser.Send(std::string(step.method) + " " + origin.Url(step.path) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const bool head = std::string(step.method) == "HEAD";
    const ReceivedResponse got = answers.Next(head);
    EXPECT_EQ("200", got.status);
    EXPECT_EQ(head ? "" : step.path, got.body);
    EXPECT_EQ("keep-alive", got.Field("Connection"));
    // The origin sends no Age, so the field's presence tells a stored copy from a forwarded
    // answer, whose body would be the same.
    EXPECT_EQ(step.fromCache, got.HasField("Age"));
  }
  // Steps two and three are the hits; the first and the last are misses and account for the two
  // requests at the origin.
  EXPECT_TRUE(proxy.view().WaitForCount("-- Send cache [", 2));
  // The stored copies left the server connection idle; it took the next miss.
  EXPECT_EQ(2u, origin.Requests().size());
  EXPECT_EQ(1, origin.ConnectionCount());
}

// A small copy is published behind the answer, but a request for its URL
// that follows at once, on the same kept connection or on another one, is
// answered from it and never goes to the server a second time.
TEST(KeepAlive, ACopyJustRelayedAnswersAtOnceOnEveryKeptConnection) {
  KeptProxy proxy;
  OriginServer origin([](const OriginRequest& r, int) {
    OriginReply reply = OriginReply::Ok(r.target, true, "Content-Type: text/plain\r\n");
    reply.keepOpen = true;
    return reply;
  });
  LoopbackClient first(proxy.port());
  LoopbackClient other(proxy.port());
  AnswerReader firstAnswers(first);
  AnswerReader otherAnswers(other);
  constexpr int kUrls = 150;
  int fromCopy = 0;
  for (int i = 0; i < kUrls; ++i) {
    const std::string path = "/soon/" + std::to_string(i) + ".txt";
    const std::string request = GetRequest(origin.Url(path));
    ASSERT_TRUE(first.Send(request));
    ASSERT_EQ(path, firstAnswers.Next().body);
    // The other browser asks the moment the first one has its answer, and
    // then the first one again.
    for (auto* asker : {&other, &first}) {
      ASSERT_TRUE(asker->Send(request));
      const ReceivedResponse again = (asker == &other ? otherAnswers : firstAnswers).Next();
      fromCopy += again.body == path && again.HasField("Age");
    }
  }
  EXPECT_EQ(2 * kUrls, fromCopy);
  EXPECT_EQ(static_cast<std::size_t>(kUrls), origin.Requests().size());
  EXPECT_TRUE(proxy.view().WaitForCount("-- Forward response OK, and Store to [", kUrls));
}

// The answers made from a stored copy's header (a 304 to the browser's own
// conditional, a part of the copy) keep the connection open as well.
TEST(KeepAlive, AnswersBuiltFromAStoredCopyKeepTheConnection) {
  KeptProxy proxy;
  proxy.settings().SetConditional(1);
  // A body that no step expects: a request that got through to the server would show at once.
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("network"); });
  // The stored header says "Connection: close" on purpose. It described the connection the copy
  // once came over, and it must neither reach the browser nor end the present connection.
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/c.txt",
            "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nCache-Control: max-age=60\r\n"
            "Connection: close\r\nContent-Length: 6\r\n\r\n",
            "stored");
  LoopbackClient browser(proxy.port());
  AnswerReader answers(browser);
  // A plain 200 follows each special answer to prove the stream is still in step: body bytes
  // behind the 304, or a wrong length on the 206, would spoil the next answer. Bytes 1-3 of
  // "stored", counted from 0, are "tor".
  const struct {
    const char* fields;
    const char* status;
    const char* body;
  } kSteps[] = {
      {"", "200", "stored"},
      {"If-None-Match: \"v1\"\r\n", "304", ""},
      {"", "200", "stored"},
      {"Range: bytes=1-3\r\n", "206", "tor"},
      {"", "200", "stored"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.status);
    ASSERT_TRUE(browser.Send(GetRequest(origin.Url("/c.txt"), step.fields)));
    const ReceivedResponse got = answers.Next();
    EXPECT_EQ(step.status, got.status);
    EXPECT_EQ(step.body, got.body);
    EXPECT_EQ("keep-alive", got.Field("Connection"));
  }
  EXPECT_EQ(0, origin.ConnectionCount());
}

// A body the browser declared on a request the copy answered is read and
// dropped: it never becomes the next request on the connection, whatever it
// holds (here a whole request of its own).
TEST(KeepAlive, UnreadBodyOfARequestAnsweredFromTheCopyIsDropped) {
  const std::string smuggled = "GET /smuggled.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const struct {
    const char* name;
    std::string fields;
    std::string body;
    const char* status;
  } kCases[] = {
      {"a stored copy", "Content-Length: 13\r\n", "{\"query\":42}\n", "200"},
      {"a 304 from the copy", "If-None-Match: \"v1\"\r\nContent-Length: 13\r\n", "{\"query\":42}\n",
       "304"},
      {"a range of the copy", "Range: bytes=1-3\r\nContent-Length: 13\r\n", "{\"query\":42}\n", "206"},
      {"a request as the body", "Content-Length: " + std::to_string(smuggled.size()) + "\r\n",
       smuggled, "200"},
      {"a chunked body", "Transfer-Encoding: chunked\r\n",
       "000c\r\n{\"query\":42}\r\n0\r\n\r\n", "200"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeptProxy proxy;
    proxy.settings().SetConditional(1);
    OriginServer origin([](const OriginRequest& r, int) { return KeptReply(r); });
    StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/search.json",
              "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nCache-Control: max-age=60\r\n"
              "Content-Length: 6\r\n\r\n",
              "stored");
    LoopbackClient browser(proxy.port());
    AnswerReader answers(browser);
    ASSERT_TRUE(browser.Send(GetRequest(origin.Url("/search.json"), c.fields) + c.body +
                             GetRequest(origin.Url("/other.json"))));
    EXPECT_EQ(c.status, answers.Next().status);
    const ReceivedResponse second = answers.Next();
    EXPECT_EQ("200", second.status);
    EXPECT_EQ("/other.json", second.body);
    // The second answer came from the server: what it saw is recorded.
    ASSERT_EQ(1u, origin.Requests().size());
    EXPECT_EQ("GET /other.json HTTP/1.1", origin.Requests()[0].head.substr(0, 24));
  }
}

// A body longer than the proxy reads to drop ends the connection after the
// answer instead.
TEST(KeepAlive, LongUnreadBodyEndsTheConnection) {
  KeptProxy proxy;
  OriginServer origin([](const OriginRequest& r, int) { return KeptReply(r); });
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/big.json",
            "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", "stored");
  LoopbackClient browser(proxy.port());
  AnswerReader answers(browser);
  const std::string body(1 << 20, 'x');
  ASSERT_TRUE(browser.Send(GetRequest(origin.Url("/big.json"),
                                      "Content-Length: " + std::to_string(body.size()) + "\r\n")));
  EXPECT_EQ("stored", answers.Next().body);
  // The proxy closes at once; a kept connection would stay silent until the
  // read gives up.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ("", browser.ReadAll(seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(10));
  EXPECT_EQ(0, origin.ConnectionCount());
}

TEST(KeepAlive, ConnectionEndsWhereTheBrowserOrTheAnswerSaysSo) {
  const struct {
    const char* name;
    const char* version;
    const char* fields;
    bool withLength;
  } kCases[] = {
      {"1.1 asking to close", "HTTP/1.1", "Connection: close\r\n", true},
      {"1.0 without keep-alive", "HTTP/1.0", "", true},
      {"answer ended by the server's close", "HTTP/1.1", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeptProxy proxy;
    // keepOpen is not set, so this server closes after its answer. With `withLength` false that
    // close is the sole mark of the body's end, and the proxy can pass the end on only by closing
    // as well.
    OriginServer origin([&](const OriginRequest&, int) {
      return OriginReply::Ok("body", c.withLength, "Cache-Control: no-store\r\n");
    });
    LoopbackClient browser(proxy.port());
    ASSERT_TRUE(browser.Send(Request(origin, "/x", c.version, c.fields)));
    // Reads to the close rather than by length, so anything sent behind the body would appear in
    // it and fail the comparison.
    const ReceivedResponse got = ReceivedResponse::From(browser.ReadAll(seconds(20)));
    EXPECT_EQ("200", got.status);
    EXPECT_EQ("body", got.body);
    EXPECT_EQ("close", got.Field("Connection"));
  }
}

// A refused tunnel's page says "Connection: close", and the connection ends
// after it as it says, even though the browser asked to keep it.
TEST(KeepAlive, ARefusedTunnelEndsTheConnectionAfterItsPage) {
  KeptProxy proxy;
  LoopbackClient browser(proxy.port());
  // Port 1 is in no TunnelPorts list: refused before any connection is made.
  ASSERT_TRUE(browser.Send("CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"));
  AnswerReader answers(browser);
  const ReceivedResponse page = answers.Next();
  EXPECT_EQ("403", page.status);
  EXPECT_EQ("close", page.Field("Connection"));
  EXPECT_TRUE(answers.ClosedWithin(seconds(10)));
}

TEST(KeepAlive, PipelinedRequestsAreAnsweredInTheirOrder) {
  KeptProxy proxy;
  OriginServer origin([](const OriginRequest& r, int) { return KeptReply(r); });
  LoopbackClient browser(proxy.port());
  // Three requests in one segment, the second with a chunked body: nothing
  // read past one request may be lost.
  const std::string post = "POST " + origin.Url("/b") +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n0\r\n\r\n";
  ASSERT_TRUE(browser.Send(Request(origin, "/a", "HTTP/1.1") + post +
                           Request(origin, "/c", "HTTP/1.1")));
  AnswerReader answers(browser);
  for (const char* path : {"/a", "/b", "/c"}) {
    SCOPED_TRACE(path);
    const ReceivedResponse got = answers.Next();
    EXPECT_EQ("200", got.status);
    EXPECT_EQ(path, got.body);
  }
  // The count guards the index below, and the body check shows the chunks were passed on with
  // their framing. Stopping short of the final "\r\n" would leave it in front of the request for
  // /c.
  ASSERT_EQ(3u, origin.Requests().size());
  EXPECT_EQ("3\r\nabc\r\n0\r\n\r\n", origin.Requests()[1].body);
}

TEST(KeepAlive, HopByHopFieldsStayOnTheirOwnConnection) {
  KeptProxy proxy;
  OriginServer origin([](const OriginRequest& r, int) {
    // Naming X-Secret in Connection makes it a field for this one hop. X-Kept is not named and
    // therefore has to arrive.
    return KeptReply(r, "Connection: X-Secret\r\nX-Secret: 1\r\nKeep-Alive: timeout=5\r\n"
                        "X-Kept: yes\r\n");
  });
  LoopbackClient browser(proxy.port());
  ASSERT_TRUE(browser.Send(Request(origin, "/h", "HTTP/1.1",
                                   "Connection: X-Private, keep-alive\r\nX-Private: 1\r\n"
                                   "Keep-Alive: 300\r\nProxy-Connection: keep-alive\r\n"
                                   "TE: trailers\r\nTrailer: X-T\r\nUpgrade: other/1\r\n"
                                   "Referer: http://example.invalid/\r\n")));
  AnswerReader answers(browser);
  const ReceivedResponse got = answers.Next();
  EXPECT_EQ("200", got.status);
  EXPECT_EQ("yes", got.Field("X-Kept"));
  EXPECT_FALSE(got.HasField("X-Secret"));
  EXPECT_FALSE(got.HasField("Keep-Alive"));
  // This is the proxy's own statement about the browser's connection; the server's Connection
  // field, which listed X-Secret, has been replaced.
  EXPECT_EQ("keep-alive", got.Field("Connection"));
  // `sent` refers into this local vector, which therefore has to live until the last check.
  const std::vector<OriginRequest> requests = origin.Requests();
  ASSERT_EQ(1u, requests.size());
  const OriginRequest& sent = requests[0];
  for (const char* name :
       {"Connection", "X-Private", "Keep-Alive", "Proxy-Connection", "TE", "Trailer", "Upgrade"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(sent.HasField(name));
  }
  // Sent last, behind all the dropped fields, so it also shows that removing them does not take
  // away what follows.
  EXPECT_EQ("http://example.invalid/", sent.Field("Referer"));
}

TEST(KeepAlive, HopByHopFieldsPassWithKeepAliveOff) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("ok", true, "Keep-Alive: timeout=5\r\nConnection: keep-alive\r\n");
  });
  const ReceivedResponse got = LoopbackClient::Exchange(
      proxy.port(), Request(origin, "/h", "HTTP/1.1", "Connection: X-Private\r\nX-Private: 1\r\n"
                                                      "TE: trailers\r\nUpgrade: other/1\r\n"));
  // With KeepAlive off Connection is still rewritten for the browser, although the server said
  // keep-alive, while the Keep-Alive field beside it goes through untouched.
  EXPECT_EQ("close", got.Field("Connection"));
  EXPECT_EQ("timeout=5", got.Field("Keep-Alive"));
  ASSERT_EQ(1u, origin.Requests().size());
  for (const char* name : {"Connection", "X-Private", "TE", "Upgrade"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(origin.Requests()[0].HasField(name));
  }
}

TEST(KeepAlive, ParkedConnectionHoldsNoWorker) {
  KeptProxy proxy(8);
  OriginServer origin([](const OriginRequest& r, int) {
    OriginReply reply = KeptReply(r);
    // Holding back just the last byte leaves the answer unfinished, so the worker relaying it
    // cannot move on until ReleasePause().
    if (r.target == "/slow") reply.pauseAt = reply.bytes.size() - 1;
    return reply;
  });
  LoopbackClient idle(proxy.port());
  AnswerReader idleAnswers(idle);
  ASSERT_TRUE(idle.Send(Request(origin, "/first", "HTTP/1.1")));
  EXPECT_EQ("/first", idleAnswers.Next().body);

  // All eight workers serve others at once while the first connection waits.
  std::vector<std::unique_ptr<LoopbackClient>> busy;
  for (int i = 0; i < 8; ++i) {
    busy.push_back(std::make_unique<LoopbackClient>(proxy.port()));
    ASSERT_TRUE(busy.back()->Send(Request(origin, "/slow", "HTTP/1.1", "Connection: close\r\n")));
  }
  // Only when all eight answers have reached their pause is it certain that eight workers are
  // engaged; counting earlier could find some still idle.
  ASSERT_TRUE(origin.WaitPausedCount(8));
  int serving = 0;
  for (int i = 0; i < proxy.service().pool().workerCount(); ++i)
    serving += proxy.service().pool().worker(i).IsIdle() ? 0 : 1;
  EXPECT_EQ(8, serving);

  // The parked connection's next request waits for a free worker.
  ASSERT_TRUE(idle.Send(Request(origin, "/next", "HTTP/1.1")));
  // Must come after the parked connection's request was sent: until this release all workers are
  // taken, so that request really has to wait.
  origin.ReleasePause();
  const ReceivedResponse next = idleAnswers.Next();
  EXPECT_EQ("200", next.status);
  EXPECT_EQ("/next", next.body);
  for (auto& client : busy) EXPECT_EQ("200", ReceivedResponse::From(client->ReadAll()).status);
}

TEST(KeepAlive, IdleConnectionIsClosedAfterKeepAliveIdle) {
  KeptProxy proxy(4, 1);
  OriginServer origin([](const OriginRequest& r, int) { return KeptReply(r); });
  LoopbackClient browser(proxy.port());
  AnswerReader answers(browser);
  ASSERT_TRUE(browser.Send(Request(origin, "/a", "HTTP/1.1")));
  EXPECT_EQ("/a", answers.Next().body);
  // Started once the answer has been read, by which time the proxy's idle clock may already be
  // running. Hence 900 ms as the lower bound for a limit of one second.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(answers.ClosedWithin(seconds(20)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(900));
  // Stays below the 20 seconds given to ClosedWithin, so a wait that merely ran out fails here.
  EXPECT_LT(waited, seconds(10));
}

TEST(KeepAlive, StopClosesParkedConnections) {
  auto proxy = std::make_unique<KeptProxy>();
  OriginServer origin([](const OriginRequest& r, int) { return KeptReply(r); });
  LoopbackClient browser(proxy->port());
  AnswerReader answers(browser);
  ASSERT_TRUE(browser.Send(Request(origin, "/a", "HTTP/1.1")));
  EXPECT_EQ("/a", answers.Next().body);
  // Parked for KeepAliveIdle (15 s): open and silent until the stop ends it.
  EXPECT_FALSE(answers.ClosedWithin(milliseconds(300)));
  proxy->service().Stop();
  EXPECT_TRUE(answers.ClosedWithin(seconds(10)));
}

TEST(KeepAlive, RequestOnAClosedServerConnectionIsSentAgainOnlyForGet) {
  const struct {
    const char* method;
    // A repeated GET or HEAD changes nothing at the server, but a POST may have been carried out
    // before the connection broke, so the browser is told of the failure instead.
    bool sentAgain;
  } kCases[] = {{"GET", true}, {"HEAD", true}, {"POST", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    KeptProxy proxy;
    // The server takes the second request on its kept connection and
    // closes without a word.
    OriginServer origin([](const OriginRequest& r, int) {
      OriginReply reply = KeptReply(r);
      // Hits the second request on a connection, index 1. A repeat on a new connection has index 0
      // again and is answered normally.
      if (r.onConnection == 1) reply.sendLimit = 0;
      return reply;
    });
    LoopbackClient browser(proxy.port());
    AnswerReader answers(browser);
    ASSERT_TRUE(browser.Send(Request(origin, "/a", "HTTP/1.1")));
    EXPECT_EQ("/a", answers.Next().body);
    const std::string second = std::string(c.method) + " " + origin.Url("/b") +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                               (std::string(c.method) == "POST" ? "Content-Length: 2\r\n\r\nhi"
                                                                : "\r\n");
    ASSERT_TRUE(browser.Send(second));
    const ReceivedResponse got = answers.Next(std::string(c.method) == "HEAD");
    if (c.sentAgain) {
      EXPECT_EQ("200", got.status);
      // The three are /a, the lost /b and the repeated /b; the last one has to come first on a
      // second connection.
      ASSERT_EQ(3u, origin.Requests().size());
      EXPECT_EQ(0, origin.Requests()[2].onConnection);
      EXPECT_EQ(2, origin.ConnectionCount());
      EXPECT_TRUE(proxy.view().WaitFor("sending the request again"));
    } else {
      EXPECT_EQ("502", got.status);
      EXPECT_EQ(2u, origin.Requests().size());
      EXPECT_EQ(1, origin.ConnectionCount());
    }
  }
}

}  // namespace
}  // namespace korvane::ktest
