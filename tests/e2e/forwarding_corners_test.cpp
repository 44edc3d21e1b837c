// Forwarding cases around interim answers and repeated breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

// After an interim answer the browser still waits for the real one, so a
// defective real answer gets the error page behind the interim one.
TEST(ForwardingCorners, DefectiveAnswerAfterAnInterimOneGetsTheErrorPage) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    OriginReply r;
    r.bytes = "HTTP/1.1 100 Continue\r\n\r\n\r\n\r\n";
    return r;
  });
  LoopbackClient browser(proxy.port());
  browser.Send("POST " + origin.Url("/up.cgi") +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc");
  const std::string raw = browser.ReadAll();
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  ASSERT_EQ(0u, raw.rfind(interim, 0)) << raw;
  const ReceivedResponse final = ReceivedResponse::From(raw.substr(interim.size()));
  EXPECT_EQ("502", final.status) << raw;
  EXPECT_TRUE(Contains(final.body, "Received defective HTTP response header, or response timeout."))
      << raw;
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Can not parse response header.\r\n"));
}

// Each break asks for the rest from what the browser has by then.
TEST(ForwardingCorners, SecondBreakResumesFromTheNewCount) {
  ProxyHarness proxy;
  const std::string resource = PatternBody(10000);
  OriginServer origin([&](const OriginRequest& q, int index) {
    if (index == 0) {
      OriginReply r = OriginReply::Ok(resource, true, "Accept-Ranges: bytes\r\nETag: \"t\"\r\n");
      r.sendLimit = r.bytes.size() - resource.size() + 3000;
      return r;
    }
    OriginReply r = RangeReplies::Single(resource, q.RangeStart(), "ETag: \"t\"\r\n");
    if (index == 1) r.sendLimit = r.bytes.size() - (resource.size() - q.RangeStart()) + 2500;
    return r;
  });
  const std::string url = origin.Url("/twice.bin");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_TRUE(resource == got.body) << got.body.size();
  const auto requests = origin.Requests();
  ASSERT_EQ(3u, requests.size()) << proxy.view().Text();
  EXPECT_EQ("bytes=3000-", requests[1].Field("Range"));
  EXPECT_EQ("bytes=5500-", requests[2].Field("Range"));
  EXPECT_EQ(1, requests[2].CountFields("Range"));
  EXPECT_EQ(1, requests[2].CountFields("If-Range"));
  EXPECT_EQ("GET," + url + ",206,W", proxy.LogFileTexts().back());
  EXPECT_TRUE(resource == ReadFileText(proxy.DataFile(HostLevel(origin) + "/twice.bin")));
}

