#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace korvane {

// Opens an address in the user's browser through the desktop's opener
// (xdg-open) and says when that did not work: the opener is missing or does
// not start, or it ends with an error because it found no browser. A browser
// that did start is never waited for, and nothing it prints reaches the
// program. Without the opener on the path the platform's own service is
// asked instead. GUI thread.
class BrowserLauncher : public QObject {
  Q_OBJECT

 public:
  explicit BrowserLauncher(QObject* parent = nullptr);

  // Starts opening `url`. False when nothing could be started at all; a
  // failure noticed later comes as failed().
  bool Open(const QUrl& url);

  // The opener's name or path ("xdg-open" by default).
  void SetProgram(const QString& program) { program_ = program; }

 signals:
  void failed(const QUrl& url);

 private:
  QString program_ = QStringLiteral("xdg-open");
};

}  // namespace korvane
