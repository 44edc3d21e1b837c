/*
 * Runs the proxy's own pages against a real cache directory holding three small copies. Most tests
 * call Respond directly with a method, path, form body and clock value, and check the returned
 * status, type, text or redirect. The Serve test sends raw requests through a socket pair, so
 * header reading, body reading and answer writing take part too. Handler, cache care and settings
 * are shared through the fixture, which builds them afresh for each test, so a removal in one test
 * is not seen by another.
 */
#include "proxy/SelfRequestHandler.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "PrometheusText.h"
#include "cache/CacheCare.h"
#include "config/ProxySettings.h"
#include "core/ProxyWorker.h"
#include "http/HttpRequest.h"
#include "proxy/ProxyStats.h"
#include "support/TempDir.h"

using namespace korvane;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

class SelfRequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "main");
    settings.SetCacheDir((dir / "main").string());
    settings.SetListenPort("8080");
    for (const char* name : {"h.test/a.gif", "h.test/dir/b", "other.test/$$Default$$.dat"}) {
      Write("main/" + std::string(name), std::string(100, 'x'));
      Write("main/" + std::string(name) + ".Hhd", "HTTP/1.1 200 OK\r\n\r\n");
    }
    // The files must be on disk before Start, and the tests count copies at once, so SetUp waits
    // until the care is idle. A timeout fails the test here instead of giving odd counts later.
    care.Start(settings);
    ASSERT_TRUE(care.WaitIdle(kWait));
  }
  void TearDown() override { care.Stop(); }
  void Write(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  }
  bool Has(const std::string& rel) { return std::filesystem::exists(dir / rel); }

  // Members are built in this order and destroyed in reverse: the handler takes settings, stats
  // and care, so it must stay below them. The handler is also built before SetUp fills in the
  // cache directory and port.
  TempDir dir{"korvane-self"};
  ProxySettings settings;
  ProxyStats stats;
  CacheCare care;
  SelfRequestHandler handler{settings, stats, care, 1000, "feedc0de"};
};

TEST_F(SelfRequestHandlerTest, PagesAndTheirStatuses) {
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* type;
  } kCases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8"},
      {"HEAD", "/", 200, "text/html; charset=utf-8"},
      {"GET", "/cache?prefix=http://h.test/", 200, "text/html; charset=utf-8"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"GET", "/favicon.ico", 404, ""},
      {"GET", "/cache/remove", 404, ""},  // removing needs a POST
      {"POST", "/", 404, ""},
      {"DELETE", "/cache", 404, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const SelfRequestHandler::Answer a = handler.Respond(c.method, c.path, "", 4600);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.type, a.contentType);
  }
  const std::string status = handler.Respond("GET", "/", "", 4600).body;
  EXPECT_NE(std::string::npos, status.find("01:00:00"));  // up since 1000
  EXPECT_NE(std::string::npos, status.find("3 件"));
  const PrometheusText metrics =
      PrometheusText::Parse(handler.Respond("GET", "/metrics", "", 4600).body);
  EXPECT_EQ("", metrics.error);
  // SetUp wrote six files, but a body and its .Hhd header file count as one copy, hence 3.
  EXPECT_EQ(3, metrics.samples.at("korvane_cache_copies"));
}

TEST_F(SelfRequestHandlerTest, CacheListingFollowsThePrefix) {
  const std::string page =
      handler.Respond("GET", "/cache?prefix=http%3A%2F%2Fh.test%2F", "", 4600).body;
  EXPECT_NE(std::string::npos, page.find("2 件中 2 件を表示"));
  EXPECT_NE(std::string::npos, page.find("http://h.test/a.gif"));
  EXPECT_NE(std::string::npos, page.find("http://h.test/dir/b"));
  EXPECT_EQ(std::string::npos, page.find("other.test"));
  EXPECT_NE(std::string::npos, page.find("value=\"feedc0de\""));
}

