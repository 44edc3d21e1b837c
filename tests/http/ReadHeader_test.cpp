// Reading one header block off a connection: exactly the block is taken,
// whatever the bytes' arrival, and a block that cannot end fails.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/ProxySettings.h"
#include "net/NetSocket.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "support/FakeClock.h"
#include "support/LoopbackPair.h"

using namespace korvane;

namespace {

// A connection whose bytes arrive in scripted chunks. A peek sees every
// arrived byte not yet taken; the next chunk arrives when a peek would see
// nothing new (the wait of a real socket). With no chunk left the peek
// answers `end` (closed or timed out).
class ScriptedSocket : public NetSocket {
 public:
  // The chunks go into a deque because they are taken from the front one by one.
  ScriptedSocket(std::vector<std::string> chunks, int end) : chunks_(chunks.begin(), chunks.end()), end_(end) {}

  int Receive(void* buffer, int capacity, int flags, ByteStream* /*peer*/) override {
    ++receives;
    if (receives == failAt) return failWith;
    if (flags & kReceivePeek) {
      if (arrived_.empty() || peekedAll_) {
        if (chunks_.empty()) return end_;
        arrived_ += chunks_.front();
        chunks_.pop_front();
        ++deliveries;
      }
      const std::size_t n = std::min(arrived_.size(), static_cast<std::size_t>(capacity));
      std::memcpy(buffer, arrived_.data(), n);
      peekedAll_ = true;
      return static_cast<int>(n);
    }
    if (arrived_.empty()) return end_;
    const std::size_t n = std::min(arrived_.size(), static_cast<std::size_t>(capacity));
    std::memcpy(buffer, arrived_.data(), n);
    arrived_.erase(0, n);
    return static_cast<int>(n);
  }

  // Every byte not taken off the connection.
  std::string Left() const {
    // Bytes that arrived but were not taken come first, then the chunks still to come, so the
    // order is that of the connection.
    std::string rest = arrived_;
    for (const std::string& c : chunks_) rest += c;
    return rest;
  }

  // Counts peeks and takes alike, the scripted failure included.
  int receives = 0;
  // Chunks that have arrived, which tells how often the reader asked for more.
  int deliveries = 0;
  int failAt = 0;  // the receive (1, 2, ...) that fails, 0: none
  int failWith = kSocketError;

