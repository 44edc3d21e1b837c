#pragma once

#include <QIcon>
#include <QImage>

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

  // The tool-bar picture of a command; a null icon for a command without one.
  static QIcon ToolIcon(int commandId);
};

}  // namespace korvane
