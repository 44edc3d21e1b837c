// Judging the answer to a range request, and reading the first part of a
// multipart answer off a connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "config/ProxySettings.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/HttpResponse.h"
#include "log/LogView.h"
#include "proxy/RangePartReader.h"
#include "proxy/ResumeJudge.h"
#include "http/ResumeValidators.h"
#include "support/LogLines.h"

using namespace korvane;

namespace {

using Lines = ktest::LogLines;

// Parses `head` (a status line and fields, without the blank line).
bool Parse(HttpResponse& r, const std::string& head) {
  // A head already ends its last field with CR LF, so this second pair becomes the blank line that
  // closes the header block.
  const std::string block = head + "\r\n";
  return r.Parse(block.data(), static_cast<int>(block.size()));
}

// Holds what a judgement on a live connection needs: settings, a worker with its buffer, and a
// view that collects log lines. Tests of JudgeResumeResponse alone do without it, since that
// function takes a parsed answer and touches no socket.
class ResumeJudgeTest : public ::testing::Test {
 protected:
  // The view is registered by address and is a member of the fixture, so TearDown has to detach it
  // before the fixture is destroyed.
  void SetUp() override { AttachLogView(&view_); }
  void TearDown() override { DetachLogView(&view_); }

  // The judgement on the worker's server connection, as a forward makes it:
  // 1 relay as `plan` says, 0 give up (the reason is in the log view).
  int JudgeOnConnection(HttpResponse& answer, long long delivered, ResumePlan& plan) {
    // The null at the end means there are no validators from an earlier answer, so tags and dates
    // are not compared on this path. Timeout and HttpRetry come from settings_, which lets a test
    // change them before the call.
    return JudgeResumeAnswer(worker_.serverSocket, worker_.ioBuffer.data(),
                             ProxyWorker::kBufferSize, settings_.GetTimeout(),
                             settings_.GetHttpRetry() != 0, answer, delivered, plan, nullptr)
               ? 1
               : 0;
  }

