// A download that breaks in the middle is continued with a byte range, and
// the browser sees one uninterrupted body.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

// The scenarios below repeat these two numbers as literals: "bytes=4000-", "4000-9999/10000" and
// the 6000 bytes that remain. A change here has to be made there as well.
constexpr size_t kSize = 10000;
constexpr size_t kBreak = 4000;
// Identify the version of the first answer. The proxy sends the ETag back in If-Range and must not
// join bytes of another version to those already delivered.
constexpr const char kValidators[] =
    "ETag: \"v1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// The first answer: the whole resource announced, cut after kBreak body bytes.
OriginReply BrokenFirst(const std::string& resource, std::string_view fields = kValidators) {
  OriginReply r = OriginReply::Ok(resource, true,
                                  "Accept-Ranges: bytes\r\n" + std::string(fields));
  // sendLimit counts the header too. With a header of 150 bytes the answer has 10150, so the limit
  // is 10150 - 10000 + 4000 = 4150, which is the header and 4000 body bytes.
  r.sendLimit = r.bytes.size() - resource.size() + kBreak;
  return r;
}

// A 206 answer with the rest of the resource behind `contentRange`.
OriginReply HostileRange(const std::string& resource, const std::string& contentRange) {
  // The range is written exactly as given, while the length and the 6000 body bytes are true, so a
  // refusal can only come from the range.
  return OriginReply::Make("206 Partial Content",
                           "Content-Range: " + contentRange + "\r\nContent-Length: " +
                               std::to_string(resource.size() - kBreak) + "\r\n",
                           resource.substr(kBreak));
}

struct Scenario {
  const char* name;
  // The answer to the range request (connection 1 and later).
  std::function<OriginReply(const std::string& resource, const OriginRequest&)> resume;
  // Matters when the server ignores the range and sends a full 200: on, the proxy goes through it
  // again; off, the download fails.
  int httpRetry = 1;
  bool complete = true;             // the browser gets the whole body
  std::string status;               // status in the log file line when complete
  std::string line;                 // a log view line that must appear
};

