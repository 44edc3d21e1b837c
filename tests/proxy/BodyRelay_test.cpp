// The body loops of forwarding, on socket pairs standing in for the
// browser and the server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "cache/CacheFile.h"
#include "config/ProxySettings.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "proxy/BodyRelay.h"
#include "support/FileText.h"
#include "support/LayeredStream.h"
#include "support/TcpPair.h"
#include "support/TempDir.h"

using namespace korvane;

namespace {

class BodyRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSocket::SetTimeoutSource([] { return 1; });
    NetSocket::SetWaitSlice(std::chrono::milliseconds(50));
    Pair(worker_.clientSocket, browser_);
    Pair(worker_.serverSocket, server_);
  }
  void TearDown() override {
    worker_.clientSocket.Close();
    worker_.serverSocket.Close();
    CloseBrowser();
    CloseServer();
    NetSocket::SetWaitSlice(std::chrono::milliseconds(500));
  }
  static void Pair(NetSocket& ours, int& theirs) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(1, ours.Attach(fds[0]));
    theirs = fds[1];
  }
  void CloseBrowser() {
    if (browser_ >= 0) ::close(browser_);
    browser_ = -1;
  }
  void CloseServer() {
    if (server_ >= 0) ::close(server_);
    server_ = -1;
  }
  static void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  static std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

  // Relays `length` bytes of a body the server sends on a thread of its own
  // (closing afterwards when `serverCloses`) while a browser on another
  // thread reads everything; the relay's result, what the browser got and
  // the relayed count.
  struct Relayed {
    RelayResult result = RelayResult::kFailed;
    std::string received;
    std::int64_t relayed = -1;
  };
  Relayed RelayBetweenPeers(const std::string& body, long long length, CacheFile* file,
                            bool serverCloses = false) {
    Relayed out;
    std::thread serverSide([&] {
      WriteAll(server_, body);
      if (serverCloses) CloseServer();
    });
    std::thread browserSide([&] { out.received = ReadAll(browser_); });
    out.result = relay_.RelayResponseBody(length, out.relayed, file);
    worker_.clientSocket.Close();
    serverSide.join();
    browserSide.join();
    return out;
  }

  ProxySettings settings_;
  ProxyService service_{settings_};
  ProxyWorker worker_;
  BodyRelay relay_{worker_};
  int browser_ = -1;
  int server_ = -1;
};

TEST_F(BodyRelayTest, RelayResults) {
  const struct {
    const char* name;
    std::string serverSends;
    bool serverCloses;
    long long length;
    RelayResult want;
    long long relayed;
  } kCases[] = {
      {"nothing to relay", "", false, 0, RelayResult::kComplete, 0},
      {"exact length, more behind it stays unread", "0123456789tail", false, 10, RelayResult::kComplete, 10},
      {"until close", "0123456789", true, -1, RelayResult::kComplete, 10},
      {"server closes early", "01234", true, 10, RelayResult::kServerEnded, 5},
      {"server goes silent", "01234", false, 10, RelayResult::kServerEnded, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteAll(server_, c.serverSends);
    if (c.serverCloses) CloseServer();
    std::int64_t relayed = -1;
    EXPECT_EQ(c.want, relay_.RelayResponseBody(c.length, relayed, nullptr));
    EXPECT_EQ(c.relayed, relayed);
    worker_.clientSocket.Close();
    EXPECT_EQ(c.serverSends.substr(0, static_cast<size_t>(c.relayed)), ReadAll(browser_));
  }
}

TEST_F(BodyRelayTest, BrowserGoneFailsTheRelay) {
  CloseBrowser();
  WriteAll(server_, "0123456789");
  std::int64_t relayed = -1;
  const RelayResult r = relay_.RelayResponseBody(10, relayed, nullptr);
  // Either the send to the browser fails, or the wait for the server notices
  // the browser left.
  EXPECT_TRUE(r == RelayResult::kFailed || r == RelayResult::kServerEnded) << static_cast<int>(r);
  EXPECT_EQ(0, relayed);
}

TEST_F(BodyRelayTest, PartialSendsToASlowBrowserLoseNothing) {
  // A small send buffer makes most sends to the browser partial.
  int small = 4096;
  ASSERT_EQ(0, ::setsockopt(worker_.clientSocket.handle(), SOL_SOCKET, SO_SNDBUF, &small,
                            sizeof small));
  std::string body(300000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 253);
  const Relayed r = RelayBetweenPeers(body, static_cast<long long>(body.size()), nullptr);
  EXPECT_EQ(RelayResult::kComplete, r.result);
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), r.relayed);
  EXPECT_TRUE(body == r.received);
}

