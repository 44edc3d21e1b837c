// render-icons DIR SIZE...: writes the program's symbol, as the desktop
// program draws it, to DIR/<SIZE>x<SIZE>/apps/korvane.png for each SIZE (the
// icon theme's layout). Run at build time; needs no display (QImage only).

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "shell/ShellIcons.h"

using namespace korvane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render-icons DIR SIZE...\n");
    return 2;
  }
  // The gradients and pens need a GUI application; none is shown.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) {
      std::fprintf(stderr, "render-icons: bad size '%s'\n", argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
    const QString file = folder + QStringLiteral("/korvane.png");
    if (!QDir().mkpath(folder) || !ShellIcons::ApplicationImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "render-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
