// The size limit of the main cache directory: the least recently used
// copies go, the ones in use and the most recently used ones stay.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr auto kIdle = std::chrono::seconds(20);

// The bytes of every file below `dir`.
std::int64_t DiskBytes(const std::filesystem::path& dir) {
  std::int64_t total = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    if (item.is_regular_file()) total += static_cast<std::int64_t>(item.file_size());
  }
  return total;
}

OriginServer::Script Bodies(const std::string& small, const std::string& big) {
  return [small, big](const OriginRequest& request, int) {
    return OriginReply::Ok(request.target == "/big.bin" ? big : small, true,
                           "Content-Type: application/octet-stream\r\n");
  };
}

// A browser that reads only when told: its receive buffer is small, so an
// answer larger than the proxy's send buffer keeps the proxy sending.
class SlowBrowser {
 public:
  explicit SlowBrowser(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SlowBrowser() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until `n` bytes in all have arrived, the peer closed or 30 s passed.
  const std::string& ReadUpTo(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (got_.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t r = ::recv(fd_, buffer, std::min(sizeof buffer, n - got_.size()), 0);
      if (r <= 0) break;
      got_.append(buffer, static_cast<size_t>(r));
    }
    return got_;
  }

 private:
  int fd_ = -1;
  std::string got_;
};

// The most a loopback send buffer may grow to.
std::int64_t MaxSendBuffer() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::int64_t low = 0, initial = 0, most = 0;
  if (in >> low >> initial >> most) return most;
  return 4 * kMiB;
}

TEST(CacheLimit, StaysUnderTheLimitAndKeepsTheMostRecentlyUsed) {
  ProxyHarness proxy;
  const std::string body = PatternBody(100 * 1024);
  OriginServer origin(Bodies(body, body));
  ASSERT_TRUE(proxy.care().WaitIdle(kIdle));  // the start-up walk of the empty cache
  ASSERT_TRUE(proxy.settings().SetCacheLimitMB(1));
  auto path = [](int i) { return "/c/" + std::to_string(i) + ".bin"; };

  std::int64_t oneCopy = 0;
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(body, LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path(i)))).body);
    ASSERT_TRUE(proxy.care().WaitIdle(kIdle));
    if (i == 0) {
      oneCopy = DiskBytes(proxy.cacheDir());
    } else {
      // Copy 0 is used after every store: it is never the least recently used.
      const int connections = origin.ConnectionCount();
      ASSERT_EQ(body,
                LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path(0)))).body);
      EXPECT_EQ(connections, origin.ConnectionCount()) << "copy 0 came from the cache";
    }
    EXPECT_LE(DiskBytes(proxy.cacheDir()), kMiB + oneCopy);
  }

  EXPECT_TRUE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + path(0))));
  EXPECT_TRUE(std::filesystem::exists(proxy.HeaderFile(HostLevel(origin) + path(0))));
  // The survivors are the newest copies: once one survives, all later ones do,
  // and each copy is there with both of its files or not at all.
  int survivors = 0;
  bool survived = false;
  for (int i = 1; i < 30; ++i) {
    SCOPED_TRACE(i);
    const bool data = std::filesystem::exists(proxy.DataFile(HostLevel(origin) + path(i)));
    EXPECT_EQ(data, std::filesystem::exists(proxy.HeaderFile(HostLevel(origin) + path(i))));
    if (survived) {
      EXPECT_TRUE(data);
    }
    survived = survived || data;
    survivors += data ? 1 : 0;
  }
  EXPECT_TRUE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + path(29))));
  // 90 % of 1 MiB holds eight copies of 100 KiB besides copy 0; fewer than
  // five would mean eviction removed far more than it had to.
  EXPECT_GE(survivors, 5);
  EXPECT_LE(survivors, 9);
  EXPECT_NE(std::string::npos, proxy.view().Text().find("-- Cache over its limit: "));
}

TEST(CacheLimit, ACopyBeingServedWhileEvictionRunsArrivesWhole) {
  ProxyHarness proxy;
  const std::string small = PatternBody(100 * 1024);
  // Larger than any send buffer plus the browser's receive buffer: the proxy
  // is still sending it when the eviction runs.
  const std::string big = PatternBody(static_cast<size_t>(MaxSendBuffer() + 2 * kMiB));
  OriginServer origin(Bodies(small, big));
  ASSERT_EQ(big.size(),
            LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/big.bin"))).body.size());
  ASSERT_TRUE(proxy.care().WaitIdle(kIdle));
  const std::filesystem::path bigData = proxy.DataFile(HostLevel(origin) + "/big.bin");
  ASSERT_TRUE(std::filesystem::exists(bigData));

  SlowBrowser browser(proxy.port());
  ASSERT_TRUE(browser.connected());
  ASSERT_TRUE(browser.Send(GetRequest(origin.Url("/big.bin"))));
  // The header and the first body bytes: the data file is open now.
  const std::string& head = browser.ReadUpTo(4096);
  const size_t headEnd = head.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, headEnd);
  ASSERT_GT(head.size(), headEnd + 4);

  // The big copy alone is over the new limit, and it is the least recently
  // used: the next store starts an eviction run that reaches it.
  ASSERT_TRUE(proxy.settings().SetCacheLimitMB(1));
  ASSERT_EQ(small, LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/s.bin"))).body);
  ASSERT_TRUE(proxy.care().WaitIdle(kIdle));
  EXPECT_NE(std::string::npos, proxy.view().Text().find("-- Cache over its limit: "));
  // In use, so left alone.
  EXPECT_TRUE(std::filesystem::exists(bigData));

  const std::string& all = browser.ReadUpTo(headEnd + 4 + big.size());
  ASSERT_EQ(headEnd + 4 + big.size(), all.size());
  EXPECT_TRUE(all.compare(headEnd + 4, std::string::npos, big) == 0) << "the body arrived whole";
}

// A hit on a copy the index knows opens its files without looking first: a
// file that went (or emptied) behind the proxy's back is looked for as
// always, and the answer comes from the origin again.
TEST(CacheLimit, ACopyTheIndexKnowsWhoseFilesWentIsFetchedAgain) {
  const struct {
    const char* name;
    bool header;  // the header file rather than the data file
    bool empty;   // emptied rather than removed
  } kCases[] = {
      {"header removed", true, false},
      {"data removed", false, false},
      {"data emptied", false, true},
  };
  ProxyHarness proxy;
  const std::string body = PatternBody(4096);
  OriginServer origin(Bodies(body, body));
  ASSERT_TRUE(proxy.care().WaitIdle(kIdle));
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/gone/" + std::to_string(n++) + ".bin";
    ASSERT_EQ(body, LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).body);
    ASSERT_TRUE(proxy.care().WaitIdle(kIdle));
    ASSERT_TRUE(proxy.care().index().Find(HostLevel(origin) + path).has_value());
    int connections = origin.ConnectionCount();
    ASSERT_EQ(body, LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).body);
    EXPECT_EQ(connections, origin.ConnectionCount()) << "the second answer is a hit";

    const std::filesystem::path file = c.header ? proxy.HeaderFile(HostLevel(origin) + path)
                                                : proxy.DataFile(HostLevel(origin) + path);
    if (c.empty) {
      std::ofstream(file, std::ios::trunc).close();
    } else {
      ASSERT_TRUE(std::filesystem::remove(file));
    }
    connections = origin.ConnectionCount();
    EXPECT_EQ(body, LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).body);
    EXPECT_EQ(connections + 1, origin.ConnectionCount()) << "the third answer came from the origin";
  }
}

}  // namespace
}  // namespace korvane::ktest