 private:
  std::deque<std::string> chunks_;
  std::string arrived_;
  bool peekedAll_ = false;
  int end_;
};

const struct {
  const char* name;
  // The bytes that must be taken; `body` must be left to the last byte. The third body ends in CR
  // LF itself, so a reader that looked for the last line end would take too much. In the short
  // rows the body brings the total to at least 12 bytes: 7 + 5 and 3 + 10.
  std::string header;
  std::string body;
} kBlocks[] = {
    {"CR LF", "GET http://h/a HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n", "body"},
    {"LF", "GET http://h/a HTTP/1.1\nHost: h\nContent-Length: 4\n\n", "body"},
    {"LF lines, CR LF blank line", "GET http://h/a HTTP/1.1\nHost: h\n\r\n", "body\r\n"},
    {"short", "GET\r\n\r\n", "12345"},  // fewer than 12 bytes until the body arrives
    {"short LF", "G\n\n", "abcdefghij"},
};

TEST(ReadHeaderTest, TakesExactlyTheBlockWhereverTheBytesSplit) {
  for (const auto& b : kBlocks) {
    const std::string all = b.header + b.body;
    // The splits at 0 and at the full size send everything in one chunk. The two conditions below
    // keep an empty chunk out of the script, since a peek on it would return 0 instead of bytes.
    for (std::size_t split = 0; split <= all.size(); ++split) {
      SCOPED_TRACE(std::string(b.name) + " split at " + std::to_string(split));
      std::vector<std::string> chunks;
      if (split > 0) chunks.push_back(all.substr(0, split));
      if (split < all.size()) chunks.push_back(all.substr(split));
      // Any wait beyond the last chunk times out, so a reader that asks for more than the block
      // and body fails here.
      ScriptedSocket socket(chunks, kTimedOut);
      HttpRequest request;
      char buffer[kHeaderBlockCapacity];
      ASSERT_TRUE(request.ReadHeader(socket, buffer, sizeof buffer));
      EXPECT_EQ(static_cast<int>(b.header.size()), request.headerLength());
      // The buffer holds the block as it came, with LF line ends left as LF.
      EXPECT_EQ(b.header, std::string(buffer, static_cast<std::size_t>(request.headerLength())));
      EXPECT_EQ(b.body, socket.Left());
    }
  }
}

// A look the caller made already (a peek into the same buffer) is taken as
// the read's first look: a whole block in it is taken with one receive and
// no peek of its own; a part of one goes on as after any peek.
TEST(ReadHeaderTest, APreviewedBlockIsTakenWithoutLookingAgain) {
  for (const auto& b : kBlocks) {
    const std::string all = b.header + b.body;
    for (std::size_t split = 1; split <= all.size(); ++split) {
      SCOPED_TRACE(std::string(b.name) + " previewed " + std::to_string(split));
      std::vector<std::string> chunks{all.substr(0, split)};
      if (split < all.size()) chunks.push_back(all.substr(split));
      ScriptedSocket socket(chunks, kTimedOut);
      char buffer[kHeaderBlockCapacity];
      HeaderWait wait;
      wait.previewed = socket.Receive(buffer, sizeof buffer, kReceivePeek, nullptr);
      ASSERT_EQ(static_cast<int>(split), wait.previewed);
      const int before = socket.receives;
      HttpRequest request;
      ASSERT_EQ(HeaderOutcome::kComplete,
                request.ReadHeaderWithin(socket, buffer, sizeof buffer, wait));
      EXPECT_EQ(b.header, std::string(buffer, static_cast<std::size_t>(request.headerLength())));
      EXPECT_EQ(b.body, socket.Left());
      // (A block of fewer than 12 bytes is known to have ended only once
      // 12 bytes are there.)
      if (split >= std::max<std::size_t>(b.header.size(), 12)) EXPECT_EQ(1, socket.receives - before);
    }
  }
}

TEST(ReadHeaderTest, TakesExactlyTheBlockFromOneByteChunks) {
  for (const auto& b : kBlocks) {
    SCOPED_TRACE(b.name);
    std::vector<std::string> chunks;
    // Builds a string of one character, so even a CR and its LF arrive apart.
    for (char c : b.header + b.body) chunks.emplace_back(1, c);
    ScriptedSocket socket(chunks, kTimedOut);
    HttpRequest request;
    char buffer[kHeaderBlockCapacity];
    ASSERT_TRUE(request.ReadHeader(socket, buffer, sizeof buffer));
    EXPECT_EQ(static_cast<int>(b.header.size()), request.headerLength());
    EXPECT_EQ(b.body, socket.Left());
  }
}

TEST(ReadHeaderTest, FailsWhenTheBlockCannotEnd) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    int end;
    int capacity;
  } kCases[] = {
      {"peer closes mid-line", {"GET http://h/ HTTP/1.1\r\nHo", "st: h"}, kPeerClosed, kHeaderBlockCapacity},
      {"peer closes after lines of no request", {"GET http://h/\r\nHost: h\r\n"}, kPeerClosed,
       kHeaderBlockCapacity},
      {"time-out mid-header", {"GET http://h/ HTTP/1.1\r\n"}, kTimedOut, kHeaderBlockCapacity},
      {"aborted", {"GET"}, kAborted, kHeaderBlockCapacity},
      {"socket error", {}, kSocketError, kHeaderBlockCapacity},
      {"short block, then nothing", {"GET\r\n\r\n"}, kTimedOut, kHeaderBlockCapacity},
      {"blank line first", {"\r\nGET http://h/ HTTP/1.1\r\n\r\n"}, kTimedOut, kHeaderBlockCapacity},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSocket socket(c.chunks, c.end);
    HttpRequest request;
    // A vector, since the capacity is a column of the table.
    std::vector<char> buffer(static_cast<std::size_t>(c.capacity));
    EXPECT_FALSE(request.ReadHeader(socket, buffer.data(), c.capacity));
  }
}