TEST_F(BodyRelayTest, CacheWriteFailureFailsTheRelay) {
  CacheFile file;  // nothing open: every write fails
  WriteAll(server_, "0123456789");
  std::int64_t relayed = 0;
  EXPECT_EQ(RelayResult::kFailed, relay_.RelayResponseBody(10, relayed, &file));
  // The browser still got the whole body.
  EXPECT_EQ(10, relayed);
}

// Large bodies move inside the system, and into the cache file beside the
// browser. A pattern that shifts every 4096 bytes shows a lost, doubled or
// misplaced block in either copy.
std::string PatternBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return body;
}

TEST_F(BodyRelayTest, LargeBodiesReachBrowserAndCacheFileAlike) {
  const struct {
    const char* name;
    std::size_t serverSends;
    bool serverCloses;
    long long length;
    RelayResult want;
  } kCases[] = {
      {"exact length, several rounds", 5 * 1024 * 1024 + 321, false, 5 * 1024 * 1024 + 321,
       RelayResult::kComplete},
      {"just at the size that takes pipes", 64 * 1024, false, 64 * 1024, RelayResult::kComplete},
      {"until close", 3 * 1024 * 1024 + 7, true, -1, RelayResult::kComplete},
      {"server closes early", 2 * 1024 * 1024, true, 4 * 1024 * 1024, RelayResult::kServerEnded},
      {"server goes silent", 1024 * 1024 + 5, false, 4 * 1024 * 1024, RelayResult::kServerEnded},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string body = PatternBody(c.serverSends);
    TempDir dir;
    CacheFile file;
    ASSERT_TRUE(file.OpenFile((dir / "copy").string(), CacheFile::OpenMode::kCreate));
    const Relayed r = RelayBetweenPeers(body, c.length, file.OpenedFile(), c.serverCloses);
    file.CloseFile();
    EXPECT_EQ(c.want, r.result);
    EXPECT_EQ(static_cast<std::int64_t>(body.size()), r.relayed);
    EXPECT_EQ(body.size(), r.received.size());
    EXPECT_TRUE(body == r.received);
    const std::string stored = ReadTextFile(dir / "copy");
    EXPECT_EQ(body.size(), stored.size());
    EXPECT_TRUE(body == stored);
  }
}

TEST_F(BodyRelayTest, AServerThatPausesMidBodyIsRelayedWithoutHoldingAPiece) {
  // Over TCP: after a burst that the browser has had, the server sends a
  // small piece and goes on only once the browser has that too, so the
  // piece must go on alone, without more bytes behind it.
  worker_.serverSocket.Close();
  CloseServer();
  ktest::TcpPair tcp;
  ASSERT_TRUE(tcp.Open());
  ASSERT_EQ(1, worker_.serverSocket.Attach(tcp.far));
  tcp.far = -1;
  server_ = tcp.near;
  tcp.near = -1;
  const std::size_t burst = 3 * 1024 * 1024;
  const std::size_t piece = 1000;
  const std::string body = PatternBody(3 * burst + piece);
  std::mutex m;
  std::condition_variable seen;
  std::size_t received = 0;
  bool pieceArrived = false;
  Relayed out;
  auto browserHas = [&](std::size_t bytes) {
    std::unique_lock<std::mutex> hold(m);
    return seen.wait_for(hold, std::chrono::seconds(10), [&] { return received >= bytes; });
  };
  std::thread serverSide([&] {
    WriteAll(server_, body.substr(0, burst));
    browserHas(burst);
    WriteAll(server_, body.substr(burst, piece));
    pieceArrived = browserHas(burst + piece);
    // Two more bursts after the pause.
    WriteAll(server_, body.substr(burst + piece, burst));
    browserHas(2 * burst + piece);
    WriteAll(server_, body.substr(2 * burst + piece));
  });
  std::thread browserSide([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(browser_, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard<std::mutex> hold(m);
      out.received.append(buf, static_cast<std::size_t>(n));
      received = out.received.size();
      seen.notify_all();
    }
  });
  out.result = relay_.RelayResponseBody(static_cast<std::int64_t>(body.size()), out.relayed, nullptr);
  worker_.clientSocket.Close();
  serverSide.join();
  browserSide.join();
  EXPECT_TRUE(pieceArrived);
  EXPECT_EQ(RelayResult::kComplete, out.result);
  EXPECT_TRUE(body == out.received);
}

