/*
 * Runs one RequestRecorder through Finish with real statistics and a real access log in a
 * temporary directory. The result is read back from the counters and the log file, which shows
 * that a request is accounted for once, however often Finish is called.
 */
#include "proxy/RequestRecorder.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "proxy/ProxyStats.h"
#include "support/FileText.h"
#include "support/TempDir.h"

using namespace korvane;

namespace {

TEST(RequestRecorder, FinishCountsAndLogsOnceWithTheTimeTaken) {
  TempDir dir;
  AccessLog log;
  ASSERT_TRUE(log.Open("a.log", dir.path().string()));
  ProxyStats stats;
  // Taken before the recorder exists, in the same unit as startMillis, so the comparison below
  // holds even when both fall in one millisecond.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  RequestRecorder recorder;
  recorder.record.result = AccessResult::kHit;
  recorder.record.status = 200;
  recorder.record.bytes = 42;
  recorder.record.url = "http://h.test/";
  recorder.Finish(&stats, &log);
  recorder.Finish(&stats, &log);  // the way out is taken once
  EXPECT_TRUE(recorder.finished());
  EXPECT_GE(recorder.record.startMillis, before);
  EXPECT_GE(recorder.record.elapsedMillis, 0);
  EXPECT_EQ(1u, stats.TakeSnapshot().Requests());
  EXPECT_EQ(42u, stats.TakeSnapshot().bytesFromCache);
  const std::string text = ReadTextFile(dir / "a.log");
  // Counting line ends catches a second log entry that the text search below would miss.
  EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n'));
  EXPECT_NE(std::string::npos, text.find(" TCP_HIT/200 42 - http://h.test/ - HIER_NONE/- -\n"));

  RequestRecorder quiet;  // neither counted nor logged
  quiet.Finish(nullptr, nullptr);
  EXPECT_EQ(1u, stats.TakeSnapshot().Requests());
}

}  // namespace