// A chunked answer to the range request carries its framing in the body
// bytes: spliced on, it would corrupt what the browser and the cache get.
TEST(ForwardingCorners, ChunkedAnswerToTheRangeRequestIsNotSplicedOn) {
  const std::string resource = PatternBody(10000);
  const struct {
    const char* name;
    std::string status;
    std::string fields;
  } kAnswers[] = {
      {"full answer", "200 OK", "Transfer-Encoding: chunked\r\n"},
      {"range answer", "206 Partial Content",
       "Content-Range: bytes 4000-9999/10000\r\nTransfer-Encoding: chunked\r\n"},
  };
  for (const auto& a : kAnswers) {
    SCOPED_TRACE(a.name);
    ProxyHarness proxy;
    OriginServer origin([&](const OriginRequest&, int index) {
      if (index == 0) {
        OriginReply r = OriginReply::Ok(resource, true, "Accept-Ranges: bytes\r\n");
        r.sendLimit = r.bytes.size() - resource.size() + 4000;
        return r;
      }
      const std::string rest = a.status[1] == '0' ? resource : resource.substr(4000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", rest.size());
      return OriginReply::Make(a.status, a.fields, size + rest + "\r\n0\r\n\r\n");
    });
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/c.bin")));
    const std::string view = proxy.view().Text();
    EXPECT_EQ(2, origin.ConnectionCount());
    EXPECT_TRUE(resource.substr(0, 4000) == got.body) << got.body.size();
    EXPECT_TRUE(Contains(view, "-- Forward response Failed\r\n")) << view;
    EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/c.bin")));
  }
}

// A server may answer an open range with less than the rest; what is still
// missing is asked for again, and a short body never counts as complete.
TEST(ForwardingCorners, RangeAnswerShorterThanTheRestIsContinued) {
  ProxyHarness proxy;
  const std::string resource = PatternBody(10000);
  OriginServer origin([&](const OriginRequest& q, int index) {
    if (index == 0) {
      OriginReply r = OriginReply::Ok(resource, true, "Accept-Ranges: bytes\r\n");
      r.sendLimit = r.bytes.size() - resource.size() + 4000;
      return r;
    }
    // At most 2000 bytes per answer.
    const long start = q.RangeStart();
    const long last = std::min<long>(start + 1999, 9999);
    return OriginReply::Make("206 Partial Content",
                             "Content-Range: bytes " + std::to_string(start) + "-" +
                                 std::to_string(last) + "/10000\r\nContent-Length: " +
                                 std::to_string(last - start + 1) + "\r\n",
                             resource.substr(start, last - start + 1));
  });
  const std::string url = origin.Url("/capped.bin");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_TRUE(resource == got.body) << got.body.size();
  const auto requests = origin.Requests();
  ASSERT_EQ(4u, requests.size()) << proxy.view().Text();
  EXPECT_EQ("bytes=4000-", requests[1].Field("Range"));
  EXPECT_EQ("bytes=6000-", requests[2].Field("Range"));
  EXPECT_EQ("bytes=8000-", requests[3].Field("Range"));
  EXPECT_TRUE(resource == ReadFileText(proxy.DataFile(HostLevel(origin) + "/capped.bin")));
  EXPECT_EQ("GET," + url + ",206,W", proxy.LogFileTexts().back());
}

// Which forwarded answers are stored: the request's and the answer's own
// flags decide, never CacheActive or the extension lists (those only
// concern reading the cache).
TEST(ForwardingCorners, WhichAnswersAreStored) {
  const struct {
    const char* name;
    std::string method;
    std::string path;
    std::string requestFields;
    std::string status;
    std::string responseFields;
    std::function<void(ProxySettings&)> configure;
    bool stored;
  } kCases[] = {
      {"plain 200", "GET", "/s/a.txt", "", "200 OK", "", nullptr, true},
      {"any 2xx status", "GET", "/s/a.txt", "", "203 Non-Authoritative Information", "", nullptr,
       true},
      {"a redirect", "GET", "/s/a.txt", "", "301 Moved Permanently",
       "Location: http://127.0.0.1/x\r\n", nullptr, false},
      {"answer says no-store", "GET", "/s/a.txt", "", "200 OK", "Cache-Control: no-store\r\n",
       nullptr, false},
      {"answer says no-cache, in capitals", "GET", "/s/a.txt", "", "200 OK",
       "Cache-Control: max-age=0, No-Cache\r\n", nullptr, false},
      {"answer with Content-Range", "GET", "/s/a.txt", "", "200 OK",
       "Content-Range: bytes 0-4/5\r\n", nullptr, false},
      {"request with credentials", "GET", "/s/a.txt", "Authorization: Basic dTpw\r\n", "200 OK",
       "", nullptr, false},
      {"request says no-store", "GET", "/s/a.txt", "Cache-Control: no-store\r\n", "200 OK", "",
       nullptr, false},
      {"a reload is stored", "GET", "/s/a.txt", "Cache-Control: no-cache\r\nPragma: no-cache\r\n",
       "200 OK", "", nullptr, true},
      {"POST", "POST", "/s/a.txt", "Content-Length: 0\r\n", "200 OK", "", nullptr, false},
      // An answer to a query would become the copy of the URL without it.
      {"a query", "GET", "/s/q.cgi?a=1", "", "200 OK", "", nullptr, false},
      {"a query to a ForceCacheExt extension", "GET", "/s/q.js?callback=x", "", "200 OK", "",
       [](ProxySettings& st) { st.SetForceCacheExt("js;"); }, true},
      {"a query to another extension than ForceCacheExt's", "GET", "/s/q.cgi?a=1", "", "200 OK",
       "", [](ProxySettings& st) { st.SetForceCacheExt("js;"); }, false},
      {"CacheActive off", "GET", "/s/a.txt", "", "200 OK", "",
       [](ProxySettings& st) { st.SetCacheActive(0); }, true},
      {"NoCacheExt", "GET", "/s/a.txt", "", "200 OK", "",
       [](ProxySettings& st) { st.SetNoCacheExt("txt;"); }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxyHarness proxy;
    if (c.configure) c.configure(proxy.settings());
    OriginServer origin([&](const OriginRequest&, int) {
      return OriginReply::Make(c.status, c.responseFields + "Content-Length: 5\r\n", "hello");
    });
    const std::string url = origin.Url(c.path);
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(url, c.requestFields, c.method));
    EXPECT_EQ("hello", got.body);
    const std::string view = proxy.view().Text();
    const std::string code = c.status.substr(0, 3);
    ASSERT_FALSE(proxy.LogFileTexts().empty());
    if (c.stored) {
      EXPECT_TRUE(Contains(view, "-- Forward response OK, and Store to [")) << view;
      EXPECT_EQ(c.method + "," + url + "," + code + ",W", proxy.LogFileTexts().back());
    } else {
      EXPECT_TRUE(Contains(view, "-- Forward response OK\r\n")) << view;
      EXPECT_EQ(c.method + "," + url + "," + code + ",N", proxy.LogFileTexts().back());
    }
    bool anyDataFile = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(proxy.cacheDir()))
      if (e.is_regular_file() && e.path().extension() != ".Hhd") anyDataFile = true;
    EXPECT_EQ(c.stored, anyDataFile);
  }
}

