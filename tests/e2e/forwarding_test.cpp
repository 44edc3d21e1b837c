// What reaches the server and the browser when a request is forwarded: the
// rewriting rules, request and response bodies, storing, and how a transfer
// ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

TEST(Forwarding, RequestGoesOnWithItsFieldsAndSingleSpaces) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("ok", true, "X-Origin: yes\r\n");
  });
  const std::string request = "GET   " + origin.Url("/p/q.html?x=1") +
                              "   HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n"
                              "Keep-Alive: 300\r\nReferer: http://example.invalid/\r\n\r\n";
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), request);
  EXPECT_EQ("200", got.status);
  EXPECT_EQ("yes", got.Field("X-Origin"));
  EXPECT_FALSE(got.HasField("Via"));
  ASSERT_EQ(1u, origin.Requests().size());
  EXPECT_EQ("GET /p/q.html?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n"
            "Keep-Alive: 300\r\nReferer: http://example.invalid/\r\n\r\n",
            origin.Requests()[0].head);
}

// The field filter lists act on what goes on: the request to the server
// after the proxy's own rewrites, the answer to the browser (from the network
// and from the copy), never the stored header, and never a field that frames
// the message or names its connection.
TEST(Forwarding, FieldFiltersAreAppliedToWhatGoesOn) {
  ProxyHarness proxy;
  ProxySettings& s = proxy.settings();
  ASSERT_TRUE(s.SetReqFilter(100, "Referer", "", 1));
  ASSERT_TRUE(s.SetReqFilter(100, "User-Agent", "filtered-agent", 0));
  ASSERT_TRUE(s.SetReqFilter(100, "X-Added", "yes", 0));
  ASSERT_TRUE(s.SetReqFilter(100, "Host", "elsewhere.test", 0));  // a hand-edited profile
  ASSERT_TRUE(s.SetResFilter(100, "Server", "", 1));
  ASSERT_TRUE(s.SetResFilter(100, "X-Origin", "changed", 0));
  ASSERT_TRUE(s.SetResFilter(100, "Content-Length", "", 1));
  ASSERT_TRUE(s.SetResFilter(100, "Connection", "", 1));
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("ok", true, "Server: origin/1.0\r\nX-Origin: yes\r\n");
  });
  const std::string url = origin.Url("/f/a.txt");
  const ReceivedResponse got = LoopbackClient::Exchange(
      proxy.port(), GetRequest(url, "Referer: http://example.invalid/\r\nUser-Agent: browser\r\n"));
  ASSERT_EQ(1u, origin.Requests().size());
  const OriginRequest sent = origin.Requests()[0];
  EXPECT_FALSE(sent.HasField("Referer")) << sent.head;
  EXPECT_EQ("filtered-agent", sent.Field("User-Agent"));
  EXPECT_EQ("yes", sent.Field("X-Added"));
  EXPECT_EQ("127.0.0.1", sent.Field("Host"));

  for (const ReceivedResponse& answer :
       {got, LoopbackClient::Exchange(proxy.port(), GetRequest(url))}) {
    SCOPED_TRACE(answer.head);
    EXPECT_EQ("ok", answer.body);
    EXPECT_FALSE(answer.HasField("Server"));
    EXPECT_EQ("changed", answer.Field("X-Origin"));
    EXPECT_EQ("2", answer.Field("Content-Length"));
  }
  EXPECT_EQ("close", got.Field("Connection"));
  EXPECT_EQ(1, origin.ConnectionCount());  // the second came from the copy
  const std::string stored = ReadFileText(proxy.HeaderFile(HostLevel(origin) + "/f/a.txt"));
  EXPECT_TRUE(Contains(stored, "Server: origin/1.0\r\nX-Origin: yes\r\n")) << stored;
}

TEST(Forwarding, TargetIsThePathAndQueryAsWritten) {
  const struct {
    const char* suffix;  // after "http://127.0.0.1:<port>"
    const char* target;
  } kCases[] = {
      {"", "/"},
      {"/", "/"},
      {"/x/y?z=1&w=%41", "/x/y?z=1&w=%41"},
      {"/%41b/c", "/%41b/c"},
  };
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("ok", true, "Cache-Control: no-store\r\n");
  });
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.suffix);
    const size_t before = origin.Requests().size();
    EXPECT_EQ("200", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(c.suffix))).status);
    ASSERT_EQ(before + 1, origin.Requests().size());
    EXPECT_EQ(c.target, origin.Requests().back().target);
  }
}

