// Sending a stored body from its file straight to the browser's socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/NetSocket.h"
#include "net/SocketTransfer.h"
#include "support/LayeredStream.h"
#include "support/LoopbackPair.h"

using namespace korvane;

namespace {

class SendFileWholeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSocket::SetWaitSlice(std::chrono::milliseconds(10));
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(1, socket_.Attach(fds[0]));
    browser_ = fds[1];
    file_ = std::tmpfile();
    ASSERT_NE(nullptr, file_);
  }
  void TearDown() override {
    socket_.Close();
    if (browser_ >= 0) ::close(browser_);
    if (file_ != nullptr) std::fclose(file_);
    NetSocket::SetWaitSlice(std::chrono::milliseconds(500));
  }
  // A body with a pattern that shows a lost, doubled or misplaced block.
  std::string WriteFile(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    EXPECT_EQ(size, std::fwrite(body.data(), 1, size, file_));
    std::fflush(file_);
    std::rewind(file_);
    return body;
  }
  // Reads until the sender closes, in small reads so the sender has to wait
  // for room again and again.
  std::string ReadAllSlowly() {
    std::string out;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(browser_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  int fd() { return ::fileno(file_); }

  NetSocket socket_;
  int browser_ = -1;
  std::FILE* file_ = nullptr;
};

TEST_F(SendFileWholeTest, SendsTheWholeBodyToASlowReader) {
  // Several calls' worth (each moves at most 1 MiB) and far more than the
  // socket buffer, so the send waits for room many times.
  const std::string body = WriteFile(3 * 1024 * 1024 + 123);
  std::string got;
  std::thread reader([&] { got = ReadAllSlowly(); });
  EXPECT_TRUE(SendFileWhole(socket_, fd(), static_cast<long long>(body.size()), 10));
  socket_.Close();
  reader.join();
  EXPECT_EQ(body.size(), got.size());
  EXPECT_TRUE(body == got);
}

TEST_F(SendFileWholeTest, SendsOnlyTheCountAskedFor) {
  const std::string body = WriteFile(10000);
  std::string got;
  std::thread reader([&] { got = ReadAllSlowly(); });
  EXPECT_TRUE(SendFileWhole(socket_, fd(), 4000, 10));
  socket_.Close();
  reader.join();
  EXPECT_EQ(body.substr(0, 4000), got);
}

TEST_F(SendFileWholeTest, AFileShorterThanAnnouncedFails) {
  const std::string body = WriteFile(5000);
  std::string got;
  std::thread reader([&] { got = ReadAllSlowly(); });
  EXPECT_FALSE(SendFileWhole(socket_, fd(), 8000, 10));
  socket_.Close();
  reader.join();
  EXPECT_EQ(body, got);  // what the file had still went out
}

// A stream that is not plain gets the file's bytes through itself, as the
// plain socket gets them from sendfile.
TEST_F(SendFileWholeTest, AStreamThatIsNotPlainGetsTheBytesThroughItself) {
  const struct {
    const char* name;
    std::size_t fileSize;
    long long count;
    bool want;
  } kCases[] = {
      {"the whole file, far more than the socket holds", 3 * 1024 * 1024 + 123, 3 * 1024 * 1024 + 123, true},
      {"only the count asked for", 10000, 4000, true},
      {"a file shorter than announced", 5000, 8000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string body = WriteFile(c.fileSize);
    ktest::LayeredStream stream(socket_);
    std::string got;
    std::thread reader([&] { got = ReadAllSlowly(); });
    EXPECT_EQ(c.want, SendFileWhole(stream, fd(), c.count, 10));
    socket_.Close();
    reader.join();
    const std::size_t sent = std::min(c.fileSize, static_cast<std::size_t>(c.count));
    EXPECT_EQ(static_cast<long long>(sent), stream.bytesSent());
    EXPECT_TRUE(body.substr(0, sent) == got);
  }
}

// Over TCP, each block a stream that is not plain gets (all but the last)
// is the plaintext of records that fill whole segments of the connection's
// MSS, TLS 1.3's records taken as 16 KiB and 22 bytes more: no block ends in
// a short segment of its own.
TEST(SendFileWholeOverTcpTest, BlocksForAStreamFillWholeSegments) {
  loopback::Pair pair;
  ASSERT_TRUE(pair.Open());
  tcp_info info{};
  socklen_t size = sizeof info;
  ASSERT_EQ(0, ::getsockopt(pair.server.handle(), IPPROTO_TCP, TCP_INFO, &info, &size));
  const int segment = static_cast<int>(info.tcpi_advmss);
  ASSERT_GT(segment, 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  const std::string body(1024 * 1024 + 777, 'b');
  ASSERT_EQ(body.size(), std::fwrite(body.data(), 1, body.size(), file));
  std::fflush(file);
  std::rewind(file);
  ktest::LayeredStream stream(pair.server);
  long long got = 0;
  std::thread reader([&] {
    char buf[16384];
    for (int n; (n = pair.client.Receive(buf, sizeof buf)) > 0;) got += n;
  });
  EXPECT_TRUE(SendFileWhole(stream, ::fileno(file), static_cast<long long>(body.size()), 10));
  pair.server.Close();
  reader.join();
  std::fclose(file);
  EXPECT_EQ(static_cast<long long>(body.size()), got);
  // A block's first Send starts at the block buffer's start; a Send that
  // took only part of it is followed by one for the rest.
  std::vector<int> blocks;
  for (const auto& call : stream.sendCalls()) {
    if (call.data == stream.sendCalls().front().data) blocks.push_back(call.length);
  }
  ASSERT_GT(blocks.size(), 1u);
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const int wire = blocks[i] + 22 * ((blocks[i] + 16383) / 16384);
    EXPECT_EQ(0, wire % segment);
    EXPECT_LE(wire, 128 * 1024);
  }
}

TEST_F(SendFileWholeTest, ABrowserThatNeverReadsEndsTheWaitAfterTheTimeout) {
  WriteFile(8 * 1024 * 1024);
  // Timeout 10 s is 20 slices of 10 ms here without any progress.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendFileWhole(socket_, fd(), 8 * 1024 * 1024, 10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(SendFileWholeTest, ABrowserThatClosedFailsTheSendWithoutEndingTheProcess) {
  // Sending to it raises SIGPIPE on this thread, which would end the test
  // program if it were not kept back.
  WriteFile(1024 * 1024);
  ::close(browser_);
  browser_ = -1;
  EXPECT_FALSE(SendFileWhole(socket_, fd(), 1024 * 1024, 10));
}

TEST_F(SendFileWholeTest, AnAbortedOrClosedSocketSendsNothing) {
  WriteFile(1000);
  NetSocket closed;
  EXPECT_FALSE(SendFileWhole(closed, fd(), 1000, 10));
  socket_.Abort();
  EXPECT_FALSE(SendFileWhole(socket_, fd(), 1000, 10));
}

TEST_F(SendFileWholeTest, AnAbortDuringTheWaitEndsIt) {
  WriteFile(8 * 1024 * 1024);
  // The browser never reads: once the first bytes have arrived the sender is
  // filling the socket and about to wait for room; abort it then.
  std::thread stopper([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int queued = 0;
    while (queued == 0 && std::chrono::steady_clock::now() < limit) {
      if (::ioctl(browser_, FIONREAD, &queued) != 0) break;
      std::this_thread::yield();
    }
    socket_.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendFileWhole(socket_, fd(), 8 * 1024 * 1024, 120));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  stopper.join();
}

}  // namespace