// A first run without failures counts the receives of a good read; then the same read is repeated
// with the failure at each of them in turn, so that peeks and takes are both hit.
TEST(ReadHeaderTest, AFailureAtAnyReceiveEndsTheRead) {
  const std::vector<std::string> chunks = {"GET http://h/ HTTP/1.1\r\n", "Host: h\r\n", "\r\nbody"};
  int receives = 0;
  {
    ScriptedSocket clean(chunks, kTimedOut);
    HttpRequest request;
    char buffer[kHeaderBlockCapacity];
    ASSERT_TRUE(request.ReadHeader(clean, buffer, sizeof buffer));
    receives = clean.receives;
  }
  // The end of the block lies in the third chunk, so three peeks are needed and at least one take
  // after them. Fewer calls would mean that the loop below does not reach them all.
  ASSERT_GT(receives, 3);
  // (A close after whole lines is covered by the unended-block test.)
  for (int failWith : {kSocketError, kTimedOut, kAborted}) {
    for (int k = 1; k <= receives; ++k) {
      SCOPED_TRACE("receive " + std::to_string(k) + " gives " + std::to_string(failWith));
      // The script is built anew for each run because a read uses up its chunks.
      ScriptedSocket socket(chunks, kTimedOut);
      socket.failAt = k;
      socket.failWith = failWith;
      HttpRequest request;
      char buffer[kHeaderBlockCapacity];
      EXPECT_FALSE(request.ReadHeader(socket, buffer, sizeof buffer));
      EXPECT_EQ(k, socket.receives);  // nothing more is tried after the failure
    }
  }
}

TEST(ReadHeaderTest, ABlockThatFillsTheBufferFailsAtOnce) {
  // 64 bytes without an end fill a 64-byte buffer: no further byte is awaited.
  ScriptedSocket socket({std::string("GET http://h/ HTTP/1.1\r\nX: ") + std::string(37, 'x'), "\r\n\r\n"},
                        kTimedOut);
  HttpRequest request;
  char buffer[64];
  EXPECT_FALSE(request.ReadHeader(socket, buffer, sizeof buffer));
  // The second chunk, which holds the end, was never asked for.
  EXPECT_EQ(1, socket.deliveries);

  // One byte less and the end fits.
  ScriptedSocket fits({std::string("GET http://h/ HTTP/1.1\r\nX: ") + std::string(33, 'x'), "\r\n\r\n"},
                      kTimedOut);
  // 27 + 33 bytes and the 4 of the end make 64, so a block may fill the buffer to its last byte
  // with no room kept for a NUL. The request that has just failed can be used again.
  EXPECT_TRUE(request.ReadHeader(fits, buffer, sizeof buffer));
  EXPECT_EQ(64, request.headerLength());
}

TEST(ReadHeaderTest, ABlockWithoutBlankLineCountsWhenThePeerCloses) {
  // Still open: the blank line may yet come, so nothing is taken as the block.
  ScriptedSocket open({"HTTP/1.0 200 OK\n", "Server: x\n"}, kTimedOut);
  HttpResponse response;
  char buffer[kHeaderBlockCapacity];
  EXPECT_FALSE(response.ReadHeader(open, buffer, sizeof buffer));

  // The same bytes as above; only the way the connection ends differs. A close after whole lines
  // stands for the blank line.
  ScriptedSocket socket({"HTTP/1.0 200 OK\n", "Server: x\n"}, kPeerClosed);
  ASSERT_TRUE(response.ReadHeader(socket, buffer, sizeof buffer));
  EXPECT_EQ("200", response.statusCode());
  EXPECT_EQ(2, response.LineCount());
}

TEST(ReadHeaderTest, FromAFile) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char path[] = "/tmp/korvane-header-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string stored = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ntrailing bytes";
  // The write leaves the offset at the end of the file, so it is set back to the start before the
  // header is read.
  ASSERT_EQ(static_cast<ssize_t>(stored.size()), ::write(fd, stored.data(), stored.size()));
  ::lseek(fd, 0, SEEK_SET);
  HttpResponse response;
  char buffer[kHeaderBlockCapacity];
  EXPECT_TRUE(response.ReadHeaderFromFile(fd, buffer, sizeof buffer));
  // 17 bytes of status line, 19 of Content-Length and 2 of blank line; the trailing bytes do not
  // count.
  EXPECT_EQ(38, response.headerLength());
  EXPECT_EQ(5, response.contentLength());
  // An empty read, a file without an end, a bad descriptor.
  EXPECT_FALSE(response.ReadHeaderFromFile(fd, buffer, sizeof buffer));
  ::ftruncate(fd, 0);
  ::lseek(fd, 0, SEEK_SET);
  // Cutting a file does not move its offset. Without the step back to 0 just before, these 10
  // bytes would land behind a gap of NULs.
  ASSERT_EQ(10, ::write(fd, "HTTP/1.1 2", 10));
  ::lseek(fd, 0, SEEK_SET);
  EXPECT_FALSE(response.ReadHeaderFromFile(fd, buffer, sizeof buffer));
  ::close(fd);
  ::unlink(path);
  EXPECT_FALSE(response.ReadHeaderFromFile(-1, buffer, sizeof buffer));
}

