#include "shell/BrowserLauncher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace korvane {

BrowserLauncher::BrowserLauncher(QObject* parent) : QObject(parent) {}

bool BrowserLauncher::Open(const QUrl& url) {
  const QString program = QStandardPaths::findExecutable(program_);
  if (program.isEmpty()) return QDesktopServices::openUrl(url);
  auto* process = new QProcess(this);
  // The opener may run as long as the browser it started; what either
  // prints is not the program's.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  connect(process, &QProcess::finished, this, [this, process, url](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) emit failed(url);
    process->deleteLater();
  });
  connect(process, &QProcess::errorOccurred, this, [this, process, url](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    emit failed(url);
    process->deleteLater();
  });
  process->start(program, {url.toString(QUrl::FullyEncoded)});
  return true;
}

}  // namespace korvane