TEST_F(SelfRequestHandlerTest, RemoveNeedsTheRunsToken) {
  // In turn: no token, an empty one, one of the right length with a wrong last character, and the
  // right one with a character too many. The last two fail a comparison that looks only at the
  // length or only at the beginning.
  const char* kRefused[] = {
      "url=http%3A%2F%2Fh.test%2Fa.gif",
      "url=http%3A%2F%2Fh.test%2Fa.gif&token=",
      "url=http%3A%2F%2Fh.test%2Fa.gif&token=feedc0dX",
      "url=http%3A%2F%2Fh.test%2Fa.gif&token=feedc0de0",
  };
  for (const char* body : kRefused) {
    SCOPED_TRACE(body);
    EXPECT_EQ(403, handler.Respond("POST", "/cache/remove", body, 4600).status);
  }
  EXPECT_TRUE(Has("main/h.test/a.gif"));

  // The url field picks the copy to remove, while prefix only says which listing to go back to. It
  // has to be encoded again for the Location header.
  const SelfRequestHandler::Answer removed = handler.Respond(
      "POST", "/cache/remove", "prefix=http%3A%2F%2Fh.test%2F&url=http%3A%2F%2Fh.test%2Fa.gif&token=feedc0de",
      4600);
  EXPECT_EQ(303, removed.status);
  EXPECT_EQ("/cache?prefix=http%3A%2F%2Fh.test%2F", removed.location);
  EXPECT_FALSE(Has("main/h.test/a.gif"));
  EXPECT_FALSE(Has("main/h.test/a.gif.Hhd"));
  EXPECT_TRUE(Has("main/h.test/dir/b"));
  // There is no wait before this check, so the index must already have dropped the copy when
  // Respond returns: 3 - 1 = 2.
  EXPECT_EQ(2u, care.index().CopyCount());
}

TEST_F(SelfRequestHandlerTest, ServeReadsThePostBodyAndAnswersOnTheClientSocket) {
  // Content-Length must match the body exactly, 51 and 3 bytes here. The client end stays open
  // while Serve runs, so the length is the only sign of where the body ends, and a larger number
  // would leave Serve waiting for more. Change it together with the form text.
  const struct {
    std::string request;
    std::string statusLine;
  } kCases[] = {
      {"POST /cache/remove HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 51\r\n\r\n"
       "url=http%3A%2F%2Fh.test%2Fdir%2Fb&token=feedc0de&x=",
       "HTTP/1.0 303 See Other\r\n"},
      {"POST /cache/remove HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 3\r\n\r\nx=1",
       "HTTP/1.0 403 Forbidden\r\n"},
      {"GET http://korvane/nothing HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found\r\n"},
      {"GET http://korvane/metrics HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    // One thread plays both sides, which works only while request and answer fit into the socket
    // buffers.
    ASSERT_EQ(static_cast<ssize_t>(c.request.size()),
              ::write(fds[1], c.request.data(), c.request.size()));
    ProxyWorker worker;
    ASSERT_EQ(1, worker.clientSocket.Attach(fds[0]));
    HttpRequest request;
    ASSERT_TRUE(request.ReadHeader(worker.clientSocket, worker.ioBuffer.data(),
                                    ProxyWorker::kBufferSize));
    int status = 0;
    long long bytes = 0;
    EXPECT_EQ(1, handler.Serve(worker, request, status, bytes));
    // Closing the worker's end gives the read loop below its end of file; without it the loop
    // would block after the last byte.
    worker.clientSocket.Close();
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(fds[1]);
    EXPECT_EQ(0u, answer.rfind(c.statusLine, 0)) << answer;
    if (status == 200) {
      // The reported byte count covers the header as well as the body.
      EXPECT_EQ(static_cast<long long>(answer.size()), bytes);
      const std::size_t end = answer.find("\r\n\r\n");
      // Must stop the test on failure: npos + 4 wraps round to 3, and the header text would be
      // parsed as metrics.
      ASSERT_NE(std::string::npos, end);
      EXPECT_EQ("", PrometheusText::Parse(answer.substr(end + 4)).error);
      EXPECT_NE(std::string::npos, answer.find("Cache-Control: no-store\r\n"));
    }
  }
  EXPECT_FALSE(Has("main/h.test/dir/b"));
}

TEST(RunToken, IsRandomHexOncePerRun) {
  const std::string& token = RunToken();
  EXPECT_EQ(32u, token.size());
  EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef"));
  EXPECT_NE(std::string(32, '0'), token);
  // Comparing addresses shows that both calls return the same string object, not merely equal
  // text.
  EXPECT_EQ(&token, &RunToken());
  // Fields are split at & before decoding, so the %26 stays inside the value; decoding first would
  // cut it to "a b". The trailing y without an equals sign does no harm.
  EXPECT_EQ("a b&c", FormValue("x=1&name=a+b%26c&y", "name"));
  EXPECT_EQ("", FormValue("x=1", "name"));
}

}  // namespace