// The chunk framing shows where a chunked body ends: a server that closes
// before the last chunk has cut it short, and nothing is stored.
TEST(ForwardingCorners, ChunkedBodyCutShortByACloseIsAFailedForward) {
  ProxyHarness proxy;
  const std::string cut = "5\r\nhello\r\n6\r\n wor";
  OriginServer origin([&](const OriginRequest&, int) {
    return OriginReply::Make("200 OK", "Accept-Ranges: bytes\r\nTransfer-Encoding: chunked\r\n",
                             cut);
  });
  const std::string url = origin.Url("/cut.txt");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ(cut, got.body);
  const std::string view = proxy.view().Text();
  EXPECT_TRUE(Contains(view, "-- Can not use Byte-Range-Operation.\r\n-- Forward response Failed\r\n"))
      << view;
  EXPECT_EQ(1, origin.ConnectionCount());
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/cut.txt")));
  for (const auto& line : proxy.LogFileTexts()) EXPECT_FALSE(Contains(line, url));
}

// A close after the last chunk, with only the final blank line missing,
// loses no body byte: the forward stays complete.
TEST(ForwardingCorners, ChunkedBodyClosedAfterItsLastChunkIsComplete) {
  ProxyHarness proxy;
  const std::string body = "5\r\nhello\r\n0\r\n";
  OriginServer origin([&](const OriginRequest&, int) {
    return OriginReply::Make("200 OK", "Transfer-Encoding: chunked\r\n", body);
  });
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/last.txt")));
  EXPECT_EQ(body, got.body);
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response OK, and Store to ["));
  EXPECT_EQ(body, ReadFileText(proxy.DataFile(HostLevel(origin) + "/last.txt")));
}

}  // namespace
}  // namespace korvane::ktest
