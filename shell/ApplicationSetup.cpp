#include "shell/ApplicationSetup.h"

#include <QApplication>
#include <QLibraryInfo>

#include "core/MessageLanguage.h"
#include "shell/ShellIcons.h"

namespace korvane {

ApplicationSetup::ApplicationSetup() : ApplicationSetup(MessageLanguage::WantsEnglish()) {}

ApplicationSetup::ApplicationSetup(bool english) {
  QApplication::setApplicationName(QStringLiteral("korvane"));
  // Minimising and closing are handled by the main window; the program ends
  // only when that window is closed (or on a signal).
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ShellIcons::ApplicationIcon());

  // The program's texts are Japanese, and so are the standard dialog buttons,
  // unless the English translation compiled into the program is wanted (Qt's
  // own texts are English already).
  if (english) {
    english_ = ownTexts_.load(QStringLiteral(":/korvane/i18n/korvane_en.qm")) &&
               QApplication::installTranslator(&ownTexts_);
  } else if (qtTexts_.load(QStringLiteral("qtbase_ja"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts_);
  }
}

}  // namespace korvane