  // Members are built in the order they are declared, and service_ is constructed from settings_,
  // so settings_ has to stay above it.
  ProxySettings settings_;
  ProxyService service_{settings_};
  ProxyWorker worker_;
  Lines view_;
};

// Follows the reason in each refusal that is logged, CR LF included. The comparisons are exact, so
// a change to the wording or the line end shows up in all of those rows.
constexpr const char kSuffix[] = ", In an attempt to 'RESUME' download.\r\n";

// The plan splits the answer's body into bytes to drop, bytes to relay and bytes to drop after
// them. With 4000 bytes delivered, a range of 3000-9999 holds 7000 bytes: the first 1000 are
// already with the client, so 6000 are relayed. A full answer of 10000 bytes is treated the same
// way, with 4000 skipped and 6000 relayed. A range starting at 5000 would leave a gap and is
// refused.
TEST(ResumeJudge, SinglePartAnswersAndFullAnswers) {
  const struct {
    const char* name;
    std::string head;
    // Bytes the client already has, which is also the offset where the relayed part must begin.
    long long delivered;
    // Decides the fate of a full answer: with 0 a 200 is given up without a log line, even a
    // chunked one, while with 1 its first bytes are skipped.
    int httpRetry;
    int want;
    // In the order relayLength, skipBefore, skipAfter. A -1 stands for an unknown length: a 200
    // without Content-Length gives {-1, 4000, -1}, and a range with total "*" and no
    // Content-Length leaves only skipAfter unknown.
    ResumePlan plan;
    std::string line;  // expected log view text ("" none)
  } kCases[] = {
      {"206 with length", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 4000-9999/10000\r\nContent-Length: 6000\r\n",
       4000, 1, 1, {6000, 0, 0}, ""},
      {"206 without length", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 4000-9999/10000\r\n",
       4000, 1, 1, {6000, 0, 0}, ""},
      {"206 total unknown", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 4000-9999/*\r\n",
       4000, 1, 1, {6000, 0, -1}, ""},
      {"206 one byte", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 0-0/1\r\n",
       0, 1, 1, {1, 0, 0}, ""},
      {"206 without Content-Type judged from its range",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-9999/10000\r\n"
       "Content-Length: 6000\r\n",
       4000, 1, 1, {6000, 0, 0}, ""},
      {"206 overlapping the delivered bytes drops the overlap",
       "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 3000-9999/10000\r\nContent-Length: 7000\r\n",
       4000, 1, 1, {6000, 1000, 0}, ""},
      {"206 separate", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 5000-9999/10000\r\n",
       4000, 1, 0, {}, "-- Resumed block is separate from received area" + std::string(kSuffix)},
      {"206 ending before the delivered bytes",
       "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 0-999/10000\r\n",
       4000, 1, 0, {}, "-- Resumed block is separate from received area" + std::string(kSuffix)},
      {"206 unparsable range", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: pages 1-2\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 without Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      // Hostile numbers: each one is read range-checked, never wrapped.
      {"206 negative first byte", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes -1-9223372036854775807/10000\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 last byte at INT64_MAX", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 0-9223372036854775807/*\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 first byte beyond 64 bits", "HTTP/1.1 206 Partial Content\r\n"
       "Content-Range: bytes 18446744073709551617-9999/10000\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 last byte beyond the length", "HTTP/1.1 206 Partial Content\r\n"
       "Content-Range: bytes 4000-9999/9999\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 first after last", "HTTP/1.1 206 Partial Content\r\n"
       "Content-Range: bytes 4000-3999/10000\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 only a length", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes */10000\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 signed numbers", "HTTP/1.1 206 Partial Content\r\n"
       "Content-Range: bytes +4000-+9999/10000\r\n",
       4000, 1, 0, {}, "-- Can not parse 'Content-Range' header" + std::string(kSuffix)},
      {"206 with a length shorter than its range", "HTTP/1.1 206 Partial Content\r\n"
       "Content-Range: bytes 4000-9999/10000\r\nContent-Length: 10\r\n",
       4000, 1, 0, {},
       "-- 'Content-Length' is shorter than 'Content-Range'" + std::string(kSuffix)},
      {"206 at the end of a huge body", "HTTP/1.1 206 Partial Content\r\n"
       "Content-Range: bytes 4000-9223372036854775806/9223372036854775807\r\n",
       4000, 1, 1, {9223372036854771807, 0, 0}, ""},
      {"416 with a control byte in its code", "HTTP/1.1 41\x01 Bad\r\n", 4000, 1, 0, {},
       "-- Invalid Response status code(41%01) for Byte-Range-Operation" + std::string(kSuffix)},
      {"200 with length", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n", 4000, 1, 1,
       {6000, 4000, 0}, ""},
      {"200 without length", "HTTP/1.1 200 OK\r\n", 4000, 1, 1, {-1, 4000, -1}, ""},
      {"200 with HttpRetry off", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n", 4000, 0, 0, {},
       ""},
      {"200 shorter than what was delivered", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n", 4000,
       1, 0, {}, "-- Resumed block is separate from received area" + std::string(kSuffix)},
      {"206 in chunked coding", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\n"
       "Content-Range: bytes 4000-9999/10000\r\nTransfer-Encoding: chunked\r\n",
       4000, 1, 0, {}, "-- Can not resume with a chunked response" + std::string(kSuffix)},
      {"200 in chunked coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", 4000, 1, 0,
       {}, "-- Can not resume with a chunked response" + std::string(kSuffix)},
      {"200 in chunked coding with HttpRetry off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n",
       4000, 0, 0, {}, ""},
      {"416", "HTTP/1.1 416 Requested Range Not Satisfiable\r\n", 4000, 1, 0, {},
       "-- Invalid Response status code(416) for Byte-Range-Operation" + std::string(kSuffix)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponse answer;
    ASSERT_TRUE(Parse(answer, c.head));
    // No validators are passed, so the verdict rests on status, range, length and coding alone.
    const ResumeDecision d = JudgeResumeResponse(answer, c.delivered, c.httpRetry != 0, nullptr);
    EXPECT_EQ(c.want == 1 ? ResumeVerdict::kRelay : ResumeVerdict::kGiveUp, d.verdict);
    EXPECT_EQ(c.line, d.reason);
    const ResumePlan& plan = d.plan;
    // A refused answer has no plan worth comparing; its row leaves the plan empty.
    if (c.want == 1) {
      EXPECT_EQ(c.plan.relayLength, plan.relayLength);
      EXPECT_EQ(c.plan.skipBefore, plan.skipBefore);
      EXPECT_EQ(c.plan.skipAfter, plan.skipAfter);
    }
  }
}

// The first answer's tag and date are remembered and the resumed answer is held against them, so
// that halves of two different bodies are not joined. A validator that the new answer lacks is no
// mismatch: the row without any is still relayed. The row with only another date is refused
// although it has no tag to compare.
TEST(ResumeJudge, AnAnswerFromAnotherVersionIsRefused) {
  HttpResponse first;
  ASSERT_TRUE(Parse(first, "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n"
                           "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
  const ResumeValidators validators = ResumeValidators::Of(first);
  // The quotes belong to the tag and are kept, because the value is sent back as it was received.
  EXPECT_EQ("\"v1\"", validators.IfRangeValue());

  const std::string changed = "-- Resource was changed on the server" + std::string(kSuffix);
  const struct {
    const char* name;
    std::string head;
    int want;
    std::string line;  // expected log view text
    int httpRetry;
  } kCases[] = {
      {"same tag", "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Type: a/b\r\n"
       "Content-Range: bytes 10-19/20\r\n", 1, "", 1},
      {"no validators in the answer", "HTTP/1.1 206 Partial Content\r\nContent-Type: a/b\r\n"
       "Content-Range: bytes 10-19/20\r\n", 1, "", 1},
      {"other tag", "HTTP/1.1 206 Partial Content\r\nETag: \"v2\"\r\nContent-Type: a/b\r\n"
       "Content-Range: bytes 10-19/20\r\n", 0, changed, 1},
      {"other date on a full answer", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n"
       "Last-Modified: Mon, 07 Nov 1994 08:49:37 GMT\r\n", 0, changed, 1},
      // A full answer with HttpRetry off gives up without a line of its own.
      {"other date on a full answer, HttpRetry off", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n"
       "Last-Modified: Mon, 07 Nov 1994 08:49:37 GMT\r\n", 0, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponse answer;
    ASSERT_TRUE(Parse(answer, c.head));
    // Ten bytes count as delivered, which fits both the range 10-19/20 and the full length of 20.
    // Position and length would therefore pass in every row, and the refusals come from the
    // validators or from HttpRetry being off.
    const ResumeDecision d = JudgeResumeResponse(answer, 10, c.httpRetry != 0, &validators);
    EXPECT_EQ(c.want == 1 ? ResumeVerdict::kRelay : ResumeVerdict::kGiveUp, d.verdict);
    EXPECT_EQ(c.line, d.reason);
  }
}

// A multipart answer is judged in two calls: the first asks for its first
// part, the second judges with what was read off the connection (the
// answer then carries the part's lines).
TEST(ResumeJudge, MultipartAnswersAreJudgedWithTheirFirstPart) {
  // There is no Content-Range in the outer header, since a multipart answer carries it in each
  // part. That is why the first call cannot decide yet.
  const std::string outer =
      "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/x-byteranges; boundary=SEP\r\n";
  // Imitates the answer after the reader has added the part's lines to it, the delimiter line
  // among them.
  const std::string withPart = outer + "--SEP\r\nContent-Range: bytes 4000-9999/10000\r\n";
  const struct {
    const char* name;
    std::string head;
    bool read;             // whether the first part was read (null part when not)
    // Holds, in order, whether the part was found, how many body bytes were read to get past its
    // header, whether the outer answer gave a length, and that length. With {true, 50, true, 6070}
    // and a range of 6000 bytes, 6070 - 50 - 6000 leaves 20 bytes to skip after the relayed part.
    FirstRangePart part;
    ResumeVerdict want;
    ResumePlan plan;
    std::string reason;
  } kCases[] = {
      {"first call asks for the part", outer, false, {}, ResumeVerdict::kReadFirstPart, {}, ""},
      {"part not found", outer, true, {false, 0, false, 0}, ResumeVerdict::kGiveUp, {},
       "-- Can not find multipart data" + std::string(kSuffix)},
      {"part without Content-Range", outer + "--SEP\r\nContent-Type: a/b\r\n", true,
       {true, 30, false, 0}, ResumeVerdict::kGiveUp, {},
       "-- Can not retrieve 'Content-Range' header with 'multipart/x-byteranges' type" +
           std::string(kSuffix)},
      {"outer length counts what was read", withPart, true, {true, 50, true, 6070},
       ResumeVerdict::kRelay, {6000, 0, 20}, ""},
      {"no outer length: the range's total", withPart, true, {true, 50, false, 0},
       ResumeVerdict::kRelay, {6000, 0, 0}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponse answer;
    ASSERT_TRUE(Parse(answer, c.head));
    // The null part pointer is what marks the first call. A part that was looked for and not found
    // is passed as a real object, and leads to giving up instead of to another request to read.
    const ResumeDecision d =
        JudgeResumeResponse(answer, 4000, true, nullptr, c.read ? &c.part : nullptr);
    EXPECT_EQ(c.want, d.verdict);
    EXPECT_EQ(c.reason, d.reason);
    if (c.want == ResumeVerdict::kRelay) {
      EXPECT_EQ(c.plan.relayLength, d.plan.relayLength);
      EXPECT_EQ(c.plan.skipBefore, d.plan.skipBefore);
      EXPECT_EQ(c.plan.skipAfter, d.plan.skipAfter);
    }
  }
}

// If-Range promises byte-for-byte equality, which a weak tag (W/) does not give, so the date takes
// its place. With neither a strong tag nor a date the value is empty.
TEST(ResumeJudge, IfRangeUsesAStrongTagElseTheDate) {
  const struct {
    std::string head;
    std::string want;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nETag: \"abc\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       "\"abc\""},
      {"HTTP/1.1 200 OK\r\nETag: W/\"abc\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"HTTP/1.1 200 OK\r\nETag: W/\"abc\"\r\n", ""},
      {"HTTP/1.1 200 OK\r\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.head);
    HttpResponse r;
    ASSERT_TRUE(Parse(r, c.head));
    EXPECT_EQ(c.want, ResumeValidators::Of(r).IfRangeValue());
  }
}

// The multipart reader runs on the worker's server connection; a socket
// pair stands in for the server.
class MultipartTest : public ResumeJudgeTest {
 protected:
  // Also called by hand between the cases of a table, so it has to leave a complete new connection
  // behind each time: one end attached to the worker, the other kept in peer_.
  void SetUp() override {
    ResumeJudgeTest::SetUp();
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(1, worker_.serverSocket.Attach(fds[0]));
    peer_ = fds[1];
  }
  // Resets peer_ after closing it, which lets SetUp run again on the same fixture and keeps a
  // later TearDown from closing a descriptor number that may by then belong to something else.
  void TearDown() override {
    worker_.serverSocket.Close();
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
    ResumeJudgeTest::TearDown();
  }
  void Write(const std::string& bytes) {
    // A short write would leave the reader waiting for bytes that never come, so the full count is
    // required.
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(peer_, bytes.data(), bytes.size()));
  }
  int peer_ = -1;
};

// The reader has to step over a preamble, accept a quoted boundary, and stop right behind the
// part's blank line. The preamble is 18 bytes and the part header 73, so 91 are consumed. Of the
// 6102 bytes in the outer Content-Length, 6000 are the range and the remaining 11 are what the
// plan skips at the end.
TEST_F(MultipartTest, FirstPartHeaderIsConsumedAndItsRangeUsed) {
  const std::string part = "--SEP\r\nContent-Type: text/plain\r\n"
                           "Content-Range: bytes 4000-9999/10000\r\n\r\n";
  const std::string preamble = "ignored preamble\r\n";
  const std::string body(6000, 'x');
  const std::string multipart = preamble + part + body + "\r\n--SEP--\r\n";
  HttpResponse answer;
  ASSERT_TRUE(Parse(answer, "HTTP/1.1 206 Partial Content\r\n"
                            "Content-Type: multipart/x-byteranges; boundary=\"SEP\"\r\n"
                            "Content-Length: " + std::to_string(multipart.size()) + "\r\n"));
  // Everything is written before the judge starts reading on this same thread, so the stream must
  // fit into the socket's buffer; a much larger body would block here.
  Write(multipart);
  ResumePlan plan;
  // Goes through both steps on the socket: the header alone asks for the first part, and the range
  // read from that part then gives the plan.
  EXPECT_EQ(1, JudgeOnConnection(answer, 4000, plan)) << view_.text_;
  EXPECT_EQ(6000, plan.relayLength);
  EXPECT_EQ(0, plan.skipBefore);
  // What follows the part: its CR LF and the closing delimiter, nothing of
  // the preamble or part header already read.
  EXPECT_EQ(static_cast<long long>(std::string("\r\n--SEP--\r\n").size()), plan.skipAfter);
  char first[6];
  // The next bytes on the socket must be the body's first ones. Had the reader taken more than the
  // part header, the relay would start too late and the client's file would miss bytes.
  ASSERT_EQ(6, worker_.serverSocket.Receive(first, 6));
  EXPECT_EQ("xxxxxx", std::string(first, 6));
}

// The first piece breaks off inside a field name, so the reader must keep what it has and read on.
// It ends at the blank line: 7 bytes of delimiter, 31 of Content-Range and 2 of blank line make
// 40, and the ten digits sent along with them are not counted.
TEST_F(MultipartTest, PartHeaderArrivingInPiecesIsWaitedFor) {
  HttpResponse answer;
  ASSERT_TRUE(Parse(answer, "HTTP/1.1 206 Partial Content\r\n"
                            "Content-Type: multipart/x-byteranges; boundary=SEP\r\n"));
  Write("--SEP\r\nContent-Ra");
  std::thread later([this] { Write("nge: bytes 10-19/20\r\n\r\n0123456789"); });
  std::int64_t consumed = 0;
  const bool found = ReadFirstRangePart(
      worker_.serverSocket, worker_.ioBuffer.data(), ProxyWorker::kBufferSize,
      settings_.GetTimeout(), answer, "multipart/x-byteranges; boundary=SEP", consumed);
  // Joined before any check: destroying a thread that is still joinable ends the whole process,
  // and the thread uses this fixture's peer_.
  later.join();
  EXPECT_TRUE(found);
  EXPECT_EQ(static_cast<std::int64_t>(std::string("--SEP\r\nContent-Range: bytes 10-19/20\r\n\r\n").size()),
            consumed);
  std::string range;
  // The part's own field can now be read from the answer, which is how the second judgement gets
  // its range.
  EXPECT_GE(answer.GetField("content-range", range), 0);
  EXPECT_EQ("bytes 10-19/20", range);
}

// A missing boundary, an incomplete part header, an early close and an unusable part length all
// end in the same refusal and log line. Two of the streams stop short while the peer stays open,
// so no end of stream comes to the reader's help.
TEST_F(MultipartTest, GivesUpWithoutBoundaryOrPartHeader) {
  // Lowers the receive timeout for the streams that simply stop. settings_ outlives the TearDown
  // and SetUp calls in the loop, so the value holds for all the cases.
  settings_.SetTimeout(1);
  const struct {
    const char* name;
    std::string contentType;
    std::string stream;
    bool closeAfter;
  } kCases[] = {
      {"no boundary parameter", "multipart/x-byteranges", "--SEP\r\n\r\n", false},
      {"part header never completes", "multipart/x-byteranges; boundary=SEP",
       "--SEP\r\nContent-Range: bytes 1-2/3\r\n", false},
      {"server closes before the boundary", "multipart/x-byteranges; boundary=SEP", "preamble",
       true},
      // A part length read like atoll would have framed a wrapped or negative body.
      {"a part length that is negative", "multipart/x-byteranges; boundary=SEP",
       "--SEP\r\nContent-Range: bytes 1-2/3\r\nContent-Length: -2\r\n\r\nab", false},
      {"a part length beyond 64 bits", "multipart/x-byteranges; boundary=SEP",
       "--SEP\r\nContent-Range: bytes 1-2/3\r\nContent-Length: 99999999999999999999\r\n\r\nab",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own connection, because bytes left over from one would be read as the
    // start of the next. The framework's own SetUp has already run, hence TearDown comes first.
    TearDown();
    SetUp();
    Write(c.stream);
    if (c.closeAfter) {
      ::close(peer_);
      // TearDown would otherwise close the same descriptor number a second time.
      peer_ = -1;
    }
    HttpResponse answer;
    ASSERT_TRUE(Parse(answer, "HTTP/1.1 206 Partial Content\r\nContent-Type: " + c.contentType +
                                  "\r\n"));
    ResumePlan plan;
    const auto start = std::chrono::steady_clock::now();
    // One byte counts as delivered and the ranges in the table start at 1, so the position fits
    // and the refusal comes from reading the part.
    EXPECT_EQ(0, JudgeOnConnection(answer, 1, plan));
    // The bound is generous; it tells a reader that gives up from one that waits on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ("-- Can not find multipart data" + std::string(kSuffix), view_.text_);
    // The view lives as long as the fixture, so its text would otherwise run on into the next
    // case's comparison.
    view_.text_.clear();
  }
}

}  // namespace
