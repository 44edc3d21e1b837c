#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

namespace korvane {

// The desktop's notification area as TrayIcon sees it: one entry that can be
// added, changed and deleted, and that reports mouse presses on it. The real
// one sits on QSystemTrayIcon (SystemTrayBackend); tests stand in their own.
// GUI thread only.
class TrayBackend : public QObject {
  Q_OBJECT

 public:
  enum class Mouse { LeftDown, RightDown, Other };

  using QObject::QObject;
  ~TrayBackend() override = default;

  // Puts the entry into the tray. False when the desktop has no tray or
  // refuses it.
  virtual bool Add(const QIcon& icon, const QString& tip) = 0;
  // Changes the entry's picture, and its tip when one is given.
  virtual bool Modify(const QIcon& icon, const QString* tip) = 0;
  // Takes the entry out of the tray.
  virtual bool Delete() = 0;

 signals:
  // A mouse event on the entry; `globalPos` is the cursor in screen coordinates.
  void MouseEvent(TrayBackend::Mouse mouse, QPoint globalPos);
};

}  // namespace korvane