TEST_F(BodyRelayTest, LargeBodyToAGoneBrowserFailsWithoutEndingTheProcess) {
  // Sending to a browser that closed raises SIGPIPE on this thread, which
  // would end the test program if it were not kept back.
  CloseBrowser();
  const std::string body = PatternBody(1024 * 1024);
  std::thread serverSide([&] { WriteAll(server_, body); });
  // The server's bytes are there first, so the relay gets as far as sending.
  pollfd ready{worker_.serverSocket.handle(), POLLIN, 0};
  ASSERT_EQ(1, ::poll(&ready, 1, 5000));
  std::int64_t relayed = -1;
  const RelayResult r = relay_.RelayResponseBody(static_cast<std::int64_t>(body.size()), relayed, nullptr);
  EXPECT_TRUE(r == RelayResult::kFailed || r == RelayResult::kServerEnded) << static_cast<int>(r);
  EXPECT_EQ(0, relayed);
  worker_.serverSocket.Close();  // lets a writer blocked on a full socket go
  serverSide.join();
}

TEST_F(BodyRelayTest, LargeBodyWithAFailingCacheFileStillReachesTheBrowser) {
  TempDir dir;
  std::ofstream((dir / "copy").string()).put('x');
  CacheFile file;  // open for reading: every write to it fails
  ASSERT_TRUE(file.OpenFile((dir / "copy").string(), CacheFile::OpenMode::kRead));
  const std::string body = PatternBody(2 * 1024 * 1024);
  const Relayed r = RelayBetweenPeers(body, static_cast<long long>(body.size()), &file);
  EXPECT_EQ(RelayResult::kFailed, r.result);
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), r.relayed);
  EXPECT_TRUE(body == r.received);
}

TEST_F(BodyRelayTest, CacheFileThatFailsPartWayStillLetsTheBrowserHaveEverything) {
  // A file size limit makes the cache file's writes fail after its first
  // megabyte, as a full disk would, while the relay is well under way.
  struct rlimit old {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
  struct rlimit limit = old;
  limit.rlim_cur = 1024 * 1024;
  auto* const oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
  TempDir dir;
  CacheFile file;
  ASSERT_TRUE(file.OpenFile((dir / "copy").string(), CacheFile::OpenMode::kCreate));
  const std::string body = PatternBody(6 * 1024 * 1024);
  const Relayed r =
      RelayBetweenPeers(body, static_cast<long long>(body.size()), file.OpenedFile());
  file.CloseFile();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(RelayResult::kFailed, r.result);
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), r.relayed);
  EXPECT_TRUE(body == r.received);
  const std::string stored = ReadTextFile(dir / "copy");
  EXPECT_EQ(1024u * 1024u, stored.size());
  EXPECT_TRUE(body.compare(0, stored.size(), stored) == 0);
}

TEST_F(BodyRelayTest, RequestBodyAndDiscard) {
  // A request body goes from the browser to the server unchanged.
  const std::string body(20000, 'b');
  std::thread browserSide([&] { WriteAll(browser_, body); });
  EXPECT_EQ(1, relay_.ForwardRequestBody(static_cast<std::int64_t>(body.size())));
  browserSide.join();
  worker_.serverSocket.Close();
  EXPECT_TRUE(body == ReadAll(server_));

  const struct {
    const char* name;
    std::string serverSends;
    long long count;
    int want;
  } kDiscards[] = {
      {"nothing", "", 0, 1},
      {"exact count", "0123456789", 10, 1},
      {"until close", "0123456789", -1, 1},
      {"closed before the count", "01234", 10, 0},
  };
  for (const auto& c : kDiscards) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteAll(server_, c.serverSends);
    CloseServer();
    EXPECT_EQ(c.want, relay_.DiscardServerBytes(c.count));
  }
}