TEST(Forwarding, ResponseConnectionBecomesCloseInPlaceOrAppended) {
  const struct {
    const char* name;
    std::string fields;  // what the server sends
    std::string want;    // the browser's header after the status line
  } kCases[] = {
      {"in-place", "Connection: keep-alive\r\nContent-Length: 2\r\n",
       "Connection: close\r\nContent-Length: 2\r\n\r\n"},
      {"appended", "Content-Length: 2\r\nX-A: b\r\n",
       "Content-Length: 2\r\nX-A: b\r\nConnection: close\r\n\r\n"},
  };
  ProxyHarness proxy;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OriginServer origin(
        [&](const OriginRequest&, int) { return OriginReply::Make("200 OK", c.fields, "ok"); });
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/" + std::string(c.name))));
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + c.want, got.head);
    // The stored header is the server's, unchanged.
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + c.fields + "\r\n",
              ReadFileText(proxy.HeaderFile(HostLevel(origin) + "/" + std::string(c.name))));
  }
}

TEST(Forwarding, ConvertHostSendsTheDottedAddressInHost) {
  ProxyHarness proxy;
  proxy.settings().SetConvertHost(1);
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("ok"); });
  const std::string port = std::to_string(origin.port());
  const ReceivedResponse got = LoopbackClient::Exchange(
      proxy.port(), "GET http://localhost:" + port + "/h.txt HTTP/1.0\r\nHost: localhost:" + port +
                        "\r\n\r\n");
  EXPECT_EQ("200", got.status);
  ASSERT_EQ(1u, origin.Requests().size());
  EXPECT_EQ("GET /h.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", origin.Requests()[0].head);
}

TEST(Forwarding, ConvertUrlEscapesThePathOnly) {
  ProxyHarness proxy;
  proxy.settings().SetConvertURL(1);
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("ok"); });
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/ab/c%7E.html?q=a+b")));
  ASSERT_EQ(1u, origin.Requests().size());
  EXPECT_EQ("/%61%62/%63%7E%2E%68%74%6D%6C?q=a+b", origin.Requests()[0].target);
}

TEST(Forwarding, PostBodyOf20000BytesReachesTheServer) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) {
    return OriginReply::Ok("got " + std::to_string(r.body.size()));
  });
  const std::string body = PatternBody(20000);
  LoopbackClient browser(proxy.port());
  browser.Send("POST " + origin.Url("/form.cgi") +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n");
  // The body arrives in pieces, as from a browser on a slow line.
  browser.Send(std::string_view(body).substr(0, 7000));
  browser.Send(std::string_view(body).substr(7000));
  const ReceivedResponse got = ReceivedResponse::From(browser.ReadAll());
  EXPECT_EQ("got 20000", got.body);
  ASSERT_EQ(1u, origin.Requests().size());
  EXPECT_TRUE(origin.Requests()[0].complete);
  EXPECT_EQ(body, origin.Requests()[0].body);
  // Neither a POST nor a .cgi answer is stored.
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response OK\r\n"));
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/form.cgi")));
}

