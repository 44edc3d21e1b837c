// The kept window placement: origins limited only to the right and below.
#include <gtest/gtest.h>

#include "config/WindowSettings.h"

using namespace korvane;

namespace {

// An origin above 2048 is cut to 2048, so 2049 and 5000 give the same result, while negative
// values such as -1280 pass through unchanged because a monitor left of or above the primary one
// has negative coordinates.
TEST(WindowSettingsTest, OriginsAreLimitedOnlyToTheRightAndBelow) {
  const struct {
    int read, want;
  } kCases[] = {{0, 0}, {2047, 2047}, {2048, 2048}, {2049, 2048}, {5000, 2048}, {-1280, -1280}, {-8, -8}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(c.want, WindowSettings::LimitOrigin(c.read));
  }
}

TEST(WindowSettingsTest, KeepsWhatItIsGiven) {
  WindowSettings window;
  // Uses a negative origin, which the setter must store as it is.
  window.SetLeft(-8);
  window.SetTop(40);
  window.SetWidth(800);
  window.SetHeight(600);
  window.SetInTaskTray(1);
  EXPECT_EQ(-8, window.Left());
  EXPECT_EQ(40, window.Top());
  EXPECT_EQ(800, window.Width());
  EXPECT_EQ(600, window.Height());
  EXPECT_EQ(1, window.InTaskTray());
}

}  // namespace
