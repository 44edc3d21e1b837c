/*
 * Checks whether a window rectangle can still be reached on some screen and, if not, shrinks and
 * shifts it onto the primary one.
 */
#include "shell/WindowPlacement.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

namespace korvane {

QRect WindowPlacement::FitOnScreens(const QRect& wanted, const QList<QRect>& screens,
                                    const QRect& primary) {
  // The strip along the top edge, where the title bar is.
  const QRect top(wanted.left(), wanted.top(), wanted.width(),
                  std::min(wanted.height(), kMinVisibleHeight));
  const int needW = std::min(wanted.width(), kMinVisibleWidth);
  const int needH = top.height();
  for (const QRect& screen : screens) {
    const QRect seen = screen.intersected(top);
    if (seen.width() >= needW && seen.height() >= needH) return wanted;
  }
  if (primary.isEmpty()) return wanted;

  // The size is cut first so that each clamp's upper bound is not below its lower one, as
  // std::clamp requires. On a 1920 wide primary at 0, an 800 wide window at -780 shows 20 pixels,
  // less than 48, so x = clamp(-780, 0, 1120) = 0.
  const int w = std::min(wanted.width(), primary.width());
  const int h = std::min(wanted.height(), primary.height());
  const int x = std::clamp(wanted.left(), primary.left(), primary.left() + primary.width() - w);
  const int y = std::clamp(wanted.top(), primary.top(), primary.top() + primary.height() - h);
  return QRect(x, y, w, h);
}

QRect WindowPlacement::FitOnDesktop(const QRect& wanted) {
  QList<QRect> areas;
  for (QScreen* screen : QGuiApplication::screens()) areas.append(screen->availableGeometry());
  // Without a primary screen an empty rectangle is passed, which leaves an unreachable placement
  // unchanged.
  QScreen* primary = QGuiApplication::primaryScreen();
  return FitOnScreens(wanted, areas, primary ? primary->availableGeometry() : QRect());
}

}  // namespace korvane