// A chunked request body has no Content-Length; the browser keeps its side
// open for the answer, so only the framing shows where the body ends.
TEST(Forwarding, ChunkedPostBodyReachesTheServer) {
  ProxyHarness::Options options;
  options.timeoutSeconds = 3;  // without the framing the wait ends here
  ProxyHarness proxy(options);
  OriginServer origin([](const OriginRequest& r, int) {
    return OriginReply::Ok(r.complete ? "whole body" : "cut body");
  });
  const std::string body = "4\r\nabcd\r\n2710\r\n" + PatternBody(10000) + "\r\n0\r\n\r\n";
  LoopbackClient browser(proxy.port());
  browser.Send("POST " + origin.Url("/upload") +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  browser.Send(std::string_view(body).substr(0, 5000));
  browser.Send(std::string_view(body).substr(5000));
  const ReceivedResponse got = ReceivedResponse::From(browser.ReadAll());
  EXPECT_EQ("200", got.status);
  EXPECT_EQ("whole body", got.body);
  ASSERT_EQ(1u, origin.Requests().size());
  EXPECT_EQ(body, origin.Requests()[0].body);
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response OK\r\n"));
}

TEST(Forwarding, BodyEndsByLengthByCloseOrByTheLastChunk) {
  const std::string big = PatternBody(100000);
  const std::string chunked = "4000\r\n" + big.substr(0, 0x4000) + "\r\n5\r\nhello\r\n0\r\n\r\n";
  const struct {
    const char* name;
    OriginReply reply;
    std::string body;
  } kCases[] = {
      {"Content-Length", OriginReply::Ok(big), big},
      {"close-delimited", OriginReply::Ok(big, false), big},
      // The server keeps its connection open after a chunked body.
      {"chunked, connection kept open",
       [&] {
         OriginReply r = OriginReply::Make("200 OK", "Transfer-Encoding: chunked\r\n", chunked);
         r.holdOpen = true;
         return r;
       }(),
       chunked},
  };
  ProxyHarness proxy;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.view().Clear();
    OriginServer origin([&](const OriginRequest&, int) { return c.reply; });
    const auto start = std::chrono::steady_clock::now();
    const std::string path = "/" + std::to_string(&c - kCases) + ".bin";
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(c.body.size(), got.body.size());
    EXPECT_TRUE(c.body == got.body);
    EXPECT_TRUE(c.body == ReadFileText(proxy.DataFile(HostLevel(origin) + path)));
    EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response OK, and Store to ["));
  }
}

TEST(Forwarding, AnswersWithoutBodyEndAtTheirHeader) {
  // The server keeps the connection open; the proxy must not wait for it.
  const struct {
    const char* name;
    const char* method;
    std::string status;
    std::string fields;
  } kCases[] = {
      {"HEAD", "HEAD", "200 OK", "Content-Length: 5000\r\n"},
      {"304", "GET", "304 Not Modified", "ETag: \"x\"\r\n"},
      {"204", "GET", "204 No Content", ""},
  };
  ProxyHarness proxy;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.view().Clear();
    OriginServer origin([&](const OriginRequest&, int) {
      OriginReply r = OriginReply::Make(c.status, c.fields, "");
      r.holdOpen = true;
      return r;
    });
    const auto start = std::chrono::steady_clock::now();
    const ReceivedResponse got = LoopbackClient::Exchange(
        proxy.port(), GetRequest(origin.Url("/n.txt"), "", c.method));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(c.status.substr(0, 3), got.status);
    EXPECT_EQ("", got.body);
    EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response OK"));
  }
}

TEST(Forwarding, InterimAnswerIsPassedOnBeforeTheRealOne) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    OriginReply r = OriginReply::Ok("done");
    r.bytes = "HTTP/1.1 100 Continue\r\n\r\n" + r.bytes;
    r.holdOpen = true;
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  LoopbackClient browser(proxy.port());
  browser.Send("POST " + origin.Url("/up.cgi") +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc");
  const std::string raw = browser.ReadAll();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\ndone",
            raw);
  EXPECT_EQ("abc", origin.Requests().at(0).body);
}

// An origin that answers "100 Continue" as soon as the header is in, then
// reads a Content-Length body and answers with its size; or answers at once
// with a final status and reads nothing.
class ContinueOrigin {
 public:
  explicit ContinueOrigin(std::string first) : first_(std::move(first)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, ::listen(fd_, 4));
    EXPECT_EQ(0, ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len));
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ContinueOrigin() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string body;  // what arrived after the header, once served

 private:
  void Serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    const size_t head = in.find("\r\n\r\n");
    ::send(c, first_.data(), first_.size(), MSG_NOSIGNAL);
    if (first_.rfind("HTTP/1.1 100", 0) == 0 && head != std::string::npos) {
      const size_t at = in.find("Content-Length: ");
      const size_t want = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
      std::string got = in.substr(head + 4);
      while (got.size() < want) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      body = got;
      const std::string answer = "got " + std::to_string(got.size());
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                std::to_string(answer.size()) + "\r\n\r\n" + answer;
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }
  std::string first_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A browser that sent "Expect: 100-continue" holds its body back until the
// interim answer arrives: the proxy passes the server's "100 Continue" on
// before it waits for the body, and a final answer given before the body
// reaches the browser without one.
TEST(Forwarding, ExpectContinueGetsTheInterimAnswerBeforeTheBodyIsSent) {
  ProxyHarness proxy;
  {
    ContinueOrigin origin("HTTP/1.1 100 Continue\r\n\r\n");
    LoopbackClient browser(proxy.port());
    browser.Send("POST " + origin.Url("/up") +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                 "Content-Length: 5000\r\n\r\n");
    const std::string interim = browser.ReadUntil("\r\n\r\n", std::chrono::seconds(3));
    ASSERT_EQ("HTTP/1.1 100 Continue\r\n\r\n", interim);
    browser.Send(std::string(5000, 'e'));
    const ReceivedResponse got = ReceivedResponse::From(browser.ReadAll());
    EXPECT_EQ("200", got.status);
    EXPECT_EQ("got 5000", got.body);
    EXPECT_EQ(std::string(5000, 'e'), origin.body);
  }
  {
    ContinueOrigin origin("HTTP/1.1 417 Expectation Failed\r\nContent-Length: 2\r\n\r\nno");
    LoopbackClient browser(proxy.port());
    browser.Send("POST " + origin.Url("/up") +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                 "Content-Length: 5000\r\n\r\n");
    const ReceivedResponse got =
        ReceivedResponse::From(browser.ReadAll(std::chrono::seconds(3)));
    EXPECT_EQ("417", got.status);
    EXPECT_EQ("no", got.body);
  }
}