// Real loopback connections: the body stays queued for the next receive.
class LoopbackReadHeaderTest : public ::testing::Test {
 protected:
  // Slice and time-out source belong to all sockets of the process, not to this pair, so TearDown
  // has to put them back or later tests would run with them. Two slices of 20 ms let a stalled
  // read give up after about 40 ms. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    NetSocket::SetWaitSlice(std::chrono::milliseconds(20));
    NetSocket::SetTimeoutSource([] { return 1; });  // two slices: a stalled block fails fast
    ASSERT_TRUE(pair.Open());
  }
  void TearDown() override {
    NetSocket::SetWaitSlice(std::chrono::milliseconds(500));
    NetSocket::SetTimeoutSource(nullptr);
  }
  loopback::Pair pair;
};

TEST_F(LoopbackReadHeaderTest, LeavesTheBodyOnTheConnection) {
  const std::string header = "POST http://h/form HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
  // Header and body go out in one send, so the body is already there when the header is read and
  // could be taken by mistake.
  ASSERT_EQ(static_cast<int>(header.size() + 5), pair.client.Send((header + "a=b&c").data(),
                                                                    static_cast<int>(header.size() + 5)));
  HttpRequest request;
  char buffer[kHeaderBlockCapacity];
  ASSERT_TRUE(request.ReadHeader(pair.server, buffer, sizeof buffer));
  // The length ends at the blank line; the next receive must therefore start at the form's first
  // byte.
  EXPECT_EQ(static_cast<int>(header.size()), request.headerLength());
  char body[16];
  ASSERT_EQ(5, pair.server.Receive(body, sizeof body));
  EXPECT_EQ("a=b&c", std::string(body, 5));
}

TEST_F(LoopbackReadHeaderTest, WaitsForTheRestOfAShortBlock) {
  ASSERT_EQ(7, pair.client.Send("GET\r\n\r\n", 7));
  // The read blocks for want of 5 more bytes, so it runs on a thread of its own while this one
  // sends them.
  auto reader = std::async(std::launch::async, [this] {
    HttpRequest request;
    char buffer[kHeaderBlockCapacity];
    const bool ok = request.ReadHeader(pair.server, buffer, sizeof buffer);
    return std::make_pair(ok, request.headerLength());
  });
  ASSERT_EQ(5, pair.client.Send("abcde", 5));
  ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(10)));
  const auto [ok, length] = reader.get();
  EXPECT_TRUE(ok);
  // The 5 bytes were needed to reach 12 but do not belong to the block, and the receive below
  // still finds them.
  EXPECT_EQ(7, length);
  char rest[8];
  ASSERT_EQ(5, pair.server.Receive(rest, sizeof rest));
  EXPECT_EQ("abcde", std::string(rest, 5));
}

TEST_F(LoopbackReadHeaderTest, AStalledBlockFailsAfterTheTimeout) {
  // One whole line of 24 bytes, then silence.
  ASSERT_EQ(24, pair.client.Send("GET http://h/ HTTP/1.1\r\n", 24));
  HttpRequest request;
  char buffer[kHeaderBlockCapacity];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request.ReadHeader(pair.server, buffer, sizeof buffer));
  // A wide limit that only tells an ended read from a hanging one; the time-out itself is far
  // shorter.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The wait for the rest of a short block lasts the sockets' time-out (one
// second here), not whatever the process-wide store says.
TEST_F(LoopbackReadHeaderTest, AStalledShortBlockFailsAfterTheSocketTimeout) {
  ProxySettings& settings = GetProxySettings();
  // The settings are shared by the whole process, so the old value is kept and put back.
  const int saved = settings.GetTimeout();
  // Far beyond the 10 seconds waited below, so a read that followed this value would be caught.
  settings.SetTimeout(900);
  ASSERT_EQ(7, pair.client.Send("GET\r\n\r\n", 7));
  auto reader = std::async(std::launch::async, [this] {
    HttpRequest request;
    char buffer[kHeaderBlockCapacity];
    return request.ReadHeader(pair.server, buffer, sizeof buffer);
  });
  const auto status = reader.wait_for(std::chrono::seconds(10));
  // The order matters. A failed ASSERT leaves the test at once, and the future of std::async then
  // waits for its thread, so the read has to be ended and the setting put back before it.
  if (status != std::future_status::ready) pair.server.Abort();  // end the read, then fail
  settings.SetTimeout(saved);
  ASSERT_EQ(std::future_status::ready, status);
  EXPECT_EQ(0, reader.get());
}

