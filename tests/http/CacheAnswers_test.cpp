// The answers built from a stored header: the refreshed header after a 304,
// the 304 for a browser's conditional, the 206 and 416 for its Range, and
// the Vary record kept beside a copy.
#include <gtest/gtest.h>

#include <string>

#include "http/BrowserConditional.h"
#include "http/ByteRangeAnswer.h"
#include "http/HeaderText.h"
#include "http/HttpMessage.h"
#include "http/Revalidation.h"
#include "http/VaryRecord.h"

using namespace korvane;

namespace {

// An empty result means that no refreshed header could be made: the answer is not a 304, there is
// no stored header, or the merged block is too large. The last merge also shows that the stored
// Age is dropped even though the 304 brings none, that bare LF line ends come out as CRLF, and
// that the replacing field goes after the stored ones that stay.
TEST(RevalidationTest, RefreshedHeaderRefusesWhatIsNotA304OrDoesNotFit) {
  const std::string stored = "HTTP/1.1 200 OK\r\nETag: \"a\"\r\n\r\n";
  EXPECT_FALSE(Revalidation::RefreshedHeader(stored, "HTTP/1.1 200 OK\r\nETag: \"b\"\r\n\r\n"));
  EXPECT_FALSE(Revalidation::RefreshedHeader("", "HTTP/1.1 304 Not Modified\r\n\r\n"));
  // The block is 20 + (capacity - 40) + 4 bytes, 16 short of the capacity. It passes unchanged,
  // but the Cache-Control line added below takes 15 + 60 + 2 = 77 bytes and pushes it 61 over.
  const std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string(kHeaderBlockCapacity - 40, 'x') +
                          "\r\n\r\n";
  EXPECT_TRUE(Revalidation::RefreshedHeader(big, "HTTP/1.1 304 Not Modified\r\n\r\n"));
  EXPECT_FALSE(Revalidation::RefreshedHeader(
      big, "HTTP/1.1 304 Not Modified\r\nCache-Control: " + std::string(60, 'c') + "\r\n\r\n"));
  // A stored field the 304 does not bring stays; every line of a replaced
  // field goes, continuations included; a 304's other fields are not taken.
  EXPECT_EQ("HTTP/1.0 200 OK\r\nExpires: 0\r\nX: 1\r\nCache-Control: max-age=9\r\n\r\n",
            Revalidation::RefreshedHeader(
                "HTTP/1.0 200 OK\nCache-Control: a\n b\nExpires: 0\nCache-Control: c\nX: 1\nAge: 5\n\n",
                "HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=9\r\nX-Other: 2\r\n\r\n")
                .value_or("none"));
  // If-Range counts as a conditional of the browser's own; a Range by itself does not.
  EXPECT_TRUE(Revalidation::HasOwnConditional(HeaderText("GET / HTTP/1.1\r\nIf-Range: \"a\"\r\n\r\n")));
  EXPECT_FALSE(Revalidation::HasOwnConditional(HeaderText("GET / HTTP/1.1\r\nRange: bytes=0-\r\n\r\n")));
}

TEST(BrowserConditionalTest, NotModifiedCarriesTheValidatorsCacheFieldsAndAge) {
  const HeaderText stored(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nETag: \"a\"\r\nDate: D\r\nVary: Accept\r\n"
      "Content-Length: 5\r\nAge: 10\r\nCache-Control: max-age=9\r\nLast-Modified: L\r\n\r\n");
  // The kept fields stay in their stored order, while Content-Type and Content-Length are left
  // out. Age is written anew at the end: the stored 10 plus the 30 passed in gives 40.
  EXPECT_EQ("HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\nDate: D\r\nVary: Accept\r\n"
            "Cache-Control: max-age=9\r\nLast-Modified: L\r\nAge: 40\r\n\r\n",
            BrowserConditional::BuildNotModified(stored, 30).value_or("none"));
  // Age: a stored value that is no number, or hostile, never overflows.
  const struct {
    const char* age;  // nullptr: no Age field
    // A negative value adds nothing: with a stored Age of 3 the result is 3, and without one there
    // is no Age at all.
    long long copyAge;
    long long want;   // -1: none
  } kAges[] = {
      {nullptr, 7, 7},   {nullptr, -1, -1},  {"3", -1, 3}, {"x", 5, 5},
      {"-4", 5, 5},      {"99999999999999999999999", 5, 100000000005LL},
  };
  for (const auto& c : kAges) {
    SCOPED_TRACE(c.age == nullptr ? "none" : c.age);
    const std::string head = std::string("HTTP/1.1 200 OK\r\n") +
                             (c.age ? std::string("Age: ") + c.age + "\r\n" : "") + "\r\n";
    // An Age that is no plain number counts as absent, so "x" and "-4" leave just the 5 of
    // copyAge. The value too long for 64 bits is held at 100000000000 before the 5 is added, which
    // gives 100000000005.
    const auto age = BrowserConditional::ServedAge(HeaderText(head), c.copyAge);
    EXPECT_EQ(c.want, age.value_or(-1));
  }
  // Only GET and HEAD are answered with a 304.
  EXPECT_FALSE(BrowserConditional::AnswersNotModified(
      HeaderText("POST / HTTP/1.1\r\nIf-None-Match: *\r\n\r\n"), stored));
  EXPECT_TRUE(BrowserConditional::AnswersNotModified(
      HeaderText("HEAD / HTTP/1.1\r\nIf-None-Match: \"a\"\r\n\r\n"), stored));
}

// Every case uses a file of 10 bytes. A part can be cut only where offsets in the file are offsets
// in the body, so a chunked copy, or one whose Content-Length says 11, is answered whole. An
// unusable Range also falls back to the whole copy instead of an error.
TEST(ByteRangeAnswerTest, OnlyACopyWhoseFileIsItsBodyIsCut) {
  const struct {
    const char* name;
    const char* stored;
    const char* request;
    ByteRangeAnswer::Kind want;
  } kCases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "GET / HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n",
       ByteRangeAnswer::Kind::kPartial},
      {"stored chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "GET / HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n", ByteRangeAnswer::Kind::kWhole},
      {"length differs from the file", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n",
       "GET / HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n", ByteRangeAnswer::Kind::kWhole},
      {"not a 200", "HTTP/1.1 203 Non-Authoritative\r\n\r\n", "GET / HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n",
       ByteRangeAnswer::Kind::kWhole},
      {"HEAD", "HTTP/1.1 200 OK\r\n\r\n", "HEAD / HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n",
       ByteRangeAnswer::Kind::kWhole},
      {"no Range", "HTTP/1.1 200 OK\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", ByteRangeAnswer::Kind::kWhole},
      {"signs are no digits", "HTTP/1.1 200 OK\r\n\r\n", "GET / HTTP/1.1\r\nRange: bytes=+1-2\r\n\r\n",
       ByteRangeAnswer::Kind::kWhole},
      {"If-Range without a validator to match", "HTTP/1.1 200 OK\r\n\r\n",
       "GET / HTTP/1.1\r\nRange: bytes=1-2\r\nIf-Range: \"a\"\r\n\r\n", ByteRangeAnswer::Kind::kWhole},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ByteRangeAnswer::For(HeaderText(c.request), HeaderText(c.stored), 10).kind);
  }
}

