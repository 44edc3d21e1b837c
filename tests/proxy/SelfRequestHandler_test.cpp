/*
 * Tests the proxy's own pages both by calling Respond with a method, path and form body, and by
 * sending whole requests through Serve on a socket pair. The fixture lays out a small cache on
 * disk and lets CacheCare index it; removals are then checked against the files and the index
 * count alike. Within a test the cases share one handler, its settings and that cache, so a
 * successful POST changes what later cases see. The helpers that judge the origin, make the token
 * and read form values are tested on their own.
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
#include "proxy/StatusAnswers.h"
#include "support/TempDir.h"

using namespace korvane;

namespace {

// An upper bound for the first indexing, not a fixed delay; the wait ends as soon as CacheCare is
// idle.
constexpr auto kWait = std::chrono::seconds(20);

// The handler is given settings, stats and care, so it is declared after them and built last. The
// temporary directory comes first and is therefore removed last, after everything that works in it
// is gone.
class SelfRequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "main");
    settings.SetCacheDir((dir / "main").string());
    settings.SetListenPort("8080");
    for (const char* name : {"h.test/a.gif", "h.test/dir/b", "other.test/$$Default$$.dat"}) {
      Write("main/" + std::string(name), std::string(100, 'x'));
      // A stored copy is a pair of files, the body and its header block under the same name plus
      // ".Hhd".
      Write("main/" + std::string(name) + ".Hhd", "HTTP/1.1 200 OK\r\n\r\n");
    }
    // Started once the files are in place, and waited for, so that tests find all three copies in
    // the index.
    care.Start(settings);
    ASSERT_TRUE(care.WaitIdle(kWait));
  }
  void TearDown() override { care.Stop(); }
  void Write(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories((dir / rel).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file when Write returns.
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  }
  bool Has(const std::string& rel) { return std::filesystem::exists(dir / rel); }

  TempDir dir{"korvane-self"};
  ProxySettings settings;
  ProxyStats stats;
  CacheCare care;
  // The run starts at second 1000 and its token is fixed, which lets tests foresee the uptime and
  // send matching forms.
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
    // The last number is the current time in seconds: 4600 - 1000 is 3600, shown on the status
    // page as 01:00:00.
    const SelfRequestHandler::Answer a = handler.Respond(c.method, c.path, "", 4600);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.type, a.contentType);
  }
  const std::string status = handler.Respond("GET", "/", "", 4600, "ja").body;
  EXPECT_NE(std::string::npos, status.find("01:00:00"));  // up since 1000
  EXPECT_NE(std::string::npos, status.find("3 件"));
  const PrometheusText metrics =
      PrometheusText::Parse(handler.Respond("GET", "/metrics", "", 4600).body);
  EXPECT_EQ("", metrics.error);
  // at() throws if the metric is missing, so a renamed sample fails the test instead of reading as
  // 0.
  EXPECT_EQ(3, metrics.samples.at("korvane_cache_copies"));
}

TEST_F(SelfRequestHandlerTest, CacheListingFollowsThePrefix) {
  // The prefix arrives percent-encoded and must be decoded before it is matched. Two of the three
  // copies lie under it.
  const std::string page =
      handler.Respond("GET", "/cache?prefix=http%3A%2F%2Fh.test%2F", "", 4600, "ja").body;
  EXPECT_NE(std::string::npos, page.find("2 件中 2 件を表示"));
  EXPECT_NE(std::string::npos, page.find("http://h.test/a.gif"));
  EXPECT_NE(std::string::npos, page.find("http://h.test/dir/b"));
  EXPECT_EQ(std::string::npos, page.find("other.test"));
  // The page carries the run's token in its form, which is how a removal sent from the page itself
  // comes to be accepted.
  EXPECT_NE(std::string::npos, page.find("value=\"feedc0de\""));
}

// Leaving the token out, sending it empty, changing its last character or adding one more all give
// 403. The last form shows that the whole token is compared, not just its beginning.
TEST_F(SelfRequestHandlerTest, RemoveNeedsTheRunsToken) {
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

  const SelfRequestHandler::Answer removed = handler.Respond(
      "POST", "/cache/remove", "prefix=http%3A%2F%2Fh.test%2F&url=http%3A%2F%2Fh.test%2Fa.gif&token=feedc0de",
      4600);
  EXPECT_EQ(303, removed.status);
  // The browser is sent back to the listing it came from, with the prefix encoded again for use in
  // a URL.
  EXPECT_EQ("/cache?prefix=http%3A%2F%2Fh.test%2F", removed.location);
  EXPECT_FALSE(Has("main/h.test/a.gif"));
  // The header file has to go together with the body, and the index drops from three copies to
  // two.
  EXPECT_FALSE(Has("main/h.test/a.gif.Hhd"));
  EXPECT_TRUE(Has("main/h.test/dir/b"));
  EXPECT_EQ(2u, care.index().CopyCount());
}

TEST_F(SelfRequestHandlerTest, ServeReadsThePostBodyAndAnswersOnTheClientSocket) {
  // The Content-Length of 51 is the exact size of the form body, so a changed URL or token needs a
  // new number. The order counts too: the two cross-site requests name the same copy that the
  // third one removes, and the check after the loop looks for its absence.
  const struct {
    std::string request;
    std::string statusLine;
  } kCases[] = {
      // Another site's page cannot remove anything, even with the token.
      {"POST /cache/remove HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: http://evil.test\r\n"
       "Content-Length: 51\r\n\r\nurl=http%3A%2F%2Fh.test%2Fdir%2Fb&token=feedc0de&x=",
       "HTTP/1.0 403 Forbidden\r\n"},
      {"POST /cache/remove HTTP/1.1\r\nHost: localhost:8080\r\nSec-Fetch-Site: cross-site\r\n"
       "Content-Length: 51\r\n\r\nurl=http%3A%2F%2Fh.test%2Fdir%2Fb&token=feedc0de&x=",
       "HTTP/1.0 403 Forbidden\r\n"},
      {"POST /cache/remove HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: http://localhost:8080\r\n"
       "Sec-Fetch-Site: same-origin\r\nContent-Length: 51\r\n\r\n"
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
    ASSERT_EQ(static_cast<ssize_t>(c.request.size()),
              ::write(fds[1], c.request.data(), c.request.size()));
    ProxyWorker worker;
    ASSERT_EQ(1, worker.clientSocket.Attach(fds[0]));
    HttpRequest request;
    // Takes in the header block; a POST's form body is left for Serve to obtain.
    ASSERT_TRUE(request.ReadHeader(worker.clientSocket, worker.ioBuffer.data(),
                                    ProxyWorker::kBufferSize));
    int status = 0;
    long long bytes = 0;
    // The test's end stays open meanwhile, so Serve has to find the end of the form by its
    // Content-Length and not by waiting for the connection to close.
    EXPECT_EQ(1, handler.Serve(worker, request, status, bytes));
    // Without this close the read loop below would never see the end of the stream.
    worker.clientSocket.Close();
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(fds[1]);
    EXPECT_EQ(0u, answer.rfind(c.statusLine, 0)) << answer;
    if (status == 200) {
      // The reported count covers header and body together, as sent on the socket.
      EXPECT_EQ(static_cast<long long>(answer.size()), bytes);
      const std::size_t end = answer.find("\r\n\r\n");
      ASSERT_NE(std::string::npos, end);
      EXPECT_EQ("", PrometheusText::Parse(answer.substr(end + 4)).error);
      EXPECT_NE(std::string::npos, answer.find("Cache-Control: no-store\r\n"));
    }
  }
  EXPECT_FALSE(Has("main/h.test/dir/b"));
}

TEST(SelfRequestGuard, OriginOrFetchSiteNamingAnotherSite) {
  const struct {
    const char* origin;
    const char* fetchSite;
    bool another;
  } kCases[] = {
      {"", "", false},  // an older browser: the token alone decides
      {"http://localhost:8080", "same-origin", false},
      {"http://127.0.0.1:8080", "", false},
      {"http://KORVANE", "", false},
      {"", "Cross-Site", true},
      {"http://localhost:8080", "cross-site", true},
      {"http://evil.test", "", true},
      {"http://localhost:3000", "same-site", true},  // another server on this computer
      {"https://localhost:8080", "", true},
      {"null", "", true},
      {"http://localhost:8080/x", "", true},
      {"http://evil.test@localhost:8080", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.origin) + " | " + c.fetchSite);
    EXPECT_EQ(c.another, ComesFromAnotherSite(c.origin, c.fetchSite, 8080));
  }
}

// The rows run in order on one cache: three refusals that change nothing, then the switch to
// offline, then a removal that still works while offline.
TEST_F(SelfRequestHandlerTest, OfflineSwitchAndRemovingAPrefixNeedTheToken) {
  const struct {
    const char* path;
    const char* body;
    int status;
    const char* location;
  } kCases[] = {
      {"/offline", "offline=1", 403, ""},
      {"/offline", "offline=1&token=feedc0dX", 403, ""},
      {"/cache/remove-prefix", "prefix=http%3A%2F%2Fh.test%2F", 403, ""},
      {"/offline", "offline=1&token=feedc0de", 303, "/"},
      {"/cache/remove-prefix", "prefix=http%3A%2F%2Fh.test%2Fdir&token=feedc0de", 303,
       "/cache?prefix=http%3A%2F%2Fh.test%2Fdir"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const SelfRequestHandler::Answer a = handler.Respond("POST", c.path, c.body, 4600);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.location, a.location);
    EXPECT_TRUE(Has("main/h.test/a.gif"));
  }
  EXPECT_EQ(1, settings.GetOfflineMode());
  EXPECT_FALSE(Has("main/h.test/dir/b"));
  EXPECT_EQ(2u, care.index().CopyCount());
  // Back online; a value that is neither 0 nor 1 changes nothing.
  EXPECT_EQ(303, handler.Respond("POST", "/offline", "offline=0&token=feedc0de", 4600).status);
  EXPECT_EQ(0, settings.GetOfflineMode());
  handler.Respond("POST", "/offline", "offline=yes&token=feedc0de", 4600);
  EXPECT_EQ(0, settings.GetOfflineMode());
  // Every copy of a host.
  handler.Respond("POST", "/cache/remove-prefix", "prefix=http%3A%2F%2Fh.test%2F&token=feedc0de", 4600);
  EXPECT_FALSE(Has("main/h.test/a.gif"));
  EXPECT_TRUE(Has("main/other.test/$$Default$$.dat"));
  // Of the three copies at the start, the one under other.test is left.
  EXPECT_EQ(1u, care.index().CopyCount());
}

TEST_F(SelfRequestHandlerTest, PagesFollowTheBrowsersLanguage) {
  const SelfRequestHandler::Answer en = handler.Respond("GET", "/", "", 4600, "en-US,en;q=0.9");
  EXPECT_NE(std::string::npos, en.body.find("Korvane status"));
  EXPECT_EQ("en", en.contentLanguage);
  const SelfRequestHandler::Answer ja = handler.Respond("GET", "/cache", "", 4600, "ja,en;q=0.5");
  EXPECT_NE(std::string::npos, ja.body.find("保存されたコピー"));
  EXPECT_EQ("ja", ja.contentLanguage);
  const std::string header = SelfRequestHandler::Serialize(ja, true, 4600);
  // The same address gives different text depending on Accept-Language, and Vary tells caches to
  // keep the versions apart.
  EXPECT_NE(std::string::npos, header.find("Content-Language: ja\r\nVary: Accept-Language\r\n"));
  // The metrics are read by programs and do not change with the browser's language, so none is
  // declared.
  EXPECT_EQ("", handler.Respond("GET", "/metrics", "", 4600, "ja").contentLanguage);
}

// Sends `request` through Serve on a socket pair and returns every byte the browser got.
std::string ServeRaw(const SelfRequestHandler& handler, const std::string& request, int& status,
                     long long& bytes) {
  // A setup failure is returned as text in place of the answer, so that it appears in the caller's
  // failed comparison.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return "socketpair failed";
  if (::write(fds[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    return "write failed";
  std::string answer;
  {
    // The worker lives in an inner block and its socket is closed there, so the read loop
    // afterwards comes to an end of stream.
    ProxyWorker worker;
    if (worker.clientSocket.Attach(fds[0]) != 1) return "attach failed";
    HttpRequest parsed;
    if (!parsed.ReadHeader(worker.clientSocket, worker.ioBuffer.data(), ProxyWorker::kBufferSize))
      return "unreadable request";
    EXPECT_EQ(1, handler.Serve(worker, parsed, status, bytes));
    worker.clientSocket.Close();
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(fds[1]);
  return answer;
}

// The stored body is a page with a script, and it is served from the proxy's own address, where
// the pages with the token live. The sandbox policy keeps a browser from running the script there,
// and nosniff keeps it from guessing another type. The body itself must arrive unchanged.
TEST_F(SelfRequestHandlerTest, AStoredCopyIsShownAsStoredInASandbox) {
  Write("main/h.test/page.html", "<script>alert(1)</script>");
  Write("main/h.test/page.html.Hhd",
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Encoding: identity\r\n"
        "Set-Cookie: a=b\r\n\r\n");
  int status = 0;
  long long bytes = 0;
  const std::string got = ServeRaw(
      handler, "GET http://korvane/cache/view?url=http%3A%2F%2Fh.test%2Fpage.html HTTP/1.1\r\n\r\n", status, bytes);
  EXPECT_EQ(200, status);
  EXPECT_EQ(static_cast<long long>(got.size()), bytes);
  EXPECT_EQ(0u, got.rfind("HTTP/1.0 200 OK\r\n", 0)) << got;
  for (const char* want : {"Content-Type: text/html; charset=utf-8\r\n", "Content-Encoding: identity\r\n",
                           "Content-Length: 25\r\n", "Content-Security-Policy: sandbox\r\n",
                           "X-Content-Type-Options: nosniff\r\n", "\r\n\r\n<script>alert(1)</script>"}) {
    EXPECT_NE(std::string::npos, got.find(want)) << want;
  }
  EXPECT_EQ(std::string::npos, got.find("Set-Cookie")) << "only the body's own fields";

  const std::string head = ServeRaw(
      handler, "HEAD http://korvane/cache/view?url=http%3A%2F%2Fh.test%2Fpage.html HTTP/1.1\r\n\r\n", status, bytes);
  // HEAD announces the 25 bytes of the stored body without sending them.
  EXPECT_NE(std::string::npos, head.find("Content-Length: 25\r\n"));
  EXPECT_EQ(std::string::npos, head.find("<script>"));

  // A URL with no stored copy and a request without any url parameter get the same 404.
  for (const char* missing : {"/cache/view?url=http%3A%2F%2Fh.test%2Fnone.html", "/cache/view"}) {
    SCOPED_TRACE(missing);
    const std::string none = ServeRaw(handler, "GET http://korvane" + std::string(missing) + " HTTP/1.1\r\n\r\n",
                                      status, bytes);
    EXPECT_EQ(404, status);
    EXPECT_EQ(0u, none.rfind("HTTP/1.0 404 Not Found\r\n", 0)) << none;
  }
}

TEST(RunToken, IsRandomHexOncePerRun) {
  const std::string& token = RunToken();
  EXPECT_EQ(32u, token.size());
  EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef"));
  EXPECT_NE(std::string(32, '0'), token);
  // Comparing addresses shows that later calls return the very same string, so a page rendered
  // earlier keeps a valid token for the whole run.
  EXPECT_EQ(&token, &RunToken());
  // The body is split at "&" before it is decoded, so the %26 ends up inside the value instead of
  // ending it, and "+" becomes a space. The trailing "y" without "=" does no harm.
  EXPECT_EQ("a b&c", FormValue("x=1&name=a+b%26c&y", "name"));
  EXPECT_EQ("", FormValue("x=1", "name"));
}

}  // namespace