TEST_F(LoopbackReadHeaderTest, AShortBlockFailsWhenThePeerCloses) {
  ASSERT_EQ(7, pair.client.Send("GET\r\n\r\n", 7));
  // Closed before the read starts, so the result does not depend on timing: the 7 bytes are still
  // delivered, then the close.
  pair.client.Close();
  HttpRequest request;
  char buffer[kHeaderBlockCapacity];
  EXPECT_FALSE(request.ReadHeader(pair.server, buffer, sizeof buffer));
}

// A NUL or a lone CR in a field line is reported as such, wherever the
// bytes split, for requests and responses alike; nothing after the block is
// taken.
TEST(ReadHeaderTest, InvalidCharactersAreReportedWhereverTheBytesSplit) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    bool response;
    // The s suffix keeps the whole literal; made from a plain char pointer, the string would stop
    // at the NUL.
    std::string header;
  } kCases[] = {
      {"NUL in a response field", true, "HTTP/1.1 302 Found\r\nLocation: /next\0Set-Cookie: sid=attacker\r\n\r\n"s},
      {"CR in a response field", true, "HTTP/1.1 302 Found\r\nLocation: /next\rSet-Cookie: sid=attacker\r\n\r\n"s},
      {"NUL in a request field", false, "GET http://h/ HTTP/1.1\r\nHost: h\0X-Forged: 1\r\n\r\n"s},
      {"CR in a request field", false, "GET http://h/ HTTP/1.1\r\nHost: h\rX-Forged: 1\r\n\r\n"s},
  };
  const std::string body = "body";
  for (const auto& c : kCases) {
    const std::string all = c.header + body;
    for (std::size_t split = 0; split <= all.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      std::vector<std::string> chunks;
      if (split > 0) chunks.push_back(all.substr(0, split));
      if (split < all.size()) chunks.push_back(all.substr(split));
      ScriptedSocket socket(chunks, kTimedOut);
      HttpRequest request;
      HttpResponse response;
      // The cast gives both branches the base type, so the result refers to one of the two objects
      // instead of copying it.
      HttpMessage& message = c.response ? static_cast<HttpMessage&>(response) : request;
      char buffer[kHeaderBlockCapacity];
      // HeaderWait{} sets no deadline and no browser to watch, so only the bytes decide the
      // outcome.
      EXPECT_EQ(HeaderOutcome::kInvalidCharacter,
                message.ReadHeaderWithin(socket, buffer, sizeof buffer, HeaderWait{}));
      EXPECT_EQ(HeaderOutcome::kInvalidCharacter, message.readOutcome());
      // The block is taken to its end although it is refused, and the body stays.
      EXPECT_EQ(body, socket.Left());
      // The first script is used up, so the same bytes are played again to check that the plain
      // call reports false.
      ScriptedSocket again(chunks, kTimedOut);
      EXPECT_FALSE(message.ReadHeader(again, buffer, sizeof buffer));
    }
  }
}

TEST(ReadHeaderTest, OutcomesNameHowTheReadEnded) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    int end;
    int capacity;
    // "Closed" stops in the middle of a line, so the close cannot stand for the blank line. "Too
    // large" has 27 + 37 = 64 bytes for a 64-byte buffer and is reported as such before the
    // scripted time-out is reached.
    HeaderOutcome want;
  } kCases[] = {
      {"complete", {"GET http://h/ HTTP/1.1\r\n\r\n"}, kTimedOut, kHeaderBlockCapacity, HeaderOutcome::kComplete},
      {"closed", {"GET http://h/ HTTP/1.1\r\nHo"}, kPeerClosed, kHeaderBlockCapacity, HeaderOutcome::kPeerClosed},
      {"timed out", {"GET http://h/ HTTP/1.1\r\n"}, kTimedOut, kHeaderBlockCapacity, HeaderOutcome::kTimedOut},
      {"aborted", {}, kAborted, kHeaderBlockCapacity, HeaderOutcome::kAborted},
      {"error", {}, kSocketError, kHeaderBlockCapacity, HeaderOutcome::kSocketError},
      {"too large", {"GET http://h/ HTTP/1.1\r\nX: " + std::string(37, 'x')}, kTimedOut, 64,
       HeaderOutcome::kTooLarge},
      {"blank line first", {"\r\n\r\nGET http://h/ HTTP/1.1\r\n\r\n"}, kTimedOut, kHeaderBlockCapacity,
       HeaderOutcome::kDefective},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSocket socket(c.chunks, c.end);
    HttpRequest request;
    std::vector<char> buffer(static_cast<std::size_t>(c.capacity));
    EXPECT_EQ(c.want, request.ReadHeaderWithin(socket, buffer.data(), c.capacity, HeaderWait{}));
  }
}

