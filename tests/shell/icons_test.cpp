// The tool-bar pictures in light and dark themes: their lines stay visible
// on the button's colour, and a pressed switch looks pressed whatever the
// style draws.
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QTest>

#include "shell/CommandId.h"
#include "shell/ShellIcons.h"

using namespace korvane;

namespace {

QPalette Dark() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
  p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
  p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xec));
  p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xec));
  p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
  return p;
}

QPalette Light() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf4));
  p.setColor(QPalette::Button, QColor(0xf6, 0xf5, 0xf4));
  p.setColor(QPalette::WindowText, QColor(0x2e, 0x34, 0x36));
  p.setColor(QPalette::ButtonText, QColor(0x2e, 0x34, 0x36));
  p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
  return p;
}

// The picture laid on the button's colour, as the tool bar shows it.
QImage OnButton(const QIcon& icon, const QPalette& palette, QIcon::State state) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(palette.color(QPalette::Button));
  QPainter p(&image);
  p.drawPixmap(0, 0, icon.pixmap(16, QIcon::Normal, state));
  return image;
}

// The share of pixels whose lightness differs from `background` by at least
// `by`: the part of the picture a user can make out.
double VisibleShare(const QImage& image, const QColor& background, int by) {
  int visible = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (std::abs(image.pixelColor(x, y).lightness() - background.lightness()) >= by) ++visible;
  return double(visible) / (image.width() * image.height());
}

double ChangedShare(const QImage& a, const QImage& b) {
  int changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y);
      if (std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) + std::abs(ca.blue() - cb.blue()) > 60)
        ++changed;
    }
  return double(changed) / (a.width() * a.height());
}

}  // namespace

class ShellIconsTest : public QObject {
  Q_OBJECT

 private slots:
  // The line pictures keep as much visible on a dark button as on a light
  // one (drawn in the dark ink alone, the scissors nearly vanished).
  void LinesStayVisibleInDarkThemes() {
    for (int id : {kCmdCut, kCmdCopy, kCmdPaste, kCmdUpstream, kCmdAbout}) {
      const QPalette dark = Dark(), light = Light();
      const double onDark = VisibleShare(OnButton(ShellIcons::ToolIcon(id, dark), dark, QIcon::Off),
                                         dark.color(QPalette::Button), 80);
      const double onLight = VisibleShare(OnButton(ShellIcons::ToolIcon(id, light), light, QIcon::Off),
                                          light.color(QPalette::Button), 80);
      qInfo("command %d: visible %.2f on dark, %.2f on light", id, onDark, onLight);
      QVERIFY2(onDark >= 0.8 * onLight, qPrintable(QString::number(id)));
    }
  }

  // Each switch's checked picture differs plainly from its released one, in
  // either theme; the other buttons have no checked picture of their own.
  void PressedSwitchesShow() {
    for (const QPalette& palette : {Dark(), Light()}) {
      for (int id : {kCmdCache, kCmdOffline, kCmdUpstream, kCmdProxy}) {
        const QIcon icon = ShellIcons::ToolIcon(id, palette);
        const double changed = ChangedShare(OnButton(icon, palette, QIcon::Off), OnButton(icon, palette, QIcon::On));
        QVERIFY2(changed > 0.3, qPrintable(QStringLiteral("%1: %2").arg(id).arg(changed)));
      }
      const QIcon cut = ShellIcons::ToolIcon(kCmdCut, palette);
      QCOMPARE(ChangedShare(OnButton(cut, palette, QIcon::Off), OnButton(cut, palette, QIcon::On)), 0.0);
    }
  }
};

QTEST_MAIN(ShellIconsTest)
#include "icons_test.moc"
