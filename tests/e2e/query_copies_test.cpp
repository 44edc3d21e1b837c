// Copies of URLs with a query (QueryCopies), end to end: each query its own
// copy, kept only with freshness or a validator, never served for the plain
// URL; and with the setting off no query is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

// "/thumb?id=7" answers "thumb id=7" with max-age; "/nostore?..." says
// no-store; "/bare?..." says nothing of freshness; "/x" and its queries
// answer with their target.
OriginServer::Script Answers() {
  return [](const OriginRequest& request, int) {
    const std::string& t = request.target;
    if (t.rfind("/nostore", 0) == 0) {
      return OriginReply::Ok("secret " + t, true, "Cache-Control: no-store\r\n");
    }
    if (t.rfind("/bare", 0) == 0) return OriginReply::Ok("bare " + t, true, "");
    if (t.rfind("/etag", 0) == 0) return OriginReply::Ok("tagged " + t, true, "ETag: \"v1\"\r\n");
    return OriginReply::Ok("body of " + t, true, "Cache-Control: max-age=600\r\n");
  };
}

ProxyHarness::Options WithQueryCopies(bool on) {
  ProxyHarness::Options options;
  options.cacheLines = on ? "QueryCopies=1\n" : "";
  return options;
}

std::string Get(const ProxyHarness& proxy, const std::string& url) {
  return LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body;
}

TEST(QueryCopies, EachQueryIsItsOwnCopy) {
  ProxyHarness proxy(WithQueryCopies(true));
  OriginServer origin(Answers());
  for (const char* q : {"/thumb?id=7", "/thumb?id=8", "/etag?v=1"}) {
    EXPECT_EQ((std::string(q).rfind("/etag", 0) == 0 ? "tagged " : "body of ") + std::string(q),
              Get(proxy, origin.Url(q)));
  }
  EXPECT_TRUE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/thumb?id=7")));
  EXPECT_TRUE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/thumb?id=8")));
  EXPECT_TRUE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/etag?v=1")));
  const int before = origin.ConnectionCount();
  EXPECT_EQ("body of /thumb?id=8", Get(proxy, origin.Url("/thumb?id=8")));
  EXPECT_EQ("body of /thumb?id=7", Get(proxy, origin.Url("/thumb?id=7")));
  EXPECT_EQ(before, origin.ConnectionCount());  // both from their copies
  // Offline too.
  proxy.settings().SetOfflineMode(1);
  EXPECT_EQ("body of /thumb?id=7", Get(proxy, origin.Url("/thumb?id=7")));
}

TEST(QueryCopies, OnlyAnswersThatSayHowLongOrHowToCheckAreKept) {
  ProxyHarness proxy(WithQueryCopies(true));
  OriginServer origin(Answers());
  for (const char* q : {"/nostore?a=1", "/bare?a=1"}) {
    SCOPED_TRACE(q);
    Get(proxy, origin.Url(q));
    const std::string path(q);
    EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + path)));
    EXPECT_FALSE(std::filesystem::exists(
        proxy.DataFile(HostLevel(origin) + path.substr(0, path.find('?')))));
  }
}

TEST(QueryCopies, AQueryCopyNeverAnswersThePlainUrl) {
  ProxyHarness proxy(WithQueryCopies(true));
  OriginServer origin(Answers());
  EXPECT_EQ("body of /x?callback=EVIL", Get(proxy, origin.Url("/x?callback=EVIL")));
  EXPECT_EQ("body of /x", Get(proxy, origin.Url("/x")));
  EXPECT_EQ("body of /x?callback=EVIL", Get(proxy, origin.Url("/x?callback=EVIL")));
  EXPECT_EQ("body of /x", Get(proxy, origin.Url("/x")));
  EXPECT_EQ("body of /x?callback=other", Get(proxy, origin.Url("/x?callback=other")));
  // And the plain copy answers no query.
  EXPECT_EQ("body of /x?y", Get(proxy, origin.Url("/x?y")));
}

TEST(QueryCopies, SwitchedOffNoQueryIsKept) {
  ProxyHarness proxy(WithQueryCopies(false));
  OriginServer origin(Answers());
  EXPECT_EQ("body of /thumb?id=7", Get(proxy, origin.Url("/thumb?id=7")));
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/thumb?id=7")));
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/thumb")));
  const int before = origin.ConnectionCount();
  EXPECT_EQ("body of /thumb?id=7", Get(proxy, origin.Url("/thumb?id=7")));
  EXPECT_EQ(before + 1, origin.ConnectionCount());
  EXPECT_TRUE(proxy.view().WaitFor("-- Reload (Query parameters exist)"));
}

}  // namespace
}  // namespace korvane::ktest
