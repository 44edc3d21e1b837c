#pragma once

#include <QList>
#include <QRect>

namespace korvane {

// Where the main window opens. A stored placement that still lies on some
// screen is kept as it was; one that would open off every screen (a screen
// that is gone, a window that sat left of or above the primary screen and came
// back as a clamped coordinate) is brought back onto the primary screen.
class WindowPlacement {
 public:
  // How much of the window must be on a screen for it to count as reachable:
  // enough of its top edge to grab it.
  static constexpr int kMinVisibleWidth = 48;
  static constexpr int kMinVisibleHeight = 24;

  // `screens` are the available areas of all screens, `primary` the primary
  // one's. The size is kept unless it is larger than the primary screen.
  static QRect FitOnScreens(const QRect& wanted, const QList<QRect>& screens,
                            const QRect& primary);

  // FitOnScreens with the screens of this desktop.
  static QRect FitOnDesktop(const QRect& wanted);
};

}  // namespace korvane
