// The caching rules of a private cache, row by row as RFC 9111 (and, for the
// conditional and range parts it relies on, RFC 9110) states them: freshness,
// validation, the browser's own conditionals, Vary and byte ranges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "http/BrowserConditional.h"
#include "http/ByteRangeAnswer.h"
#include "http/HeaderText.h"
#include "http/HttpDate.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/Revalidation.h"
#include "http/VaryRecord.h"

using namespace korvane;

namespace {

// A fixed time instead of the clock keeps the ages in the rows, and so the expected outcomes, the
// same on every run.
constexpr std::time_t kNow = 1700000000;

// "{-600}" stands for the HTTP date 600 seconds before kNow.
std::string WithDates(std::string text) {
  // The search starts again at the front after each replacement, and it ends because an HTTP date
  // holds no brace. Text without braces comes back unchanged.
  for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{')) {
    // Each opening brace needs its closing one: the offset and the length of the replaced text are
    // both worked out from `end`.
    const std::size_t end = text.find('}', at);
    // For "{-600}" the substring is "-600", which strtol reads with its sign; "{0}" gives kNow
    // itself and "{3000}" a time in the future.
    const long offset = std::strtol(text.substr(at + 1, end - at - 1).c_str(), nullptr, 10);
    char date[40];
    FormatHttpDate(kNow + offset, date, sizeof date);
    text.replace(at, end - at + 1, date);
  }
  return text;
}

// Picks the branch of Outcome that runs for a row, and with it what `extra` means and how `want`
// is spelled.
enum class Rule {
  kJudge,       // Revalidation::Judge: serve / validate / refetch
  kValidators,  // the conditional fields sent for the copy
  kRefresh,     // the stored header after a 304 (`extra` is the 304)
  kBrowser,     // the browser's conditional: 304 / full
  kVary,        // VaryRecord: whether a request stored as `extra` selects the copy
  kRange,       // ByteRangeAnswer on a copy of 10 bytes
};

// One case of the table. `section` only labels a failure, and `request` has no effect on
// kValidators and kRefresh rows, whose branches do not read it.
struct Row {
  const char* section;
  Rule rule;
  // Each field brings its own CRLF, because Outcome adds only the one that makes the blank line.
  // An empty string is a header with a status line and no fields.
  const char* stored;   // header fields after "HTTP/1.1 200 OK"
  const char* request;  // header fields after "GET http://h.test/x HTTP/1.1"
  const char* extra;  // kJudge: when the copy was stored, seconds from kNow ("": unknown)
  // Compared as a whole string with what Outcome returns, after its dates are filled in, so a row
  // can expect "{-86400}" in a field.
  const char* want;
};

// Builds the stored and request headers of a row, runs the one rule it names and spells the result
// as text, so that a single string comparison serves six different interfaces. Nothing is kept
// between calls, so the rows do not depend on their order.
std::string Outcome(const Row& row) {
  const std::string stored = WithDates("HTTP/1.1 200 OK\r\n" + std::string(row.stored) + "\r\n");
  const std::string request =
      WithDates("GET http://h.test/x HTTP/1.1\r\n" + std::string(row.request) + "\r\n");
  const HeaderText storedText(stored);
  const HeaderText requestText(request);
  switch (row.rule) {
    case Rule::kJudge: {
      HttpResponse s;
      HttpRequest q;
      if (!s.Parse(stored.data(), static_cast<int>(stored.size())) ||
          !q.Parse(request.data(), static_cast<int>(request.size()))) {
        // No row expects this word, so a header that fails to parse shows up as a mismatch rather
        // than passing unnoticed.
        return "unparsed";
      }
      Revalidation::Policy policy;
      policy.alwaysSendCache = false;
      // The rows on heuristic freshness are worked out for this rate. With Date at -3600 and
      // Last-Modified at -867600 the gap is 864000 seconds, a tenth of it is 86400, and an age of
      // 3600 is fresh. With Last-Modified at -7200 the gap is 3600, a tenth is 360, and the same
      // age is stale.
      policy.freshAgeRate = 10;
      policy.conditional = true;
      // An empty `extra` becomes 0, the value for an unknown time of storing, and "-4000" becomes
      // kNow - 4000. The apparent age row needs both parts of the sum: Date at -5000 makes the
      // copy 1000 seconds old when stored, and 4000 more in the cache give 5000, over its max-age
      // of 4500. Either part alone would still be fresh.
      const std::time_t storedAt =
          *row.extra != '\0' ? kNow + std::strtol(row.extra, nullptr, 10) : 0;
      switch (Revalidation::Judge(s, q, policy, kNow, storedAt)) {
        case Revalidation::Use::kServe: return "serve";
        case Revalidation::Use::kValidate: return "validate";
        case Revalidation::Use::kRefetch: return "refetch";
      }
      return "?";
    }
    case Rule::kValidators: {
      const Revalidation::Validators v = Revalidation::ValidatorsOf(storedText);
      // The bar closes each field, so the string shows which validators are present and in what
      // order. A copy with none gives an empty string, as the row with "Last-Modified: yesterday"
      // expects, since that is not a date to send back.
      std::string out;
      if (v.ifNoneMatch) out += "If-None-Match: " + *v.ifNoneMatch + "|";
      if (v.ifModifiedSince) out += "If-Modified-Since: " + *v.ifModifiedSince + "|";
      // The dates in `stored` were already filled in, so for the rows of the table this changes
      // nothing.
      return WithDates(out);
    }
    case Rule::kRefresh: {
      // Takes the header texts rather than HeaderText objects, and may return nothing. In the
      // table's row the stored Content-Type and its Content-Length of 5 stay, although the 304
      // says 0. The old Age is gone, and the new Date, Cache-Control and ETag follow the kept
      // fields.
      const auto refreshed = Revalidation::RefreshedHeader(
          stored, WithDates("HTTP/1.1 304 Not Modified\r\n" + std::string(row.extra) + "\r\n"));
      return refreshed ? *refreshed : "none";
    }
    case Rule::kBrowser:
      // A time equal to Last-Modified is enough for a 304, while one second earlier gives the full
      // answer. In the row with both conditionals, the date alone would allow a 304, but the tag
      // that does not match decides.
      return BrowserConditional::AnswersNotModified(requestText, storedText) ? "304" : "full";
    case Rule::kVary: {
      // This is the earlier request, the one the copy was stored for; `row.request` is the new
      // one. It does not go through WithDates, so a brace in `extra` would stay as written in
      // kVary rows.
      const std::string asked =
          "GET http://h.test/x HTTP/1.1\r\n" + std::string(row.extra) + "\r\n";
      // The record is made from the old request and then tested against the new one; swapping the
      // two would hide which side lacks a field. For "Vary: *" the two requests are identical and
      // the copy must still not be selected.
      const std::string record = VaryRecord::Record(storedText, HeaderText(asked));
      return VaryRecord::Selects(storedText, record, requestText) ? "selects" : "other";
    }
    case Rule::kRange: {
      // The length of 10 is what the expected totals and last positions rest on; "bytes=3-100",
      // for example, is cut to 3-9.
      const ByteRangeAnswer a = ByteRangeAnswer::For(requestText, storedText, 10);
      switch (a.kind) {
        // The range was not applied: several ranges, positions in the wrong order, an unknown unit
        // or an If-Range that does not match.
        case ByteRangeAnswer::Kind::kWhole: return "whole";
        case ByteRangeAnswer::Kind::kUnsatisfiable: return "416 */" + std::to_string(a.total);
        case ByteRangeAnswer::Kind::kPartial:
          // The answer holds an offset and a length, while Content-Range style text names the last
          // byte, hence the minus one. "bytes=-3" gives offset 7 and length 3, so 7 + 3 - 1 = 9
          // and the text is "206 7-9/10".
          return "206 " + std::to_string(a.offset) + "-" + std::to_string(a.offset + a.length - 1) +
                 "/" + std::to_string(a.total);
      }
      return "?";
    }
  }
  return "?";
}

// To add a row, choose ages that fall clearly on one side of the limit under test, and give a copy
// a validator when it should be validated: a stale copy with neither ETag nor Last-Modified is
// expected to be fetched anew.
const Row kRows[] = {
    // Freshness: a fresh copy is used without asking; a stale one is asked
    // about with its validators, or fetched anew without them.
    {"RFC 9111 4.2.1, 5.2.2.1", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=3600\r\nLast-Modified: {-86400}\r\n", "", "", "serve"},
    {"RFC 9111 4.2, 5.2.2.1", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=60\r\nETag: \"v1\"\r\n", "", "", "validate"},
    {"RFC 9111 5.3", Rule::kJudge, "Date: {-10}\r\nExpires: {-5}\r\nETag: \"v1\"\r\n", "", "",
     "validate"},
    {"RFC 9111 5.3 (invalid Expires means expired)", Rule::kJudge,
     "Date: {-10}\r\nExpires: 0\r\nLast-Modified: {-864000}\r\n", "", "", "validate"},
    {"RFC 9111 4.2.2 (10% of the time since modification)", Rule::kJudge,
     "Date: {-3600}\r\nLast-Modified: {-867600}\r\n", "", "", "serve"},
    {"RFC 9111 4.2.2, 4.3.1", Rule::kJudge, "Date: {-3600}\r\nLast-Modified: {-7200}\r\n", "", "",
     "validate"},
    {"RFC 9111 5.2.1.1", Rule::kJudge,
     "Date: {-10}\r\nCache-Control: max-age=3600\r\nLast-Modified: {-864000}\r\nETag: \"v1\"\r\n",
     "Cache-Control: max-age=0\r\n", "", "validate"},
    {"RFC 9111 5.2.2.4", Rule::kJudge,
     "Date: {-10}\r\nCache-Control: max-age=3600, no-cache\r\nLast-Modified: {-864000}\r\nETag: "
     "\"v1\"\r\n",
     "", "", "validate"},
    {"RFC 9111 5.2.2.4 (qualified form)", Rule::kJudge,
     "Date: {-10}\r\nCache-Control: no-cache=\"Set-Cookie\"\r\nETag: \"v1\"\r\n", "", "", "validate"},
    {"RFC 9111 5.2.2.4, 4.3.1 (nothing to validate with)", Rule::kJudge,
     "Date: {-10}\r\nCache-Control: no-cache, max-age=3600\r\n", "", "", "refetch"},
    {"RFC 9111 4.2.4", Rule::kJudge, "Date: {-7200}\r\nCache-Control: max-age=60\r\n", "", "",
     "refetch"},
    // Explicit freshness alone makes a copy fresh; no Last-Modified needed.
    {"RFC 9111 4.2.1 (max-age)", Rule::kJudge, "Date: {0}\r\nCache-Control: max-age=3600\r\n", "",
     "", "serve"},
    {"RFC 9111 4.2.1 (s-maxage is for shared caches)", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: s-maxage=3600\r\nETag: \"v1\"\r\n", "", "", "validate"},
    {"RFC 9111 4.2.1 (Expires - Date)", Rule::kJudge, "Date: {-600}\r\nExpires: {3000}\r\n", "", "",
     "serve"},
    {"RFC 9111 4.2.1 (max-age over Expires)", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=3600\r\nExpires: {-300}\r\n", "", "", "serve"},
    {"RFC 9111 1.2.2 (a delta-seconds that is not a number)", Rule::kJudge,
     "Date: {-10}\r\nCache-Control: max-age=soon\r\nETag: \"v1\"\r\n", "", "", "validate"},
    // The current age: the Age the copy arrived with, and the time since it
    // was stored, whatever its Date says.
    {"RFC 9111 4.2.3 (Age field)", Rule::kJudge,
     "Date: {0}\r\nCache-Control: max-age=3600\r\nAge: 4000\r\nETag: \"v1\"\r\n", "", "",
     "validate"},
    {"RFC 9111 4.2.3 (resident time)", Rule::kJudge,
     "Date: {-100}\r\nCache-Control: max-age=3600\r\nETag: \"v1\"\r\n", "", "-4000", "validate"},
    {"RFC 9111 4.2.3 (apparent age)", Rule::kJudge,
     "Date: {-5000}\r\nCache-Control: max-age=4500\r\nETag: \"v1\"\r\n", "", "-4000",
     "validate"},
    {"RFC 9111 4.2.3 (stored a moment ago)", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=3600\r\n", "", "-600", "serve"},
    // The request's own limits.
    {"RFC 9111 5.2.1.1 (within the request's max-age)", Rule::kJudge,
     "Date: {-10}\r\nCache-Control: max-age=3600\r\n", "Cache-Control: max-age=60\r\n", "",
     "serve"},
    {"RFC 9111 5.2.1.3", Rule::kJudge, "Date: {-600}\r\nCache-Control: max-age=3600\r\nETag: \"v1\"\r\n",
     "Cache-Control: min-fresh=3500\r\n", "", "validate"},
    {"RFC 9111 5.2.1.3 (fresh long enough)", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=3600\r\n", "Cache-Control: min-fresh=600\r\n", "",
     "serve"},
    {"RFC 9111 5.2.1.2", Rule::kJudge, "Date: {-600}\r\nCache-Control: max-age=60\r\nETag: \"v1\"\r\n",
     "Cache-Control: max-stale=1000\r\n", "", "serve"},
    {"RFC 9111 5.2.1.2 (staler than allowed)", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=60\r\nETag: \"v1\"\r\n",
     "Cache-Control: max-stale=100\r\n", "", "validate"},
    {"RFC 9111 5.2.1.2 (any staleness)", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=60\r\n", "Cache-Control: max-stale\r\n", "", "serve"},
    {"RFC 9111 5.2.2.2", Rule::kJudge,
     "Date: {-600}\r\nCache-Control: max-age=60, must-revalidate\r\nETag: \"v1\"\r\n",
     "Cache-Control: max-stale\r\n", "", "validate"},
    {"RFC 9111 5.2.1.4", Rule::kJudge,
     "Date: {-10}\r\nCache-Control: max-age=3600\r\nETag: \"v1\"\r\n", "Cache-Control: no-cache\r\n",
     "", "validate"},

    // Validation: the copy's validators become the conditional fields.
    {"RFC 9111 4.3.1", Rule::kValidators, "ETag: \"v1\"\r\nLast-Modified: {-86400}\r\n", "", "",
     "If-None-Match: \"v1\"|If-Modified-Since: {-86400}|"},
    {"RFC 9111 4.3.1 (a weak tag is sent as it is)", Rule::kValidators, "ETag: W/\"v1\"\r\n", "", "",
     "If-None-Match: W/\"v1\"|"},
    {"RFC 9111 4.3.1 (no validator)", Rule::kValidators, "Last-Modified: yesterday\r\n", "", "", ""},
    // Freshening: the 304's fields replace the stored ones, others stay.
    {"RFC 9111 3.2, 4.3.4", Rule::kRefresh,
     "Content-Type: text/plain\r\nDate: {-90000}\r\nCache-Control: max-age=60\r\nETag: "
     "\"v1\"\r\nAge: 30\r\nContent-Length: 5\r\n",
     "", "Date: {0}\r\nCache-Control: max-age=600\r\nETag: \"v1\"\r\nContent-Length: 0\r\n",
     "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nDate: {0}\r\n"
     "Cache-Control: max-age=600\r\nETag: \"v1\"\r\n\r\n"},

    // The browser's own conditional on a copy the cache would send.
    {"RFC 9111 4.3.2; RFC 9110 13.1.2 (weak comparison)", Rule::kBrowser, "ETag: \"a\"\r\n",
     "If-None-Match: \"x\", W/\"a\"\r\n", "", "304"},
    {"RFC 9110 13.1.2 (any current representation)", Rule::kBrowser, "ETag: \"a\"\r\n",
     "If-None-Match: *\r\n", "", "304"},
    {"RFC 9110 13.1.2", Rule::kBrowser, "ETag: \"a\"\r\n", "If-None-Match: \"b\"\r\n", "", "full"},
    {"RFC 9111 4.3.2; RFC 9110 13.1.3", Rule::kBrowser, "Last-Modified: {-600}\r\n",
     "If-Modified-Since: {-600}\r\n", "", "304"},
    {"RFC 9110 13.1.3", Rule::kBrowser, "Last-Modified: {-600}\r\n",
     "If-Modified-Since: {-601}\r\n", "", "full"},
    {"RFC 9110 13.1.3 (an invalid date is ignored)", Rule::kBrowser, "Last-Modified: {-600}\r\n",
     "If-Modified-Since: soon\r\n", "", "full"},
    {"RFC 9110 13.2.2 (If-None-Match wins)", Rule::kBrowser,
     "ETag: \"a\"\r\nLast-Modified: {-600}\r\n", "If-None-Match: \"b\"\r\nIf-Modified-Since: {0}\r\n",
     "", "full"},

    // Vary: the stored request's values must be those of the new request.
    {"RFC 9111 4.1", Rule::kVary, "Vary: Accept-Encoding\r\n", "Accept-Encoding: gzip\r\n",
     "Accept-Encoding: gzip\r\n", "selects"},
    {"RFC 9111 4.1", Rule::kVary, "Vary: Accept-Encoding\r\n", "", "Accept-Encoding: gzip\r\n",
     "other"},
    {"RFC 9111 4.1 (whitespace normalised)", Rule::kVary, "Vary: accept-encoding\r\n",
     "Accept-Encoding: gzip,deflate\r\n", "Accept-Encoding:  gzip ,  deflate\r\n", "selects"},
    {"RFC 9111 4.1 (absent matches only absent)", Rule::kVary, "Vary: Accept-Language, Cookie\r\n",
     "Accept-Language: ja\r\n", "Accept-Language: ja\r\n", "selects"},
    {"RFC 9111 4.1 (absent matches only absent)", Rule::kVary, "Vary: Cookie\r\n", "Cookie: a=1\r\n",
     "", "other"},
    {"RFC 9111 4.1 (*)", Rule::kVary, "Vary: *\r\n", "", "", "other"},

    // Ranges served from a whole stored copy.
    {"RFC 9110 14.1.2, 15.3.7", Rule::kRange, "", "Range: bytes=0-4\r\n", "", "206 0-4/10"},
    {"RFC 9110 14.1.2", Rule::kRange, "", "Range: bytes=5-\r\n", "", "206 5-9/10"},
    {"RFC 9110 14.1.2 (suffix)", Rule::kRange, "", "Range: bytes=-3\r\n", "", "206 7-9/10"},
    {"RFC 9110 14.1.2 (suffix longer than the copy)", Rule::kRange, "", "Range: bytes=-20\r\n", "",
     "206 0-9/10"},
    {"RFC 9110 14.1.2 (last position beyond the end)", Rule::kRange, "", "Range: bytes=3-100\r\n",
     "", "206 3-9/10"},
    {"RFC 9110 14.1.1 (unit case-insensitive)", Rule::kRange, "", "Range: Bytes = 2-2\r\n", "",
     "206 2-2/10"},
    {"RFC 9110 15.5.17", Rule::kRange, "", "Range: bytes=10-\r\n", "", "416 */10"},
    {"RFC 9110 14.1.2, 15.5.17 (empty suffix)", Rule::kRange, "", "Range: bytes=-0\r\n", "",
     "416 */10"},
    {"RFC 9110 14.1.2 (a position beyond 64 bits)", Rule::kRange, "",
     "Range: bytes=99999999999999999999999-\r\n", "", "416 */10"},
    {"RFC 9110 14.1.2 (a last position beyond 64 bits)", Rule::kRange, "",
     "Range: bytes=1-99999999999999999999999\r\n", "", "206 1-9/10"},
    {"RFC 9110 14.2 (several ranges may be answered whole)", Rule::kRange, "",
     "Range: bytes=0-1,4-5\r\n", "", "whole"},
    {"RFC 9110 14.1.2 (invalid range ignored)", Rule::kRange, "", "Range: bytes=5-2\r\n", "",
     "whole"},
    {"RFC 9110 14.2 (unknown unit ignored)", Rule::kRange, "", "Range: items=0-1\r\n", "", "whole"},
    {"RFC 9110 13.1.5", Rule::kRange, "ETag: \"v1\"\r\n", "Range: bytes=1-2\r\nIf-Range: \"v1\"\r\n",
     "", "206 1-2/10"},
    {"RFC 9110 13.1.5 (strong comparison)", Rule::kRange, "ETag: W/\"v1\"\r\n",
     "Range: bytes=1-2\r\nIf-Range: W/\"v1\"\r\n", "", "whole"},
    {"RFC 9110 13.1.5", Rule::kRange, "ETag: \"v2\"\r\n", "Range: bytes=1-2\r\nIf-Range: \"v1\"\r\n",
     "", "whole"},
    {"RFC 9110 13.1.5 (date)", Rule::kRange, "Last-Modified: {-600}\r\n",
     "Range: bytes=1-2\r\nIf-Range: {-600}\r\n", "", "206 1-2/10"},
    {"RFC 9110 13.1.5 (date)", Rule::kRange, "Last-Modified: {-600}\r\n",
     "Range: bytes=1-2\r\nIf-Range: {-300}\r\n", "", "whole"},
};

// Walks the whole table in one test. EXPECT_EQ lets the remaining rows run after a mismatch, so
// one run reports all the rows that fail.
TEST(CacheRulesTest, PrivateCacheRulesAsTheRfcStatesThem) {
  for (const Row& row : kRows) {
    // The trace is the only thing that tells which row failed. It shows the fields with their
    // braces unexpanded and leaves out `extra`, so two rows that differ only there look alike but
    // for their section.
    SCOPED_TRACE(std::string(row.section) + " | " + row.stored + " | " + row.request);
    EXPECT_EQ(WithDates(row.want), Outcome(row));
  }
}

}  // namespace

namespace {

// The setting's own freshness rule stays without conditional requests: a
// copy with only explicit freshness is stale at once there, and a no-cache
// copy is served like any other when AlwaysSendCache says so.
TEST(CacheRulesTest, WithoutConditionalTheSettingsRuleDecides) {
  // The cases come in pairs that differ only in `conditional`, so a change of outcome within a
  // pair is due to that setting. In the second pair alwaysSendCache is true both times, yet
  // no-cache still forces a validation once conditional requests are on.
  const struct {
    const char* stored;
    bool alwaysSendCache;
    bool conditional;
    Revalidation::Use want;
  } kCases[] = {
      {"Date: {0}\r\nCache-Control: max-age=3600\r\nETag: \"v1\"\r\n", false, false,
       Revalidation::Use::kRefetch},
      {"Date: {0}\r\nCache-Control: max-age=3600\r\nETag: \"v1\"\r\n", false, true,
       Revalidation::Use::kServe},
      {"Date: {-10}\r\nCache-Control: no-cache\r\nETag: \"v1\"\r\n", true, false,
       Revalidation::Use::kServe},
      {"Date: {-10}\r\nCache-Control: no-cache\r\nETag: \"v1\"\r\n", true, true,
       Revalidation::Use::kValidate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.stored) + (c.conditional ? " conditional" : ""));
    const std::string stored = WithDates("HTTP/1.1 200 OK\r\n" + std::string(c.stored) + "\r\n");
    const std::string request = "GET http://h.test/x HTTP/1.1\r\n\r\n";
    HttpResponse s;
    HttpRequest q;
    // Judge needs parsed messages, so a failed parse ends the test here instead of judging a
    // header that was not read.
    ASSERT_TRUE(s.Parse(stored.data(), static_cast<int>(stored.size())));
    ASSERT_TRUE(q.Parse(request.data(), static_cast<int>(request.size())));
    // The values are given by position, so they depend on the order of the members in Policy. The
    // 20 is the freshness rate; it has no Last-Modified to work on in these cases, so it does not
    // decide them.
    const Revalidation::Policy policy{c.alwaysSendCache, 20, c.conditional};
    // Passing kNow as the time of storing leaves no time spent in the cache, so the age comes from
    // Date alone: 0 seconds in the first pair and 10 in the second.
    EXPECT_EQ(c.want, Revalidation::Judge(s, q, policy, kNow, kNow));
  }
}

}  // namespace
