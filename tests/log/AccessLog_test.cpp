#include "log/AccessLog.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileText.h"
#include "support/NativeLogParser.h"
#include "support/TempDir.h"

using namespace korvane;

namespace {

AccessRecord Record(AccessResult result, int status, AccessHierarchy hierarchy) {
  AccessRecord r;
  r.startMillis = 1766239200123;
  r.elapsedMillis = 180;
  r.clientIp = "127.0.0.1";
  r.result = result;
  r.status = status;
  r.bytes = 5120;
  r.method = "GET";
  r.url = "http://h.test/a";
  r.hierarchy = hierarchy;
  r.peer = hierarchy == AccessHierarchy::kNone ? "" : "h.test";
  r.contentType = "text/html";
  return r;
}

TEST(AccessLogFormatTest, EveryDecisionMakesOneLineOfTenWords) {
  const struct {
    AccessResult result;
    int status;
    AccessHierarchy hierarchy;
    std::string want;
  } kCases[] = {
      {AccessResult::kHit, 200, AccessHierarchy::kNone,
       "1766239200.303    180 127.0.0.1 TCP_HIT/200 5120 GET http://h.test/a - HIER_NONE/- text/html\n"},
      {AccessResult::kMiss, 200, AccessHierarchy::kDirect,
       "1766239200.303    180 127.0.0.1 TCP_MISS/200 5120 GET http://h.test/a - HIER_DIRECT/h.test text/html\n"},
      {AccessResult::kRefreshUnmodified, 200, AccessHierarchy::kParent,
       "1766239200.303    180 127.0.0.1 TCP_REFRESH_UNMODIFIED/200 5120 GET http://h.test/a - FIRSTUP_PARENT/h.test text/html\n"},
      {AccessResult::kRefreshModified, 200, AccessHierarchy::kDirect,
       "1766239200.303    180 127.0.0.1 TCP_REFRESH_MODIFIED/200 5120 GET http://h.test/a - HIER_DIRECT/h.test text/html\n"},
      {AccessResult::kDenied, 503, AccessHierarchy::kNone,
       "1766239200.303    180 127.0.0.1 TCP_DENIED/503 5120 GET http://h.test/a - HIER_NONE/- text/html\n"},
      {AccessResult::kOfflineHit, 200, AccessHierarchy::kNone,
       "1766239200.303    180 127.0.0.1 TCP_OFFLINE_HIT/200 5120 GET http://h.test/a - HIER_NONE/- text/html\n"},
      {AccessResult::kTunnel, 200, AccessHierarchy::kDirect,
       "1766239200.303    180 127.0.0.1 TCP_TUNNEL/200 5120 GET http://h.test/a - HIER_DIRECT/h.test text/html\n"},
      {AccessResult::kNone, 0, AccessHierarchy::kNone,
       "1766239200.303    180 127.0.0.1 NONE/000 5120 GET http://h.test/a - HIER_NONE/- text/html\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, FormatAccessLine(Record(c.result, c.status, c.hierarchy)));
  }
  // An answer that broke off after it began says so after its decision.
  AccessRecord cut = Record(AccessResult::kMiss, 200, AccessHierarchy::kDirect);
  cut.aborted = true;
  EXPECT_EQ(
      "1766239200.303    180 127.0.0.1 TCP_MISS_ABORTED/200 5120 GET http://h.test/a - "
      "HIER_DIRECT/h.test text/html\n",
      FormatAccessLine(cut));
}

TEST(AccessLogFormatTest, FieldsStayOneWordAndPasswordsAreMasked) {
  AccessRecord r = Record(AccessResult::kMiss, 200, AccessHierarchy::kDirect);
  r.url = "http://user:secret@h.test/a b\r\n";
  r.contentType = " text/html; charset=utf-8";
  r.startMillis = 7;  // leading zeros of the milliseconds
  r.elapsedMillis = 1234567;
  r.method.clear();
  EXPECT_EQ("1234.574 1234567 127.0.0.1 TCP_MISS/200 5120 - http://user:***@h.test/a%20b%0D%0A"
            " - HIER_DIRECT/h.test text/html\n",
            FormatAccessLine(r));
}

TEST(AccessLogFormatTest, QueriesAreLeftOutUnlessKept) {
  AccessRecord r = Record(AccessResult::kMiss, 200, AccessHierarchy::kDirect);
  const struct {
    std::string url;
    bool withQuery;
    std::string logged;
  } kCases[] = {
      {"http://h.test/s?q=private", false, " http://h.test/s "},
      {"http://h.test/s?q=private", true, " http://h.test/s?q=private "},
      {"http://h.test/?", false, " http://h.test/ "},
      {"http://u:pw@h.test/s?a=b", false, " http://u:***@h.test/s "},
      {"http://u:pw@h.test/s?a=b", true, " http://u:***@h.test/s?a=b "},
      {"h.test:443", false, " h.test:443 "},  // a tunnel's authority
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    r.url = c.url;
    EXPECT_NE(std::string::npos, FormatAccessLine(r, c.withQuery).find(c.logged));
  }
}

// The formatted lines as an analyser of the native format reads them; the
// older hierarchy names and a time without milliseconds are what it refuses.
TEST(AccessLogFormatTest, AnalysersReadEveryLineAndRefuseTheOldForms) {
  for (AccessResult result : {AccessResult::kHit, AccessResult::kMiss, AccessResult::kRefreshUnmodified,
                              AccessResult::kRefreshModified, AccessResult::kDenied,
                              AccessResult::kOfflineHit, AccessResult::kTunnel, AccessResult::kNone}) {
    for (AccessHierarchy hierarchy :
         {AccessHierarchy::kDirect, AccessHierarchy::kParent, AccessHierarchy::kNone}) {
      const std::string line = FormatAccessLine(Record(result, 200, hierarchy));
      std::string error;
      const auto e = ktest::ParseNativeLogLine(line.substr(0, line.size() - 1), error);
      ASSERT_TRUE(e.has_value()) << error << ": " << line;
      EXPECT_EQ(1766239200303, e->timeMillis);
      EXPECT_EQ(180, e->elapsedMillis);
      EXPECT_EQ(AccessResultName(result), e->code);
      EXPECT_EQ(AccessHierarchyName(hierarchy), e->hierarchy);
    }
  }
  for (const char* old : {"1766239200.123    180 127.0.0.1 TCP_MISS/200 5 GET http://h/ - DIRECT/h text/html",
                          "1766239200.123    180 127.0.0.1 TCP_HIT/200 5 GET http://h/ - NONE/- text/html",
                          "1766239200    180 127.0.0.1 TCP_HIT/200 5 GET http://h/ - HIER_NONE/- -",
                          "1766239200.123    180 127.0.0.1 TCP_HIT/200 5 GET http://h/ - HIER_NONE/- text/html; charset=x"}) {
    std::string error;
    EXPECT_FALSE(ktest::ParseNativeLogLine(old, error).has_value()) << old;
  }
}

TEST(AccessLogTest, LinesNeverGoBackInTime) {
  TempDir dir;
  AccessLog log;
  ASSERT_TRUE(log.Open("a.log", dir.path().string()));
  AccessRecord r = Record(AccessResult::kMiss, 200, AccessHierarchy::kDirect);
  // Ends at ...0.303, then one that ended 100 ms earlier (a slower worker
  // that took its lock later, or the clock set back), then a later one.
  log.Write(r);
  r.startMillis -= 100;
  log.Write(r);
  r.startMillis += 1000;
  log.Write(r);
  const std::string text = ReadTextFile((dir / "a.log").string());
  EXPECT_EQ(0u, text.find("1766239200.303 "));
  EXPECT_NE(std::string::npos, text.find("\n1766239200.303 "));
  EXPECT_NE(std::string::npos, text.find("\n1766239201.203 "));
}

TEST(AccessLogTest, RelativeNameLandsInTheBaseDirectoryAndReopenFollowsARotation) {
  TempDir dir;
  AccessLog log;
  EXPECT_FALSE(log.Open("", dir.path().string()));  // off
  ASSERT_TRUE(log.Open("access.log", dir.path().string()));
  EXPECT_EQ((dir / "access.log").string(), log.FileName());
  log.Write(Record(AccessResult::kHit, 200, AccessHierarchy::kNone));

  // What logrotate does: move the file away, then ask for a reopen.
  std::filesystem::rename(dir / "access.log", dir / "access.log.1");
  log.Write(Record(AccessResult::kMiss, 200, AccessHierarchy::kDirect));
  ASSERT_TRUE(log.Reopen());
  log.Write(Record(AccessResult::kDenied, 503, AccessHierarchy::kNone));

  const std::string old = ReadTextFile((dir / "access.log.1").string());
  const std::string current = ReadTextFile((dir / "access.log").string());
  EXPECT_NE(std::string::npos, old.find("TCP_HIT/200"));
  EXPECT_NE(std::string::npos, old.find("TCP_MISS/200"));
  EXPECT_EQ(std::string::npos, old.find("TCP_DENIED"));
  EXPECT_NE(std::string::npos, current.find("TCP_DENIED/503"));
  EXPECT_EQ(1, std::count(current.begin(), current.end(), '\n'));

  log.Close();
  log.Write(Record(AccessResult::kHit, 200, AccessHierarchy::kNone));  // closed: nothing
  EXPECT_EQ(current, ReadTextFile((dir / "access.log").string()));
  EXPECT_FALSE(log.Open("missing/dir/access.log", dir.path().string()));
}

TEST(AccessLogTest, ConcurrentWritersProduceWholeLines) {
  TempDir dir;
  AccessLog log;
  ASSERT_TRUE(log.Open((dir / "a.log").string(), ""));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, t] {
      AccessRecord r = Record(AccessResult::kMiss, 200, AccessHierarchy::kDirect);
      r.url = "http://h.test/" + std::string(300, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) log.Write(r);
    });
  }
  for (std::thread& w : writers) w.join();
  const std::string text = ReadTextFile((dir / "a.log").string());
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(std::string::npos, end);
    const std::string line = text.substr(at, end - at);
    const std::size_t path = line.find("http://h.test/");
    ASSERT_NE(std::string::npos, path);
    const char c = line[path + 14];
    EXPECT_EQ(std::string(300, c), line.substr(path + 14, 300)) << line;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(800u, lines);
}

}  // namespace