// A chunked request body ends with its last chunk and trailer while the
// browser keeps its side open for the answer; what the browser sends after
// that is not part of the body.
TEST_F(BodyRelayTest, ChunkedRequestBodyEndsWithItsFraming) {
  const struct {
    const char* name;
    std::string browserSends;
    bool browserCloses;
    int want;
    std::string serverGets;
    bool broken = false;  // the framing broke: nothing of that block went on
  } kCases[] = {
      {"leading zeros", "0000000000000000005\r\nhello\r\n0\r\n\r\nGET /secret HTTP/1.1\r\n", false,
       1, "0000000000000000005\r\nhello\r\n0\r\n\r\n"},
      {"a size beyond any body", "00012345678901234567\r\nhello\r\n0\r\n\r\n", false, 0, "", true},
      {"broken after a good chunk", "1\r\na\r\nzz\r\n", false, 0, "", true},
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false, 1,
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
      {"trailer and extension", "3;x=y\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", false, 1,
       "3;x=y\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"},
      {"bytes after the body", "1\r\na\r\n0\r\n\r\nGET / HTTP/1.1\r\n", false, 1,
       "1\r\na\r\n0\r\n\r\n"},
      {"closed before the last chunk", "5\r\nhel", true, 0, "5\r\nhel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteAll(browser_, c.browserSends);
    if (c.browserCloses) CloseBrowser();
    EXPECT_EQ(c.want, relay_.ForwardRequestBody(-1, true));
    EXPECT_EQ(c.broken, relay_.requestFramingBroken());
    worker_.serverSocket.Close();
    EXPECT_EQ(c.serverGets, ReadAll(server_));
  }
  // A body of many blocks passes whole.
  TearDown();
  SetUp();
  std::string big;
  for (int i = 0; i < 40; ++i) big += "3e8\r\n" + std::string(1000, static_cast<char>('a' + i % 26)) + "\r\n";
  big += "0\r\n\r\n";
  std::thread browserSide([&] { WriteAll(browser_, big); });
  std::string received;
  std::thread serverSide([&] { received = ReadAll(server_); });
  EXPECT_EQ(1, relay_.ForwardRequestBody(-1, true));
  browserSide.join();
  worker_.serverSocket.Close();
  serverSide.join();
  EXPECT_TRUE(big == received) << received.size();
}

TEST_F(BodyRelayTest, RequestBodyCutShortFails) {
  WriteAll(browser_, "short");
  CloseBrowser();
  EXPECT_EQ(0, relay_.ForwardRequestBody(100));
  EXPECT_EQ(1, relay_.ForwardRequestBody(0));
}

}  // namespace

namespace {

// Streams that are not plain sockets (an encrypted session) get every byte
// of a large body through themselves, a few at a time: nothing is spliced
// past them, and the cache file still gets the body whole.
TEST_F(BodyRelayTest, LargeBodiesGoThroughStreamsThatAreNotPlain) {
  ktest::LayeredStream browser(worker_.clientSocket);
  ktest::LayeredStream origin(worker_.serverSocket);
  origin.readLimit = 1000;
  worker_.SetBrowserStream(&browser);
  worker_.SetOriginStream(&origin);
  const std::string body = PatternBody(512 * 1024 + 17);
  TempDir dir;
  CacheFile file;
  ASSERT_TRUE(file.OpenFile((dir / "copy").string(), CacheFile::OpenMode::kCreate));
  const Relayed r = RelayBetweenPeers(body, static_cast<long long>(body.size()), file.OpenedFile());
  file.CloseFile();
  EXPECT_EQ(RelayResult::kComplete, r.result);
  EXPECT_EQ(static_cast<long long>(body.size()), origin.bytesReceived());
  EXPECT_EQ(static_cast<long long>(body.size()), browser.bytesSent());
  EXPECT_TRUE(body == r.received);
  EXPECT_TRUE(body == ReadTextFile(dir / "copy"));
}

TEST_F(BodyRelayTest, AFailingStreamEndsTheRelayWhereItFailed) {
  ktest::LayeredStream browser(worker_.clientSocket);
  ktest::LayeredStream origin(worker_.serverSocket);
  origin.readLimit = 1000;
  browser.failAt = 3;  // two blocks reach the browser, the third send fails
  worker_.SetBrowserStream(&browser);
  worker_.SetOriginStream(&origin);
  const std::string body = PatternBody(100 * 1024);  // fits the socket buffers
  WriteAll(server_, body);
  std::int64_t relayed = -1;
  EXPECT_EQ(RelayResult::kFailed,
            relay_.RelayResponseBody(static_cast<std::int64_t>(body.size()), relayed, nullptr));
  EXPECT_EQ(2000, relayed);
  worker_.clientSocket.Close();
  EXPECT_EQ(body.substr(0, 2000), ReadAll(browser_));
}

}  // namespace