TEST(ByteRangeAnswerTest, HeadersOf206And416) {
  const HeaderText stored(
      "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nContent-Length: 10\r\nAge: 2\r\nETag: \"e\"\r\n\r\n");
  // The last four of ten bytes start at 10 - 4 = 6 and end at 6 + 4 - 1 = 9. In the header the
  // part's length replaces the stored Content-Length, and Age becomes 2 + 3 = 5.
  const ByteRangeAnswer part =
      ByteRangeAnswer::For(HeaderText("GET / HTTP/1.1\r\nRange: bytes=-4\r\n\r\n"), stored, 10);
  ASSERT_EQ(ByteRangeAnswer::Kind::kPartial, part.kind);
  EXPECT_EQ(6, part.offset);
  EXPECT_EQ(4, part.length);
  EXPECT_EQ("HTTP/1.1 206 Partial Content\r\nContent-Type: a/b\r\nETag: \"e\"\r\n"
            "Content-Range: bytes 6-9/10\r\nContent-Length: 4\r\nAge: 5\r\n\r\n",
            part.BuildHeader(stored, 3).value_or("none"));
  const ByteRangeAnswer none =
      ByteRangeAnswer::For(HeaderText("GET / HTTP/1.1\r\nRange: bytes=10-12\r\n\r\n"), stored, 10);
  EXPECT_EQ("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\nContent-Length: 0\r\n\r\n",
            none.BuildHeader(stored, 3).value_or("none"));
  // A default-constructed answer yields no header, so the result has to be checked before use.
  EXPECT_FALSE(ByteRangeAnswer().BuildHeader(stored, 3));
}

TEST(VaryRecordTest, RecordsTheNamedValuesAndChecksTheyBelongToTheHeader) {
  const HeaderText stored("HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\nVary: accept-encoding, Cookie\r\n\r\n");
  const HeaderText asked("GET / HTTP/1.1\r\nAccept-Encoding: gzip\r\nAccept-Encoding: br\r\n\r\n");
  // Names are lowercased and taken once, in the order Vary gives them, although Accept-Encoding
  // stands in both Vary lines. The two request lines of that field are joined with a comma. Cookie
  // was not sent, so its line has the name without a colon, which keeps an absent field apart from
  // one that was sent.
  const std::string record = VaryRecord::Record(stored, asked);
  EXPECT_EQ("accept-encoding: gzip,br\ncookie\n", record);
  EXPECT_EQ(VaryRecord::Kind::kFields, VaryRecord::Classify(stored));
  // Empty members are skipped, and a Vary with nothing else in it counts as no Vary.
  EXPECT_EQ(VaryRecord::Kind::kNone, VaryRecord::Classify(HeaderText("HTTP/1.1 200 OK\r\nVary: ,\r\n\r\n")));
  EXPECT_TRUE(VaryRecord::Selects(stored, record, asked));
  // A member that names no field cannot be matched: as "*".
  EXPECT_EQ(VaryRecord::Kind::kAny, VaryRecord::Classify(HeaderText("HTTP/1.1 200 OK\r\nVary: a:b /\r\n\r\n")));
  // Without its record, or with one made for other fields, a Vary copy is
  // chosen by nobody; a copy without Vary by everybody.
  EXPECT_FALSE(VaryRecord::Selects(stored, std::nullopt, asked));
  // The record must name the same fields as Vary: this one lacks cookie, and the next has
  // user-agent on top.
  EXPECT_FALSE(VaryRecord::Selects(stored, std::string("accept-encoding: gzip,br\n"), asked));
  EXPECT_FALSE(VaryRecord::Selects(stored, record + "user-agent\n", asked));
  EXPECT_TRUE(VaryRecord::Selects(HeaderText("HTTP/1.1 200 OK\r\n\r\n"), std::nullopt, asked));
  // Matches compares the record with the request alone. A recorded cookie fails against a request
  // that sends none, and an empty record demands nothing.
  EXPECT_FALSE(VaryRecord::Matches("cookie: a=1\n", asked));
  EXPECT_TRUE(VaryRecord::Matches("", asked));
}

}  // namespace
