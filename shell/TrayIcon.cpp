/*
 * Guards one tray entry with two conditions, a window attached and the entry added, and passes on
 * to the backend only the calls that fit them. The order is attach, show, then refresh or remove.
 * Backend mouse events travel the other way, to the handler stored with the window.
 */
#include "shell/TrayIcon.h"

#include <QStringList>

#include <QByteArray>
#include <QObject>
#include <QWidget>

namespace korvane {

TrayIcon::TrayIcon(std::unique_ptr<TrayBackend> backend) : backend_(std::move(backend)) {
  QObject::connect(backend_.get(), &TrayBackend::MouseEvent, backend_.get(),
                   [this](TrayBackend::Mouse mouse, QPoint pos) {
                     if (window_ && message_) message_(mouse, pos);
                   });
}

TrayIcon::~TrayIcon() { RemoveFromTray(); }

bool TrayIcon::AttachWindow(QWidget* window, Message message) {
  if (window_ || !window) return false;
  window_ = window;
  message_ = std::move(message);
  added_ = false;
  return true;
}

bool TrayIcon::ShowInTray(const QIcon& icon, const QString& tip) {
  if (!window_ || added_) return false;
  if (!backend_->Add(icon, CutTip(tip))) return false;
  added_ = true;
  return true;
}

bool TrayIcon::RefreshTray(const QIcon& icon, const QString* tip) {
  if (!window_ || !added_) return false;
  if (!tip) return backend_->Modify(icon, nullptr);
  const QString cut = CutTip(*tip);
  return backend_->Modify(icon, &cut);
}

bool TrayIcon::RemoveFromTray() {
  if (!window_) return false;
  if (!added_) return true;
  // A refused deletion leaves added_ set, so a later call tries again.
  if (!backend_->Delete()) return false;
  added_ = false;
  return true;
}

QString TrayIcon::CutTip(const QString& tip) {
  QStringList lines = tip.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    QByteArray bytes = line.toUtf8();
    if (bytes.size() <= kMaxTipBytes) continue;
    // For 32 two-byte characters (64 bytes), byte 63 is a continuation, so end falls to 62 and 31
    // characters stay.
    int end = kMaxTipBytes;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    line = QString::fromUtf8(bytes.left(end));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace korvane
