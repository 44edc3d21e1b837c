#include "http/ChunkedBodyEnd.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

// Feeds `body` split at `split` and reports how many bytes belonged to the
// body, or npos when the end was never found.
size_t BodyLength(const std::string& body, size_t split) {
  ChunkedBodyEnd tracker;
  size_t taken = tracker.Feed(body.data(), split);
  if (tracker.done()) return taken;
  taken += tracker.Feed(body.data() + split, body.size() - split);
  return tracker.done() ? taken : std::string::npos;
}

TEST(ChunkedBodyEnd, FindsTheEndAtEverySplit) {
  const struct {
    const char* name;
    std::string body;
    size_t length;  // bytes of the body; npos: not complete
  } kCases[] = {
      {"two chunks", "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n", 27},
      {"extension and upper hex", "A;name=v\r\n0123456789\r\n0\r\n\r\n", 27},
      {"trailer lines", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", 35},
      {"bare LF line ends", "3\nabc\n0\n\n", 9},
      {"bytes after the end are not body", "1\r\nz\r\n0\r\n\r\nGARBAGE", 11},
      {"data containing CR LF 0 CR LF", "7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n", 17},
      {"leading zeros, as many as sent", "0000000000000000005\r\nhello\r\n00000000000000000\r\n\r\n", 49},
      {"last chunk missing", "5\r\nhello\r\n", std::string::npos},
      {"trailer not ended", "0\r\nX-Sum: 1\r\n", std::string::npos},
  };
  for (const auto& c : kCases) {
    for (size_t split = 0; split <= c.body.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      EXPECT_EQ(c.length, BodyLength(c.body, split));
    }
  }
}

TEST(ChunkedBodyEnd, LastChunkSeenOnceOnlyTheTrailerCanBeMissing) {
  const struct {
    std::string bytes;
    bool seen;
  } kCases[] = {
      {"5\r\nhello\r\n", false},
      {"5\r\nhel", false},
      {"5\r\nhello\r\n0", false},
      {"5\r\nhello\r\n0\r\n", true},
      {"0\r\nX-Sum: 1", true},
      {"0\r\n\r", true},
      {"0\r\n\r\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    ChunkedBodyEnd tracker;
    tracker.Feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(c.seen, tracker.lastChunkSeen());
  }
}

TEST(ChunkedBodyEnd, FramingErrorsNeverEndTheBody) {
  const char* const kBroken[] = {
      "zz\r\nhello\r\n0\r\n\r\n",          // no hex digits
      "3\r\nabcX\r\n0\r\n\r\n",             // data longer than its size
      "1234567890123456\r\n",               // a size no body has
      "0001234567890123456\r\n",            // the same behind leading zeros
      "0\r\n\rX",                           // CR of the final line without LF
  };
  for (const char* broken : kBroken) {
    SCOPED_TRACE(broken);
    ChunkedBodyEnd tracker;
    const std::string s(broken);
    EXPECT_EQ(s.size(), tracker.Feed(s.data(), s.size()));
    EXPECT_FALSE(tracker.done());
    EXPECT_TRUE(tracker.invalid());
  }
}

}  // namespace
