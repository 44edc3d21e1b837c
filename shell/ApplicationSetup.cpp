#include "shell/ApplicationSetup.h"

#include <QApplication>
#include <QLibraryInfo>

#include "shell/ShellIcons.h"

ApplicationSetup::ApplicationSetup() {
  QApplication::setApplicationName(QStringLiteral("korvane"));
  // Minimising and closing are handled by the main window; the program ends
  // only when that window is closed (or on a signal).
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ShellIcons::ApplicationIcon());

  // The program's texts are Japanese; so are the standard dialog buttons.
  if (qtTexts_.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts_);
}
