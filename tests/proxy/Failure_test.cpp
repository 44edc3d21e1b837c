// A failure named once (BrowserAnswer::Fail): what reaches the browser, the
// log view and the record.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/ProxyWorker.h"
#include "log/AccessLog.h"
#include "log/LogView.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/FailureKind.h"
#include "support/LogLines.h"

using namespace korvane;

namespace {

using Lines = ktest::LogLines;

// A browser answer on a local socket pair, the view and the record watched.
class FailureTest : public ::testing::Test {
 protected:
  // Also called by hand from the table test, once per row, so it must leave a new pair, an
  // attached view and an answer that tracks record_ each time.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(1, worker_.clientSocket.Attach(fds[0]));
    browser_ = fds[1];
    AttachLogView(&view_);
    answer_.BeginRequest(true, true);
    answer_.Track(&record_);
  }
  // Leaves the proxy's end of the pair open; a caller that runs SetUp again closes that end
  // itself.
  void TearDown() override {
    DetachLogView(&view_);
    if (browser_ >= 0) ::close(browser_);
  }
  // Everything the browser got once the connection ends.
  std::string Page() {
    // The read loop ends only when this end is closed, so Page can be called once per connection,
    // after the failure has been written.
    worker_.clientSocket.Close();
    std::string page;
    char buf[4096];
    for (ssize_t n; (n = ::read(browser_, buf, sizeof buf)) > 0;) page.append(buf, static_cast<size_t>(n));
    return page;
  }

  // Declared ahead of answer_, which is built from it.
  ProxyWorker worker_;
  BrowserAnswer answer_{worker_};
  AccessRecord record_;
  Lines view_;
  int browser_ = -1;
};

TEST_F(FailureTest, ThePageTheLineAndTheResultComeFromTheRow) {
  // Starts from a result other than the expected one, so kDenied below can only have come from
  // Fail.
  record_.result = AccessResult::kMiss;
  // A URL with markup, a control byte and placeholders of its own.
  answer_.Fail(FailureKind::kDeniedUrl, {"http://h/<b>%a%s", "http://h/\r\n%a%s", {}});
  const std::string page = Page();
  EXPECT_EQ(0u, page.rfind("HTTP/1.0 503 ", 0)) << page;
  // The page shows the first detail text with its markup escaped: <b> arrives as &lt;b&gt;. The
  // %a%s inside the URL must come through as typed, not be taken for placeholders.
  EXPECT_NE(std::string::npos,
            page.find("URL <STRONG>http://h/&lt;b&gt;%a%s</STRONG> found in deny address list."))
      << page;
  // The log line takes the second detail text. Its CR and LF appear as %0D%0A, so a URL cannot
  // start a line of its own in the log.
  EXPECT_EQ("-- Request rejected (deny address) [http://h/%0D%0A%a%s]\r\n", view_.text_);
  EXPECT_EQ(AccessResult::kDenied, record_.result);
  EXPECT_EQ(503, answer_.pageStatus());
  EXPECT_FALSE(answer_.persists());
}

TEST_F(FailureTest, WhatEachKindOfRowAddsOrLeaves) {
  const struct {
    const char* name;
    FailureKind kind;
    FailureDetail detail;
    bool started;  // an answer has begun: no page may follow
    const char* pageStart;
    const char* line;
    AccessResult result;  // only refusals by rule or admission set one
  } kCases[] = {
      {"a suffix after the detail", FailureKind::kConnectFailed,
       {"h", "h", ", In an attempt to 'RESUME' download"}, false, "HTTP/1.0 504 ",
       "-- Can not connect to server [h], In an attempt to 'RESUME' download.\r\n",
       AccessResult::kNone},
      {"a page without a line", FailureKind::kInvalidRequestLine, {}, false, "HTTP/1.0 400 ", "",
       AccessResult::kNone},
      {"a line without a page", FailureKind::kBrowserGone, {}, false, "", "-- Browser went away\r\n",
       AccessResult::kNone},
      {"the line after the admission separator", FailureKind::kClientNotAllowed,
       {{}, "10.0.0.1:5", {}}, false, "HTTP/1.0 503 ",
       "≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡\r\n-- Request from unregisterd address(10.0.0.1:5)\r\n",
       AccessResult::kDenied},
      {"no page once an answer began", FailureKind::kAnswerDefective, {}, true, "",
       "-- Can not parse response header.\r\n", AccessResult::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    worker_.clientSocket.Close();
    view_.text_.clear();
    // Assigned in place, so the address given to Track stays good. A fresh record also lets the
    // kNone rows show that Fail left the result alone.
    record_ = AccessRecord{};
    SetUp();
    // Must come before Fail, which then writes its log line but sends nothing to the browser.
    if (c.started) answer_.MarkStarted();
    answer_.Fail(c.kind, c.detail);
    const std::string page = Page();
    // An empty pageStart means no page at all. It needs its own comparison because rfind with an
    // empty string returns 0 for every page, so the prefix check would pass whatever was sent.
    if (*c.pageStart == '\0') {
      EXPECT_EQ("", page);
    } else {
      EXPECT_EQ(0u, page.rfind(c.pageStart, 0)) << page;
    }
    EXPECT_EQ(c.line, view_.text_);
    EXPECT_EQ(c.result, record_.result);
  }
}

}  // namespace
