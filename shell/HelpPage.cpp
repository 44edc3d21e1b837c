#include "shell/HelpPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

// Resources of a static library must be registered by name once.
static void InitShellResources() {
  static bool done = false;
  if (done) return;
  Q_INIT_RESOURCE(shell);
  done = true;
}

namespace korvane {

QString HelpPage::DefaultDirectory() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return QString();
  return base + QStringLiteral("/korvane");
}


QByteArray HelpPage::Content() {
  InitShellResources();
  // The page in the language of the loaded translation.
  //: The name of the help page inside the program; the English page is korvane-help_en.html.
  const QString name = QCoreApplication::translate("HelpPage", "korvane-help.html");
  QFile file(QStringLiteral(":/korvane/help/") + name);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

QString HelpPage::Write(const QString& dir) {
  if (dir.isEmpty()) return QString();
  const QByteArray content = Content();
  if (content.isEmpty()) return QString();
  if (!QDir().mkpath(dir)) return QString();
  const QString path = QDir(dir).filePath(QString::fromLatin1(kFileName));

  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) return path;
  existing.close();

  // Written whole or not at all, so the browser never opens half a page.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return QString();
  out.write(content);
  if (!out.commit()) return QString();
  return path;
}

}  // namespace korvane
