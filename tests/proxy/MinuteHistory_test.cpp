#include "proxy/MinuteHistory.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kBase = 29446560 * kMinute;  // some minute in 2025

TEST(MinuteHistory, CountsPerMinuteOverTheLastHourOldestFirst) {
  MinuteHistory h;
  h.Note(kBase + 1, true);
  h.Note(kBase + kMinute - 1, false);  // the same minute, its last millisecond
  h.Note(kBase + kMinute, true);       // the next one
  h.Note(kBase + 5 * kMinute + 30000, false);

  const std::vector<MinuteHistory::Minute> hour = h.LastHour(kBase + 5 * kMinute + 59999);
  ASSERT_EQ(60u, hour.size());
  EXPECT_EQ(kBase / kMinute + 5, hour.back().minute);
  EXPECT_EQ(kBase / kMinute - 54, hour.front().minute);
  const MinuteHistory::Minute& first = hour[54];
  EXPECT_EQ(kBase / kMinute, first.minute);
  EXPECT_EQ(2u, first.requests);
  EXPECT_EQ(1u, first.hits);
  EXPECT_EQ(1u, hour[55].requests);
  EXPECT_EQ(1u, hour[55].hits);
  for (int quiet : {56, 57, 58}) EXPECT_EQ(0u, hour[quiet].requests) << quiet;
  EXPECT_EQ(1u, hour[59].requests);
  EXPECT_EQ(0u, hour[59].hits);
}

TEST(MinuteHistory, AMinuteAnHourLaterTakesTheSlotOver) {
  MinuteHistory h;
  h.Note(kBase, true);
  h.Note(kBase + 60 * kMinute, false);  // the same slot of the ring
  // The old minute is gone from its slot: it reads as nothing even when asked for.
  const std::vector<MinuteHistory::Minute> old = h.LastHour(kBase);
  EXPECT_EQ(0u, old.back().requests);
  const std::vector<MinuteHistory::Minute> now = h.LastHour(kBase + 60 * kMinute);
  EXPECT_EQ(1u, now.back().requests);
  EXPECT_EQ(0u, now.back().hits);
  EXPECT_EQ(0u, now.front().requests);  // an hour ago is outside the window
  // A late note for a minute the ring has already given up is dropped.
  h.Note(kBase + 5, true);
  EXPECT_EQ(1u, h.LastHour(kBase + 60 * kMinute).back().requests);
  // An hour later still, nothing of it is left.
  for (const MinuteHistory::Minute& m : h.LastHour(kBase + 200 * kMinute)) EXPECT_EQ(0u, m.requests);
}

}  // namespace
