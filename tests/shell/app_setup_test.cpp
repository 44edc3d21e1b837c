// The desktop program's application-wide settings, in a binary of their own
// because they change the whole process.

#include <QApplication>
#include <QTest>

#include "shell/ApplicationSetup.h"

using namespace korvane;

class AppSetupTest : public QObject {
  Q_OBJECT

 private slots:
  // Captions reach the window system as written: a display name set on the
  // application would be appended to every caption not ending with it, so the
  // about box would read "ﾊﾞｰｼﾞｮﾝ情報(Korvane) — Korvane". Without one the
  // display name is the application name itself.
  void CaptionsAreNotExtended() {
    ApplicationSetup setup;
    QCOMPARE(QGuiApplication::applicationName(), QStringLiteral("korvane"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QVERIFY(!QGuiApplication::windowIcon().isNull());
  }
};

QTEST_MAIN(AppSetupTest)
#include "app_setup_test.moc"
