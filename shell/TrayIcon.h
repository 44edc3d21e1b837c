#pragma once

#include <functional>
#include <memory>

#include <QIcon>
#include <QPoint>
#include <QString>

#include "shell/TrayBackend.h"

class QWidget;

namespace korvane {

// The program's one entry in the notification area. States: not attached
// (construction) -> attached, not added (AttachWindow) -> added (ShowInTray)
// <-> not added (RemoveFromTray). Mouse events on the entry go to the
// attached window's message handler. GUI thread only.
class TrayIcon {
 public:
  // What the attached window receives for each mouse event on the entry.
  using Message = std::function<void(TrayBackend::Mouse, QPoint)>;

  // A line of the tip holds at most this many bytes of UTF-8; longer lines
  // are cut at a character boundary.
  static constexpr int kMaxTipBytes = 63;

  // Takes the backend (the real tray, or a test's stand-in).
  explicit TrayIcon(std::unique_ptr<TrayBackend> backend);
  // Removes the entry from the tray if it is there.
  ~TrayIcon();

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // False when already attached or when no window is given; otherwise
  // records both, clears the added flag and answers true.
  bool AttachWindow(QWidget* window, Message message);
  // False when not attached or already added; otherwise adds the entry and
  // answers whether the tray took it.
  bool ShowInTray(const QIcon& icon, const QString& tip);
  // False when not attached or not added; otherwise changes the picture and
  // the tip (the picture only when `tip` is null) and answers the tray's result.
  bool RefreshTray(const QIcon& icon, const QString* tip);
  // False when not attached; true when not added; otherwise deletes the entry
  // and answers the tray's result, clearing the added flag on success.
  bool RemoveFromTray();

  bool IsAdded() const { return added_; }
  QWidget* Window() const { return window_; }

  // A tip with each line cut to kMaxTipBytes bytes of UTF-8.
  static QString CutTip(const QString& tip);

 private:
  std::unique_ptr<TrayBackend> backend_;
  QWidget* window_ = nullptr;  // receives the tray's events; none until attached
  Message message_;
  bool added_ = false;         // true while the entry is in the tray
};

}  // namespace korvane