// Bounded reads over real connections: a peer that drips its header one
// piece at a time keeps the per-byte time-out from ever running out, so only
// the overall deadline ends the read. The clock is moved, never waited for.
class BoundedReadHeaderTest : public ::testing::Test {
 protected:
  // The real-time limit of about 1.2 s still runs beside the faked clock. A test has to bring
  // about its outcome within it, or the read ends as timed out. The slice and source are
  // process-wide and are put back in TearDown.
  void SetUp() override {
    NetSocket::SetWaitSlice(std::chrono::milliseconds(5));
    NetSocket::SetTimeoutSource([] { return 120; });  // 240 slices: about 1.2 s without a byte
    ASSERT_TRUE(server.Open());
    ASSERT_TRUE(browser.Open());
  }
  void TearDown() override {
    NetSocket::SetWaitSlice(std::chrono::milliseconds(500));
    NetSocket::SetTimeoutSource(nullptr);
  }
  // Starts the read on another thread. `message` is held by reference and must outlive the read:
  // the tests declare it before the future, whose destructor waits for the thread. `wait` is
  // copied because the parameter is gone once this returns. Both reads of a test would share
  // `buffer`, so one has to end before the next starts.
  std::future<HeaderOutcome> Read(HttpMessage& message, HeaderWait wait) {
    return std::async(std::launch::async, [this, &message, wait] {
      return message.ReadHeaderWithin(server.server, buffer, sizeof buffer, wait);
    });
  }
  // Waits (bounded) until the reader has taken every byte sent so far.
  bool Drained() {
    // Measured with the steady clock, which the fake one does not move.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int pending = 1;
    while (std::chrono::steady_clock::now() < end) {
      // FIONREAD gives the bytes still unread in the socket, so 0 means the reader has them.
      if (::ioctl(server.server.handle(), FIONREAD, &pending) == 0 && pending == 0) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // Called before get(), which would wait without limit.
  static bool Done(std::future<HeaderOutcome>& f) {
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  // True only when the whole text was accepted, so a partial send fails the test.
  bool Send(const std::string& text) {
    return server.client.Send(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  }

  FakeClock clock;
  loopback::Pair server;   // client: the dripping peer; server: the side read
  loopback::Pair browser;  // client: the browser; server: the proxy's side
  char buffer[kHeaderBlockCapacity];
};

TEST_F(BoundedReadHeaderTest, ADrippingServerMeetsTheAnswerDeadline) {
  HttpResponse response;
  // The first value is a moment on the clock, not a span, and 0 there means no such deadline.
  auto outcome = Read(response, HeaderWait{clock.Now() + 120, 0, nullptr});
  ASSERT_TRUE(Send("HTTP/1.1 200 OK\r\n"));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Send("X-Drip: " + std::to_string(i) + "\r\n"));
    // Five steps of 30 make 150, past the 120 allowed. The lines need not be drained first, since
    // this deadline does not depend on when a byte is seen.
    clock.Advance(30);  // 150 s in all: each piece came well within the per-byte Timeout
  }
  ASSERT_TRUE(Done(outcome));
  EXPECT_EQ(HeaderOutcome::kDeadlinePassed, outcome.get());
}

TEST_F(BoundedReadHeaderTest, ASilentServerMeetsTheAnswerDeadline) {
  HttpResponse response;
  auto outcome = Read(response, HeaderWait{clock.Now() + 120, 0, nullptr});
  // No byte has come, so the idle limit is running too; the expected outcome shows that the
  // deadline was noticed before it.
  clock.Advance(121);
  ASSERT_TRUE(Done(outcome));
  EXPECT_EQ(HeaderOutcome::kDeadlinePassed, outcome.get());
}

TEST_F(BoundedReadHeaderTest, AHeaderCompleteInTimeIsRead) {
  HttpResponse response;
  auto outcome = Read(response, HeaderWait{clock.Now() + 120, 0, nullptr});
  ASSERT_TRUE(Send("HTTP/1.1 200 OK\r\n"));
  // One second short of the deadline, so the rest of the header still counts.
  clock.Advance(119);
  ASSERT_TRUE(Send("Server: x\r\n\r\nbody"));
  ASSERT_TRUE(Done(outcome));
  EXPECT_EQ(HeaderOutcome::kComplete, outcome.get());
  EXPECT_EQ("200", response.statusCode());
  char rest[8];
  // The bytes of "body" are left although they came in the same send as the end of the header.
  EXPECT_EQ(4, server.server.Receive(rest, sizeof rest));
}

TEST_F(BoundedReadHeaderTest, ARequestHeaderHasTimeoutSecondsFromItsFirstByte) {
  HttpRequest request;
  // The second value is a span in seconds that starts with the first byte.
  auto outcome = Read(request, HeaderWait{0, 120, nullptr});
  clock.Advance(1000);  // before the first byte the limit has not started
  ASSERT_TRUE(Send("GET http://h/ HTTP/1.1\r\n"));
  // The reader must have seen the first byte before the clock moves. Otherwise the limit would
  // start from the later time and 121 seconds would not be over.
  ASSERT_TRUE(Drained());
  clock.Advance(60);
  ASSERT_TRUE(Send("Host: h\r\n"));
  ASSERT_TRUE(Drained());
  // 60 + 61 = 121. The Host line in between does not start the limit again.
  clock.Advance(61);  // 121 s after the first byte
  ASSERT_TRUE(Done(outcome));
  EXPECT_EQ(HeaderOutcome::kDeadlinePassed, outcome.get());

  // The first read took its whole lines off the connection, so this one starts with a clean block
  // and a limit of its own.
  HttpRequest inTime;
  auto complete = Read(inTime, HeaderWait{0, 120, nullptr});
  ASSERT_TRUE(Send("GET http://h/ HTTP/1.1\r\n"));
  ASSERT_TRUE(Drained());
  clock.Advance(119);
  ASSERT_TRUE(Send("Host: h\r\n\r\n"));
  ASSERT_TRUE(Done(complete));
  EXPECT_EQ(HeaderOutcome::kComplete, complete.get());
}

TEST_F(BoundedReadHeaderTest, ABrowserResetEndsTheWaitForTheServer) {
  browser.server.SetPeerMayHalfClose(true);  // as after a complete request
  HttpResponse response;
  auto outcome = Read(response, HeaderWait{clock.Now() + 120, 0, &browser.server});
  // The header stays incomplete and the clock stands still, so only the browser can end this read.
  ASSERT_TRUE(Send("HTTP/1.1 200 OK\r\n"));
  // A reset ends the wait even though half-closing is allowed, because no answer can be delivered
  // any more.
  loopback::Reset(browser.client);
  ASSERT_TRUE(Done(outcome));
  EXPECT_EQ(HeaderOutcome::kBrowserGone, outcome.get());
}

TEST_F(BoundedReadHeaderTest, ABrowserCloseEndsTheWaitUnlessItMayHalfClose) {
  HttpResponse response;
  // No deadline and no byte from the server: the end of the browser's sending side is what ends
  // the read, as half-closing was not allowed here.
  auto outcome = Read(response, HeaderWait{0, 0, &browser.server});
  ::shutdown(browser.client.handle(), SHUT_WR);
  ASSERT_TRUE(Done(outcome));
  EXPECT_EQ(HeaderOutcome::kBrowserGone, outcome.get());
}

TEST_F(BoundedReadHeaderTest, AHalfClosedBrowserStillGetsItsAnswer) {
  browser.server.SetPeerMayHalfClose(true);
  HttpResponse response;
  auto outcome = Read(response, HeaderWait{clock.Now() + 120, 0, &browser.server});
  ::shutdown(browser.client.handle(), SHUT_WR);
  // Waits until the browser's end has arrived. Were the answer sent earlier, the read could finish
  // without having met the half-closed connection.
  ASSERT_TRUE(loopback::WaitReadable(browser.server.handle()));
  ASSERT_TRUE(Send("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(Send("Server: x\r\n\r\n"));
  ASSERT_TRUE(Done(outcome));
  EXPECT_EQ(HeaderOutcome::kComplete, outcome.get());
}

}  // namespace