TEST(Resume, AnswersToTheRangeRequest) {
  const std::string kSuffix = ", In an attempt to 'RESUME' download.\r\n";
  const Scenario kScenarios[] = {
      {"206 single part",
       [](const std::string& res, const OriginRequest& q) {
         return RangeReplies::Single(res, q.RangeStart(), kValidators);
       },
       1, true, "206", "-- Original 'RESUME' response header. ["},
      {"206 multipart",
       [](const std::string& res, const OriginRequest& q) {
         return RangeReplies::Multipart(res, q.RangeStart());
       },
       1, true, "206", ""},
      {"206 multipart without length",
       [](const std::string& res, const OriginRequest& q) {
         return RangeReplies::Multipart(res, q.RangeStart(), "sep42", false);
       },
       1, true, "206", ""},
      {"206 starting before the delivered bytes",
       [](const std::string& res, const OriginRequest& q) {
         return RangeReplies::Single(res, q.RangeStart() - 1000);
       },
       1, true, "206", ""},
      {"206 without Content-Type",
       [](const std::string& res, const OriginRequest& q) {
         const long start = q.RangeStart();
         return OriginReply::Make("206 Partial Content",
                                  "Content-Range: bytes " + std::to_string(start) + "-9999/10000\r\n"
                                  "Content-Length: " + std::to_string(res.size() - start) + "\r\n",
                                  res.substr(start));
       },
       1, true, "206", ""},
      {"200 with HttpRetry on",
       [](const std::string& res, const OriginRequest&) { return OriginReply::Ok(res, true, kValidators); },
       1, true, "200", ""},
      {"200 with HttpRetry off",
       [](const std::string& res, const OriginRequest&) { return OriginReply::Ok(res); }, 0, false,
       "", "-- Original 'RESUME' response header. ["},
      {"416",
       [](const std::string& res, const OriginRequest&) { return RangeReplies::NotSatisfiable(res); },
       1, false, "", "-- Invalid Response status code(416) for Byte-Range-Operation" + kSuffix},
      // Hostile ranges: numbers a peer writes are read range-checked, and
      // an answer whose range cannot be trusted sends no byte of it.
      {"a negative first byte",
       [](const std::string& res, const OriginRequest&) {
         return HostileRange(res, "bytes -1-9223372036854775807/10000");
       },
       1, false, "", "-- Can not parse 'Content-Range' header" + kSuffix},
      {"a last byte at the limit of 63 bits",
       [](const std::string& res, const OriginRequest&) {
         return HostileRange(res, "bytes 4000-9223372036854775807/*");
       },
       1, false, "", "-- Can not parse 'Content-Range' header" + kSuffix},
      {"a last byte beyond 64 bits",
       [](const std::string& res, const OriginRequest&) {
         return HostileRange(res, "bytes 4000-99999999999999999999/10000");
       },
       1, false, "", "-- Can not parse 'Content-Range' header" + kSuffix},
      {"a last byte beyond the length",
       [](const std::string& res, const OriginRequest&) {
         return HostileRange(res, "bytes 4000-9999/5000");
       },
       1, false, "", "-- Can not parse 'Content-Range' header" + kSuffix},
      {"a Content-Length shorter than the range",
       [](const std::string& res, const OriginRequest&) {
         OriginReply r = HostileRange(res, "bytes 4000-9999/10000");
         const std::size_t at = r.bytes.find("Content-Length: 6000");
         r.bytes.replace(at, 20, "Content-Length: 2000");
         return r;
       },
       1, false, "", "-- 'Content-Length' is shorter than 'Content-Range'" + kSuffix},
      {"a resume answer without a version token",
       [](const std::string& res, const OriginRequest& q) {
         OriginReply r = RangeReplies::Single(res, q.RangeStart(), kValidators);
         r.bytes.replace(0, 8, "<garbage");
         return r;
       },
       1, false, "", "-- Can not parse response header" + kSuffix},
      {"another version of the resource",
       [](const std::string& res, const OriginRequest& q) {
         return RangeReplies::Single(res, q.RangeStart(), "ETag: \"v2\"\r\n");
       },
       1, false, "", ""},
      {"200 of another version",
       [](const std::string& res, const OriginRequest&) {
         return OriginReply::Ok(res, true, "Last-Modified: Mon, 07 Nov 1994 08:49:37 GMT\r\n");
       },
       1, false, "", ""},
  };
  const std::string resource = PatternBody(kSize);
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    ProxyHarness proxy;
    proxy.settings().SetHttpRetry(s.httpRetry);
    OriginServer origin([&](const OriginRequest& q, int index) {
      return index == 0 ? BrokenFirst(resource) : s.resume(resource, q);
    });
    const std::string url = origin.Url("/dl/file.bin");
    const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
    const std::string view = proxy.view().Text();
    EXPECT_EQ("200", got.status);
    ASSERT_EQ(2u, origin.Requests().size()) << view;
    const OriginRequest second = origin.Requests()[1];
    EXPECT_EQ(1, second.CountFields("Range"));
    EXPECT_EQ("bytes=4000-", second.Field("Range"));
    EXPECT_TRUE(Contains(second.head, "\r\nRange: bytes=4000-\r\n")) << second.head;
    EXPECT_EQ("\"v1\"", second.Field("If-Range"));
    if (!s.line.empty()) {
      EXPECT_TRUE(Contains(view, s.line)) << view;
    }

    const std::string stored = HostLevel(origin) + "/dl/file.bin";
    if (s.complete) {
      EXPECT_EQ(resource.size(), got.body.size());
      EXPECT_TRUE(resource == got.body);
      EXPECT_TRUE(resource == ReadFileText(proxy.DataFile(stored)));
      // The header file is the first response's, never the resume answer's.
      EXPECT_EQ(0u, ReadFileText(proxy.HeaderFile(stored)).rfind("HTTP/1.1 200 OK\r\n", 0));
      EXPECT_EQ("GET," + url + "," + s.status + ",W", proxy.LogFileTexts().back());
      EXPECT_TRUE(Contains(view, "-- Forward response OK, and Store to ["));
    } else {
      // What the browser got is the first part, and nothing after it.
      EXPECT_TRUE(resource.substr(0, kBreak) == got.body);
      EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(stored)));
      EXPECT_TRUE(Contains(view, "-- Forward response Failed\r\n"));
      EXPECT_FALSE(Contains(proxy.LogFileTexts().back(), url));
    }
  }
}

TEST(Resume, AResumeAnswerWithAnUnstorableStatusLineIsRelayedButNotKept) {
  const std::string resource = PatternBody(kSize);
  ProxyHarness proxy;
  OriginServer origin([&](const OriginRequest& q, int index) {
    if (index == 0) return BrokenFirst(resource);
    OriginReply r = RangeReplies::Single(resource, q.RangeStart(), kValidators);
    // "HTTX/1.1" still has the shape of a version token, so the answer is read and its bytes are
    // used, unlike the "garbage" case above.
    r.bytes.replace(0, 4, "HTTX");
    return r;
  });
  const std::string url = origin.Url("/dl/httx.bin");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_TRUE(resource == got.body);
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/dl/httx.bin")));
  EXPECT_EQ("GET," + url + ",206,N", proxy.LogFileTexts().back());
}

