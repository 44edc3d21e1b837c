// What is on disk answers when nothing else can: a hard reload offline, a
// stored no-cache copy and a Vary copy without its side record offline and
// from read-only trees, and (ServeStaleOnError) the copy when the origin
// cannot be reached, refuses, stays silent or fails with a 5xx.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/ProxyHarness.h"
#include "http/HttpDate.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"
#include "support/TempDir.h"

namespace korvane::ktest {
namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A copy written as a store of an earlier run would have left it.
void WriteCopy(const std::filesystem::path& dir, const std::string& hostAndPath,
               const std::string& fields, const std::string& body) {
  WriteFile(dir / hostAndPath, body);
  WriteFile(dir / (hostAndPath + ".Hhd"), "HTTP/1.1 200 OK\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n" + fields + "\r\n");
}

// Fresh for days by the Last-Modified rule.
OriginServer::Script Fresh() {
  return [](const OriginRequest& request, int) {
    char date[64] = {};
    char modified[64] = {};
    FormatHttpDate(std::time(nullptr), date, sizeof date);
    FormatHttpDate(std::time(nullptr) - 30 * 86400, modified, sizeof modified);
    return OriginReply::Ok("network " + request.target, true,
                           "Date: " + std::string(date) + "\r\nLast-Modified: " +
                               std::string(modified) + "\r\n");
  };
}

TEST(OfflineServing, AHardReloadOfflineGetsTheCopy) {
  ProxyHarness::Options options;
  options.withAccessLog = true;
  options.cacheLines = "AlwaysSendCache=0\n";
  ProxyHarness proxy(options);
  OriginServer origin(Fresh());
  const std::string url = origin.Url("/page.html");
  ASSERT_EQ("network /page.html", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  const struct {
    const char* name;
    const char* fields;
  } kReloads[] = {
      {"cache-control no-cache", "Cache-Control: no-cache\r\n"},
      {"pragma no-cache", "Pragma: no-cache\r\n"},
      {"max-age=0", "Cache-Control: max-age=0\r\n"},
  };
  // Online a reload still goes to the network.
  const int before = origin.ConnectionCount();
  EXPECT_EQ("200",
            LoopbackClient::Exchange(proxy.port(), GetRequest(url, kReloads[0].fields)).status);
  EXPECT_EQ(before + 1, origin.ConnectionCount());
  proxy.settings().SetOfflineMode(1);
  for (const auto& c : kReloads) {
    SCOPED_TRACE(c.name);
    const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url, c.fields));
    EXPECT_EQ("200", got.status);
    EXPECT_EQ("network /page.html", got.body);
  }
  EXPECT_EQ(before + 1, origin.ConnectionCount());
  EXPECT_TRUE(proxy.view().WaitForCount(
      "-- Reload specified by HTTP request, but OFF-Line mode: send cache", 2));
  EXPECT_TRUE(Contains(proxy.AccessLogLines().back(), "TCP_OFFLINE_HIT"));
}

TEST(OfflineServing, NoCacheAndVaryCopiesAnswerOfflineAndFromReadOnlyTrees) {
  TempDir readOnly("korvane-ro");
  ProxyHarness::Options options;
  options.cacheLines = "Conditional=1\nReadCacheDirNum=1\nReadCacheDir0=" +
                       readOnly.path().string() + "\n";
  ProxyHarness proxy(options);
  OriginServer origin([](const OriginRequest& request, int) {
    return OriginReply::Ok("network " + request.target, true, "");
  });
  const std::string host = HostLevel(origin);
  WriteCopy(proxy.cacheDir(), host + "/nocache", "Cache-Control: no-cache\r\n", "stored nocache");
  WriteCopy(proxy.cacheDir(), host + "/vary", "Vary: Accept-Language\r\n", "stored vary");
  WriteCopy(readOnly.path(), host + "/ro-nocache", "Cache-Control: no-cache\r\n", "kept nocache");
  WriteCopy(readOnly.path(), host + "/ro-vary", "Vary: Accept-Language\r\n", "kept vary");
  const auto get = [&](const char* path) {
    return LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).body;
  };
  // Online and writable: the rules as they were.
  EXPECT_EQ("network /nocache", get("/nocache"));
  WriteCopy(proxy.cacheDir(), host + "/nocache", "Cache-Control: no-cache\r\n", "stored nocache");
  EXPECT_EQ("network /vary", get("/vary"));
  WriteCopy(proxy.cacheDir(), host + "/vary", "Vary: Accept-Language\r\n", "stored vary");
  // A read-only tree's copy cannot be replaced: it answers as it is.
  EXPECT_EQ("kept nocache", get("/ro-nocache"));
  EXPECT_EQ("kept vary", get("/ro-vary"));
  proxy.settings().SetOfflineMode(1);
  EXPECT_EQ("stored nocache", get("/nocache"));
  EXPECT_EQ("stored vary", get("/vary"));
}

// The origin, made to fail after a copy of /page.html was stored.
enum class Failure { kStopped, k503, kSilent };

class StaleOnError : public ::testing::TestWithParam<Failure> {};

TEST_P(StaleOnError, TheCopyAnswersWhenTheOriginFails) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "ServeStaleOnError=1" : "off");
    ProxyHarness::Options options;
    options.withAccessLog = true;
    options.timeoutSeconds = 1;
    options.cacheLines = on ? "ServeStaleOnError=1\n" : "";
    ProxyHarness proxy(options);
    ProxyHarness::SetTimeout(1, std::chrono::milliseconds(100));
    std::atomic<bool> failing{false};
    auto origin = std::make_unique<OriginServer>([&](const OriginRequest& request, int) {
      if (!failing) return OriginReply::Ok("network " + request.target, true, "");
      if (GetParam() == Failure::k503) {
        return OriginReply::Make("503 Service Unavailable", "Content-Length: 4\r\n", "busy");
      }
      return OriginReply::Silence();
    });
    const std::string url = origin->Url("/page.html");
    ASSERT_EQ("network /page.html", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
    failing = true;
    if (GetParam() == Failure::kStopped) origin.reset();
    // A reload, so that only the failure can bring the copy.
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(url, "Pragma: no-cache\r\n"));
    if (on) {
      EXPECT_EQ("200", got.status);
      EXPECT_EQ("network /page.html", got.body);
      EXPECT_FALSE(got.Field("Age").empty());
      EXPECT_TRUE(proxy.view().WaitFor("-- Cannot reach server, send cache ["));
      EXPECT_TRUE(Contains(proxy.AccessLogLines().back(), "TCP_OFFLINE_HIT"));
    } else {
      EXPECT_NE("200", got.status);
      EXPECT_FALSE(Contains(proxy.view().Text(), "Cannot reach server"));
    }
  }
  ProxyHarness::SetTimeout(10);
}

INSTANTIATE_TEST_SUITE_P(Failures, StaleOnError,
                         ::testing::Values(Failure::kStopped, Failure::k503, Failure::kSilent),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           switch (info.param) {
                             case Failure::kStopped: return std::string("OriginStopped");
                             case Failure::k503: return std::string("OriginAnswers503");
                             case Failure::kSilent: return std::string("OriginSilent");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace korvane::ktest
