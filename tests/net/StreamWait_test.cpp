// The one wait of a stream (NetSocket::Wait): what ends it, and what it
// leaves behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "net/NetSocket.h"
#include "support/TcpPair.h"

using namespace korvane;

namespace {

// The slice length and the time-out source are static settings of NetSocket, so a changed value
// would carry over into later tests of the same process; TearDown puts both back.
class StreamWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSocket::SetTimeoutSource([] { return 1; });  // two slices
    // A time-out of one second counts as two slices, so a wait that nothing ends takes about 40
    // ms.
    NetSocket::SetWaitSlice(std::chrono::milliseconds(20));
  }
  void TearDown() override {
    NetSocket::SetWaitSlice(std::chrono::milliseconds(500));
    NetSocket::SetTimeoutSource(nullptr);
  }

  // A socket of the code under test and the test's end of its connection.
  struct End {
    ktest::TcpPair pair;
    NetSocket socket;
    // The socket works on pair.far itself, so a test can poll or peek at that descriptor to learn
    // what has arrived before Wait is called.
    bool Open() { return pair.Open() && socket.Attach(pair.far); }
    void Say(const std::string& bytes) const {
      ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(pair.near, bytes.data(), bytes.size(), 0));
    }
    // Waits (bounded) until the socket has `n` bytes queued.
    void Arrived(int n) const {
      // At most 1000 rounds of up to 5 ms, about 5 s when nothing comes; the check after the loop
      // then fails the test instead of letting it hang.
      for (int i = 0; i < 1000 && Queued() < n; ++i) {
        pollfd p{pair.far, POLLIN, 0};
        ::poll(&p, 1, 5);
      }
      ASSERT_GE(Queued(), n);
    }
    int Queued() const {
      char buf[64];
      // Peeking leaves the bytes queued for the wait under test. An empty queue gives -1 at once
      // and an ended stream gives 0; both count as no bytes.
      const ssize_t n = ::recv(pair.far, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
      return n > 0 ? static_cast<int>(n) : 0;
    }
  };
};

TEST_F(StreamWaitTest, WhatEndsAWaitOnTheStreamItself) {
  enum Before { kNothing, kThreeBytes, kFourBytes, kThreeBytesThenEnd, kEnd };
  // Taken before the first case runs, so this deadline has been reached whenever Wait looks at it.
  const auto past = std::chrono::steady_clock::now();
  const struct {
    const char* name;
    Before before;
    StreamWaitTerms terms;
    StreamWait want;
  } kCases[] = {
      {"bytes to read", kThreeBytes, {}, StreamWait::kReady},
      {"only bytes already looked at", kThreeBytes, {.moreThan = 3}, StreamWait::kTimedOut},
      {"more than those looked at", kFourBytes, {.moreThan = 3}, StreamWait::kReady},
      {"the peer ended after those looked at", kThreeBytesThenEnd, {.moreThan = 3}, StreamWait::kHungUp},
      {"the peer ended without a byte", kEnd, {}, StreamWait::kHungUp},
      {"room to write", kNothing, {.writable = true}, StreamWait::kReady},
      {"nothing for the time-out", kNothing, {}, StreamWait::kTimedOut},
      {"a steady deadline", kNothing, {.timeoutSeconds = 0, .until = past}, StreamWait::kDeadlinePassed},
      {"a clock deadline", kNothing, {.timeoutSeconds = 30, .clockDeadline = 1}, StreamWait::kDeadlinePassed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    End end;
    ASSERT_TRUE(end.Open());
    if (c.before == kThreeBytes || c.before == kThreeBytesThenEnd) end.Say("abc");
    if (c.before == kFourBytes) end.Say("abcd");
    if (c.before == kThreeBytesThenEnd || c.before == kEnd) ::shutdown(end.pair.near, SHUT_WR);
    // The bytes must be queued before Wait starts: with moreThan = 3, three bytes still on their
    // way would give the same time-out as three bytes passed over.
    if (c.before != kNothing && c.before != kEnd) end.Arrived(c.before == kFourBytes ? 4 : 3);
    if (c.before == kEnd || c.before == kThreeBytesThenEnd) {
      // the end has arrived once a wait for it from poll says so
      pollfd p{end.pair.far, POLLRDHUP, 0};
      ASSERT_EQ(1, ::poll(&p, 1, 5000));
    }
    EXPECT_EQ(c.want, end.socket.Wait(c.terms));
  }
}

TEST_F(StreamWaitTest, AWaitForNewBytesLeavesTheSocketReadableForOldOnesAgain) {
  End end;
  ASSERT_TRUE(end.Open());
  end.Say("abc");
  end.Arrived(3);
  ASSERT_EQ(StreamWait::kTimedOut, end.socket.Wait({.moreThan = 3}));
  // The low-water mark went back to one byte: the three bytes wake a poll.
  pollfd p{end.pair.far, POLLIN, 0};
  // A zero time-out reports only the present state, so a mark left above three bytes would give 0
  // here.
  EXPECT_EQ(1, ::poll(&p, 1, 0));
}

TEST_F(StreamWaitTest, WhatTheWatchedPeerEndsAWaitWith) {
  enum Peer { kCloses, kHalfClosesAndMay, kSpeaks, kSpeaksAfterTheStream };
  const struct {
    const char* name;
    Peer peer;
    bool peerSpeaks;
    StreamWait want;
  } kCases[] = {
      {"the peer left", kCloses, false, StreamWait::kPeerGone},
      {"the peer half-closed and may", kHalfClosesAndMay, false, StreamWait::kTimedOut},
      {"the peer spoke first", kSpeaks, true, StreamWait::kPeerReady},
      {"both spoke: the stream's bytes first", kSpeaksAfterTheStream, true, StreamWait::kReady},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    End end;
    // The wait runs on `end`; this second connection is only watched, through terms.peer.
    End peer;
    ASSERT_TRUE(end.Open());
    ASSERT_TRUE(peer.Open());
    // The shutdown below is the same for both closing cases; this setting alone turns kPeerGone
    // into kTimedOut.
    if (c.peer == kHalfClosesAndMay) peer.socket.SetPeerMayHalfClose(true);
    if (c.peer == kCloses || c.peer == kHalfClosesAndMay) {
      ::shutdown(peer.pair.near, SHUT_WR);
      pollfd p{peer.pair.far, POLLRDHUP, 0};
      ASSERT_EQ(1, ::poll(&p, 1, 5000));
    }
    // Both arrivals are confirmed before Wait starts, so kReady here shows which side takes
    // precedence, not which was quicker.
    if (c.peer == kSpeaksAfterTheStream) {
      end.Say("abc");
      end.Arrived(3);
    }
    if (c.peer == kSpeaks || c.peer == kSpeaksAfterTheStream) {
      peer.Say("x");
      peer.Arrived(1);
    }
    StreamWaitTerms terms;
    terms.peer = &peer.socket;
    terms.peerSpeaks = c.peerSpeaks;
    EXPECT_EQ(c.want, end.socket.Wait(terms));
  }
}

TEST_F(StreamWaitTest, AnAbortFromAnotherThreadEndsTheWait) {
  NetSocket::SetTimeoutSource([] { return 120; });  // far beyond the test's bound
  End end;
  ASSERT_TRUE(end.Open());
  // The abort may come before the wait begins or during it; kAborted is expected either way.
  std::thread stopper([&] { end.socket.Abort(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StreamWait::kAborted, end.socket.Wait({}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The thread uses `end` by reference and must be joined before both go out of scope; the checks
  // above are EXPECTs, so a failure still reaches this join.
  stopper.join();
}

}  // namespace
