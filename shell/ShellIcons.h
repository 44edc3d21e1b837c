#pragma once

#include <QIcon>
#include <QImage>

class QPalette;

namespace korvane {

// The program's pictures, drawn by code at every size the desktop asks for:
// the application symbol, the five tray state images (IconId) and the
// tool-bar buttons (by CommandId). Call on the GUI thread only; the icons are
// built once and shared.
class ShellIcons {
 public:
  // The picture for a tray state (kIconOnlineNoCache ... kIconStopped). An
  // unknown id gives the application symbol.
  static QIcon StateIcon(int iconId);

  // The program's own symbol (the same picture as kIconApplication).
  static QIcon ApplicationIcon();
  // The program's symbol drawn at exactly `size` x `size` pixels, for the
  // icon theme's files.
  static QImage ApplicationImage(int size);

  // The tool-bar picture of a command for the application's palette (or
  // `palette`); a null icon for a command without one. Its lines take the
  // palette's text colour when that is light (a dark theme), and the four
  // switches have a checked picture on a plate of the highlight colour, so
  // that a pressed switch shows whatever the style draws.
  static QIcon ToolIcon(int commandId);
  static QIcon ToolIcon(int commandId, const QPalette& palette);
};

}  // namespace korvane
