#pragma once

#include <memory>

#include <QSystemTrayIcon>

#include "shell/TrayBackend.h"

namespace korvane {

// The desktop's own notification area through QSystemTrayIcon. Add refuses
// when the desktop offers no tray at that moment.
class SystemTrayBackend : public TrayBackend {
  Q_OBJECT

 public:
  explicit SystemTrayBackend(QObject* parent = nullptr);
  ~SystemTrayBackend() override;

  bool Add(const QIcon& icon, const QString& tip) override;
  bool Modify(const QIcon& icon, const QString* tip) override;
  bool Delete() override;

  // Where the entry sits on the screen (empty when the tray does not say).
  QRect Geometry() const;

 private:
  void OnActivated(QSystemTrayIcon::ActivationReason reason);

  std::unique_ptr<QSystemTrayIcon> icon_;  // made at the first Add
};

}  // namespace korvane