TEST(Forwarding, NotStoredAnswersAreLoggedN) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("private", true, "Cache-Control: private\r\n");
  });
  const std::string url = origin.Url("/mine.txt");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("private", got.body);
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response OK\r\n"));
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/mine.txt")));
  EXPECT_EQ("GET," + url + ",200,N", proxy.LogFileTexts().back());
}

TEST(Forwarding, BrowserLeavingMidTransferPublishesNothing) {
  ProxyHarness proxy;
  const std::string body = PatternBody(200000);
  OriginServer origin([&](const OriginRequest&, int) {
    OriginReply r = OriginReply::Ok(body, true, "Accept-Ranges: bytes\r\n");
    r.pauseAt = r.bytes.size() - body.size() + 5000;
    return r;
  });
  {
    LoopbackClient browser(proxy.port());
    browser.Send(GetRequest(origin.Url("/left.bin")));
    ASSERT_TRUE(origin.WaitPaused());
    EXPECT_GE(browser.ReadAtLeast(5000).size(), 5000u);
  }  // the browser goes away here
  origin.ReleasePause();
  ASSERT_TRUE(proxy.view().WaitFor("-- Forward response Failed\r\n"));
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/left.bin")));
  EXPECT_FALSE(std::filesystem::exists(proxy.HeaderFile(HostLevel(origin) + "/left.bin")));
  EXPECT_EQ(1, origin.ConnectionCount());
  for (const auto& line : proxy.LogFileTexts()) EXPECT_FALSE(Contains(line, "left.bin"));
}

TEST(Forwarding, SilentServerEndsTheRelayAfterTimeout) {
  ProxyHarness proxy;
  proxy.settings().SetResumeDownload(0);
  ProxyHarness::SetTimeout(1, std::chrono::milliseconds(150));
  OriginServer origin([](const OriginRequest&, int) {
    OriginReply r = OriginReply::Ok(std::string(3000, 'z'));
    r.sendLimit = r.bytes.size() - 1000;
    r.holdOpen = true;
    return r;
  });
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/slow.bin")));
  EXPECT_EQ(2000u, got.body.size());
  EXPECT_TRUE(Contains(proxy.view().Text(),
                       "-- Disconnected from server while forwarding(2000/3000 Bytes)\r\n"
                       "-- Forward response Failed\r\n"));
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/slow.bin")));
}

TEST(Forwarding, CurlFetchesThroughTheProxyThenFromTheCache) {
  ProxyHarness proxy;
  const std::string body = PatternBody(30000);
  OriginServer origin([&](const OriginRequest&, int) {
    return OriginReply::Ok(body, true, "Content-Type: application/octet-stream\r\n");
  });
  const std::filesystem::path out = proxy.dir() / "out.bin";
  const std::string command = "curl -s -f --noproxy '' -x http://127.0.0.1:" +
                              std::to_string(proxy.port()) + " -o " + out.string() + " " +
                              origin.Url("/files/data.bin");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(out);
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_TRUE(body == ReadFileText(out));
  }
  EXPECT_EQ(1, origin.ConnectionCount());
  // curl is done at the body's last byte, which may come before the line.
  EXPECT_TRUE(proxy.view().WaitFor("-- Send cache ["));
}

}  // namespace
}  // namespace korvane::ktest

