#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include "shell/TrayBackend.h"

namespace korvane {

// A tray that accepts or refuses the entry as the test says, and remembers
// what it was given. The test keeps a pointer to inspect it after handing
// ownership to a TrayIcon.
class FakeTrayBackend : public TrayBackend {
  Q_OBJECT

 public:
  explicit FakeTrayBackend(bool accepts = true) : accepts_(accepts) {}

  bool Add(const QIcon& icon, const QString& tip) override {
    Record(QStringLiteral("Add"));
    if (!accepts_) return false;
    shown = true;
    this->icon = icon;
    this->tip = tip;
    return true;
  }
  bool Modify(const QIcon& icon, const QString* tip) override {
    Record(QStringLiteral("Modify"));
    if (!shown) return false;
    this->icon = icon;
    if (tip) this->tip = *tip;
    return true;
  }
  bool Delete() override {
    Record(QStringLiteral("Delete"));
    if (!deletes_) return false;
    shown = false;
    return true;
  }

  void SetAccepts(bool accepts) { accepts_ = accepts; }
  void SetDeletes(bool deletes) { deletes_ = deletes; }
  // What a mouse event on the entry would deliver.
  void Press(Mouse mouse, QPoint at = QPoint(400, 300)) { emit MouseEvent(mouse, at); }

  QStringList calls;
  QStringList* journal = nullptr;  // also written, and may outlive the backend
  bool shown = false;
  QIcon icon;
  QString tip;
  // The tip's first line: the proxy's state (what the cache saved follows).
  QString StateLine() const { return tip.section(QLatin1Char('\n'), 0, 0); }

 private:
  void Record(const QString& call) {
    calls << call;
    if (journal) *journal << call;
  }

  bool accepts_;
  bool deletes_ = true;
};

}  // namespace korvane
