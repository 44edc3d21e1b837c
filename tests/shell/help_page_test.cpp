// The help pages shipped in the program, Japanese and English: each names
// every key the settings file can hold, so a key added to the profile
// without a word in the help is caught here.
#include <set>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "config/ProxySettings.h"
#include "shell/HelpPage.h"

using namespace korvane;

namespace {

// Every key a saved profile holds, with an entry in each list so that the
// keys of list entries are written too; an entry's number is left off
// ("ReadCacheDir0" is "ReadCacheDir").
std::set<QString> ProfileKeys(const QString& dir) {
  ProxySettings settings;
  settings.Load((dir + "/missing.ini").toStdString());
  settings.SetReadCacheDir(0, "/srv/old-cache/");
  settings.SetClientAddr(0, "127.0.0.1");
  settings.SetDenyEntry(0, "http://ads.example/", "gif", 1);
  settings.SetReqFilter(0, "Referer", "", 1);
  settings.SetResFilter(0, "Server", "korvane", 0);
  const QString path = dir + "/saved.ini";
  if (!settings.Save(path.toStdString())) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::set<QString> keys;
  static const QRegularExpression kKey(QStringLiteral("^([A-Za-z]+?)[0-9]*="));
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    const QRegularExpressionMatch m = kKey.match(line.trimmed());
    if (m.hasMatch()) keys.insert(m.captured(1));
  }
  return keys;
}

QString Page(const char* name) {
  (void)HelpPage::Content();  // registers the program's resources
  QFile file(QStringLiteral(":/korvane/help/") + QLatin1String(name));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class HelpPageTest : public QObject {
  Q_OBJECT

 private slots:
  void EveryProfileKeyIsDescribed_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("Japanese") << "korvane-help.html";
    QTest::newRow("English") << "korvane-help_en.html";
  }
  void EveryProfileKeyIsDescribed() {
    QFETCH(QString, page);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::set<QString> keys = ProfileKeys(dir.path());
    // The profile's own sections at least: a broken read would pass vacuously.
    for (const char* known : {"ListenPort", "ReadCacheDir", "DenyExcept", "ResVal", "Height", "Intercept"})
      QVERIFY2(keys.count(QLatin1String(known)) == 1, known);
    const QString text = Page(page.toLatin1().constData());
    QVERIFY(!text.isEmpty());
    QStringList missing;
    for (const QString& key : keys)
      if (!text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(key)))) missing << key;
    QVERIFY2(missing.isEmpty(), qPrintable(page + " lacks " + missing.join(", ")));
  }

  // The topics a user looks for have their sections in both languages.
  void TopicsHaveSections() {
    for (const char* name : {"korvane-help.html", "korvane-help_en.html"}) {
      const QString text = Page(name);
      for (const char* id : {"https", "keepalive", "cache", "status", "accesslog", "keys"})
        QVERIFY2(text.contains(QStringLiteral("id=\"%1\"").arg(QLatin1String(id))) &&
                     text.contains(QStringLiteral("href=\"#%1\"").arg(QLatin1String(id))),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), QLatin1String(id))));
    }
  }
};

QTEST_MAIN(HelpPageTest)
#include "help_page_test.moc"
