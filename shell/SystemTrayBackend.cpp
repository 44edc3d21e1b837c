/*
 * Maps the tray operations onto one QSystemTrayIcon. The first Add that finds a tray creates and
 * connects it; Delete only hides it, so a later Add reuses the same object and connection.
 * Activations are passed on as MouseEvent with the current cursor position, since the activated
 * signal carries none.
 */
#include "shell/SystemTrayBackend.h"

#include <QCursor>

namespace korvane {

SystemTrayBackend::SystemTrayBackend(QObject* parent) : TrayBackend(parent) {}

SystemTrayBackend::~SystemTrayBackend() = default;

bool SystemTrayBackend::Add(const QIcon& icon, const QString& tip) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    // The menu is shown by the window that owns the tray entry, so that its
    // items obey the same command-state rules as the main menu's.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, &SystemTrayBackend::OnActivated);
  }
  icon_->setIcon(icon);
  icon_->setToolTip(tip);
  icon_->show();
  return icon_->isVisible();
}

bool SystemTrayBackend::Modify(const QIcon& icon, const QString* tip) {
  if (!icon_ || !icon_->isVisible()) return false;
  icon_->setIcon(icon);
  // A null tip changes the picture and leaves the tooltip as it was.
  if (tip) icon_->setToolTip(*tip);
  return true;
}

bool SystemTrayBackend::Delete() {
  // False only before an icon was ever created; deleting an already hidden entry still succeeds.
  if (!icon_) return false;
  icon_->hide();
  return true;
}

void SystemTrayBackend::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      emit MouseEvent(Mouse::LeftDown, QCursor::pos());
      break;
    case QSystemTrayIcon::Context:
      emit MouseEvent(Mouse::RightDown, QCursor::pos());
      break;
    // Double and middle clicks end up here.
    default:
      emit MouseEvent(Mouse::Other, QCursor::pos());
      break;
  }
}

QRect SystemTrayBackend::Geometry() const { return icon_ ? icon_->geometry() : QRect(); }

}  // namespace korvane