namespace korvane::ktest {
namespace {

TEST(Forwarding, SecretsStayOutOfTheViewAndTheLogFile) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("ok", true, "Set-Cookie: session=abcdef\r\n");
  });
  const std::string url =
      "http://user:hunter2@127.0.0.1:" + std::to_string(origin.port()) + "/private.txt";
  const ReceivedResponse got = LoopbackClient::Exchange(
      proxy.port(), GetRequest(url, "Authorization: Basic c2VjcmV0\r\nCookie: id=42\r\n"));
  EXPECT_EQ("200", got.status);
  // What the server gets and what the browser gets are unchanged.
  ASSERT_EQ(1u, origin.Requests().size());
  EXPECT_EQ("Basic c2VjcmV0", origin.Requests()[0].Field("Authorization"));
  EXPECT_EQ("session=abcdef", got.Field("Set-Cookie"));

  const std::string view = proxy.view().Text();
  EXPECT_TRUE(Contains(view, "-- Original request header ["));
  EXPECT_TRUE(Contains(view, "-- Original response header. ["));
  for (const char* secret : {"hunter2", "c2VjcmV0", "id=42", "abcdef"}) {
    SCOPED_TRACE(secret);
    EXPECT_FALSE(Contains(view, secret));
    for (const auto& line : proxy.LogFileTexts()) EXPECT_FALSE(Contains(line, secret));
  }
  EXPECT_TRUE(Contains(proxy.LogFileTexts().back(), "/private.txt,200,N"));
}

}  // namespace
}  // namespace korvane::ktest

namespace korvane::ktest {
namespace {

TEST(Forwarding, UpstreamProxyGetsTheAbsoluteUrl) {
  ProxyHarness proxy;
  // The scripted server stands in for the upstream proxy; the URL's host is
  // never looked up or contacted.
  OriginServer upstream([](const OriginRequest&, int) { return OriginReply::Ok("via upstream"); });
  proxy.settings().SetUseProxy(1);
  proxy.settings().SetProxyAddr("127.0.0.1");
  proxy.settings().SetProxyPort(std::to_string(upstream.port()));
  const ReceivedResponse got = LoopbackClient::Exchange(
      proxy.port(), GetRequest("http://example.invalid/up/x.txt?q=1"));
  EXPECT_EQ("via upstream", got.body);
  ASSERT_EQ(1u, upstream.Requests().size());
  EXPECT_EQ("GET http://example.invalid/up/x.txt?q=1 HTTP/1.1", upstream.Requests()[0].method +
                                                                    " " +
                                                                    upstream.Requests()[0].target +
                                                                    " " +
                                                                    upstream.Requests()[0].version);
}

TEST(Forwarding, StoppingDuringATransferEndsItAndPublishesNothing) {
  const std::string body = PatternBody(100000);
  OriginServer origin([&](const OriginRequest&, int) {
    OriginReply r = OriginReply::Ok(body);
    r.pauseAt = r.bytes.size() - body.size() + 3000;
    return r;
  });
  std::filesystem::path data;
  auto stopTook = std::chrono::steady_clock::duration::zero();
  {
    ProxyHarness proxy;
    data = proxy.DataFile(HostLevel(origin) + "/stop.bin");
    LoopbackClient browser(proxy.port());
    browser.Send(GetRequest(origin.Url("/stop.bin")));
    ASSERT_TRUE(origin.WaitPaused());
    EXPECT_GE(browser.ReadAtLeast(3000).size(), 3000u);
    const auto start = std::chrono::steady_clock::now();
    proxy.service().Stop();
    stopTook = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response Failed\r\n"));
    // The answer broke; the browser never left.
    EXPECT_TRUE(Contains(proxy.view().Text(), "-- Disconnected from server while forwarding(3000/"))
        << proxy.view().Text();
    EXPECT_FALSE(Contains(proxy.view().Text(), "Browser")) << proxy.view().Text();
  }
  EXPECT_LT(stopTook, std::chrono::seconds(5));
  origin.ReleasePause();
}

// A stop while the server has not answered yet: the answer header never
// came, which is what the log view says.
TEST(Forwarding, StoppingBeforeTheAnswerIsAnAnswerThatNeverCame) {
  std::promise<void> asked;
  OriginServer origin([&](const OriginRequest&, int) {
    asked.set_value();
    return OriginReply::Silence();
  });
  ProxyHarness proxy;
  LoopbackClient browser(proxy.port());
  browser.Send(GetRequest(origin.Url("/silent.txt")));
  // The whole request reached the server, which now says nothing.
  ASSERT_EQ(std::future_status::ready,
            asked.get_future().wait_for(std::chrono::seconds(20)));
  proxy.service().Stop();
  const std::string view = proxy.view().Text();
  EXPECT_TRUE(Contains(view, "-- Can not parse response header.\r\n")) << view;
  EXPECT_FALSE(Contains(view, "-- Browser went away")) << view;
}

}  // namespace
}  // namespace korvane::ktest
