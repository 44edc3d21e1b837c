// The metainfo's screenshots are the pictures `make screenshot` draws, as
// kept in docs/screenshots: each one it names is there, in English and in
// Japanese, and every options page's picture is among them.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

class MetainfoTest : public QObject {
  Q_OBJECT

 private slots:
  void ScreenshotsAreTheDrawnPictures() {
    QFile metainfo(QStringLiteral(KORVANE_SOURCE_DIR "/dist/org.korvane.Korvane.metainfo.xml.in"));
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(metainfo.readAll());
    const QDir pictures(QStringLiteral(KORVANE_SOURCE_DIR "/docs/screenshots"));
    QSet<QString> listed;
    static const QRegularExpression kImage(QStringLiteral("<image( xml:lang=\"ja\")?>@KORVANE_SCREENSHOT_URL@/([^<]+)</image>"));
    for (auto it = kImage.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      const QString name = m.captured(2);
      QVERIFY2(pictures.exists(name), qPrintable(name));
      // English pictures end in -en, their Japanese variants do not.
      QCOMPARE(name.endsWith(QStringLiteral("-en.png")), m.captured(1).isEmpty());
      listed.insert(name);
    }
    QVERIFY(listed.contains(QStringLiteral("main-window-en.png")));
    QVERIFY(text.contains(QStringLiteral("<screenshot type=\"default\">")));
    for (const QString& name : pictures.entryList({QStringLiteral("options-*.png")}, QDir::Files))
      QVERIFY2(listed.contains(name), qPrintable(name + " is not in the metainfo"));
    QCOMPARE(text.count(QStringLiteral("<screenshot")) - 1, text.count(QStringLiteral("<caption>")));
  }
};

QTEST_MAIN(MetainfoTest)
#include "metainfo_test.moc"