// A break before the first body byte: the copy is still the first answer's
// header with the resumed body.
TEST(Resume, ABreakBeforeAnyBodyByteStillStoresTheFirstHeader) {
  const std::string resource = PatternBody(kSize);
  ProxyHarness proxy;
  OriginServer origin([&](const OriginRequest& q, int index) {
    if (index > 0) return RangeReplies::Single(resource, q.RangeStart(), kValidators);
    OriginReply first = BrokenFirst(resource);
    // Bytes minus body leaves the length of the header, so the break falls exactly between header
    // and body.
    first.sendLimit = first.bytes.size() - resource.size();  // the header alone
    return first;
  });
  const std::string url = origin.Url("/dl/early.bin");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("200", got.status);
  EXPECT_TRUE(resource == got.body);
  ASSERT_EQ(2u, origin.Requests().size());
  // Nothing was delivered, and the request still asks for a range, from byte 0 on.
  EXPECT_EQ("bytes=0-", origin.Requests()[1].Field("Range"));
  const std::string stored = HostLevel(origin) + "/dl/early.bin";
  EXPECT_TRUE(resource == ReadFileText(proxy.DataFile(stored)));
  const std::string header = ReadFileText(proxy.HeaderFile(stored));
  // rfind() with position 0 looks only at the very start, so this tests that the stored header
  // begins with the first answer's status line and not with a 206.
  EXPECT_EQ(0u, header.rfind("HTTP/1.1 200 OK\r\n", 0)) << header;
  EXPECT_EQ("GET," + url + ",206,W", proxy.LogFileTexts().back());
}

TEST(Resume, WhenNoResumeIsMade) {
  const std::string resource = PatternBody(kSize);
  const struct {
    const char* name;
    // Runs on the new proxy's settings before any request is made.
    std::function<void(ProxySettings&)> configure;
    std::string firstFields;
    std::string extraRequest;
    // One means that no second attempt was made; only the last case gets as far as a resume.
    int connections;
    std::string line;
  } kCases[] = {
      {"ResumeDownload off", [](ProxySettings& s) { s.SetResumeDownload(0); }, "Accept-Ranges: bytes\r\n", "", 1,
       "-- Disconnected from server while forwarding(4000/10000 Bytes)\r\n"},
      {"server does not take ranges", [](ProxySettings&) {}, "Accept-Ranges: none\r\n", "", 1,
       "-- Can not use Byte-Range-Operation.\r\n"},
      {"request with credentials", [](ProxySettings&) {}, "Accept-Ranges: bytes\r\n",
       "Authorization: Basic dXNlcjpwdw==\r\n", 1, "-- Can not use Byte-Range-Operation.\r\n"},
      {"Retry 1: one resume, two connections", [](ProxySettings& s) { s.SetRetry(1); },
       "Accept-Ranges: bytes\r\n", "", 2, "-- Forward response Failed\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxyHarness proxy;
    c.configure(proxy.settings());
    // Every answer breaks after 4000 bytes of what it sends.
    OriginServer origin([&](const OriginRequest& q, int) {
      // A request without a range gets the whole resource with the case's own fields, a resume
      // gets the rest.
      OriginReply r = q.RangeStart() > 0 ? RangeReplies::Single(resource, q.RangeStart())
                                         : OriginReply::Ok(resource, true, c.firstFields);
      // The body's size is taken off first, which leaves the header, and 4000 is added. A resume
      // from 4000 has 6000 bytes to send and breaks after 4000, so even then only 8000 of 10000
      // could arrive, and Retry 1 permits no third connection.
      r.sendLimit = r.bytes.size() - (q.RangeStart() > 0 ? resource.size() - q.RangeStart()
                                                         : resource.size()) + kBreak;
      return r;
    });
    const ReceivedResponse got = LoopbackClient::Exchange(
        proxy.port(), GetRequest(origin.Url("/r.bin"), c.extraRequest));
    EXPECT_EQ(c.connections, origin.ConnectionCount());
    EXPECT_TRUE(Contains(proxy.view().Text(), c.line)) << proxy.view().Text();
    EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response Failed\r\n"));
    EXPECT_LT(got.body.size(), resource.size());
  }
}

TEST(Resume, BreaksOfEveryKindAreResumedOnANewConnection) {
  const struct {
    const char* name;
    bool silent;  // stops sending but keeps the connection
    bool reset;   // closes with a reset instead of a FIN
  } kBreaks[] = {
      {"close", false, false},
      {"reset", false, true},
      {"silence", true, false},
  };
  const std::string resource = PatternBody(kSize);
  for (const auto& k : kBreaks) {
    SCOPED_TRACE(k.name);
    ProxyHarness proxy;
    // The silent server neither sends nor closes, so nothing but a timeout can end that read; a
    // short one keeps the test quick.
    ProxyHarness::SetTimeout(1, std::chrono::milliseconds(150));
    OriginServer origin([&](const OriginRequest& q, int index) {
      if (index > 0) return RangeReplies::Single(resource, q.RangeStart());
      // The empty fields leave out the validators, so the resume has to work without anything to
      // compare versions by.
      OriginReply r = BrokenFirst(resource, "");
      r.holdOpen = k.silent;
      r.resetOnClose = k.reset;
      return r;
    });
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/broken.bin")));
    EXPECT_EQ(resource.size(), got.body.size());
    EXPECT_TRUE(resource == got.body);
    EXPECT_EQ(2, origin.ConnectionCount());
    // Without validators in the first answer there is no If-Range.
    EXPECT_FALSE(origin.Requests()[1].HasField("If-Range"));
  }
}

}  // namespace
}  // namespace korvane::ktest
