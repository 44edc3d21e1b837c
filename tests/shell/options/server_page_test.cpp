// The server page: its number fields, their ranges and what reaches the store.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "OptionsTestKit.h"
#include "config/ProxySettings.h"
#include "shell/options/CPalisorCtrlSheet.h"
#include "shell/options/CServerSettingPage.h"
#include "shell/options/CSpinButton.h"

using namespace korvane;

using P = CServerSettingPage;

class ServerPageTest : public QObject {
  Q_OBJECT

 private:
  // Holds the page's stored values at one moment, so that two states of the store can be compared
  // as a whole.
  struct Snapshot {
    int active, parallel, useProxy, resume, httpRetry, timeout, retry, tunnelIdle, maxTunnels,
        keepAlive, keepAliveIdle;
    std::string listenPort, proxyAddr, proxyPort, tunnelPorts;
    // The defaulted comparison takes in every member, so a field added above is compared without
    // further work, provided Take() fills it.
    bool operator==(const Snapshot&) const = default;
  };
  // The values are matched to the members by position alone: first the eleven integers, then the
  // four strings. Two swapped getters of the same type would still compile, so a new member needs
  // its getter at the same place in this list.
  static Snapshot Take(const ProxySettings& s) {
    return {s.GetProxyActive(), s.GetParallelProcess(), s.GetUseProxy(),   s.GetResumeDownload(),
            s.GetHttpRetry(),   s.GetTimeout(),         s.GetRetry(),      s.GetTunnelIdle(),
            s.GetMaxTunnels(),  s.GetKeepAlive(),       s.GetKeepAliveIdle(), s.GetListenPort(),      s.GetProxyAddr(),  s.GetProxyPort(),
            s.GetTunnelPorts()};
  }

 private slots:
  // The numeric rows lie mostly just outside a limit, such as 1023 and 65536 for a listening port
  // of 1024 to 65535. Text that is no integer gets a general message without a range, while a
  // number that is merely too large gets the range.
  void refusedRangesWriteNothing_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString port = QStringLiteral("1024 から 65535 までの整数を入力してください。");
    // The cast to int is needed because the column is declared as int, and Qt Test checks the type
    // of each value against its column.
    QTest::newRow("port 1023") << int(P::kListenPort) << "1023" << port;
    QTest::newRow("port 65536") << int(P::kListenPort) << "65536" << port;
    QTest::newRow("port empty") << int(P::kListenPort) << "" << QStringLiteral("整数を入力してください。");
    QTest::newRow("port words") << int(P::kListenPort) << "http" << QStringLiteral("整数を入力してください。");
    QTest::newRow("connections 0") << int(P::kParallelProcess) << "0"
                                   << QStringLiteral("1 から 64 までの整数を入力してください。");
    QTest::newRow("connections 65") << int(P::kParallelProcess) << "65"
                                    << QStringLiteral("1 から 64 までの整数を入力してください。");
    QTest::newRow("upstream port 65536") << int(P::kProxyPort) << "65536"
                                         << QStringLiteral("0 から 65535 までの整数を入力してください。");
    QTest::newRow("upstream port -1") << int(P::kProxyPort) << "-1"
                                      << QStringLiteral("0 から 65535 までの整数を入力してください。");
    QTest::newRow("timeout 9") << int(P::kTimeout) << "9" << QStringLiteral("10 から 900 までの整数を入力してください。");
    QTest::newRow("timeout 901") << int(P::kTimeout) << "901"
                                 << QStringLiteral("10 から 900 までの整数を入力してください。");
    QTest::newRow("retry 0") << int(P::kRetry) << "0" << QStringLiteral("1 から 255 までの整数を入力してください。");
    QTest::newRow("retry 256") << int(P::kRetry) << "256" << QStringLiteral("1 から 255 までの整数を入力してください。");
    // Far too many digits for any integer type, yet the text is still a number. The range message
    // is expected here, not the one for text that is no integer.
    QTest::newRow("retry huge") << int(P::kRetry) << "99999999999999999999999"
                                << QStringLiteral("1 から 255 までの整数を入力してください。");
    const QString idle = QStringLiteral("10 から 86400 までの整数を入力してください。");
    QTest::newRow("tunnel idle 9") << int(P::kTunnelIdle) << "9" << idle;
    QTest::newRow("tunnel idle 86401") << int(P::kTunnelIdle) << "86401" << idle;
    const QString tunnels = QStringLiteral("1 から 4096 までの整数を入力してください。");
    QTest::newRow("max tunnels 0") << int(P::kMaxTunnels) << "0" << tunnels;
    QTest::newRow("max tunnels 4097") << int(P::kMaxTunnels) << "4097" << tunnels;
    const QString keptIdle = QStringLiteral("1 から 3600 までの整数を入力してください。");
    QTest::newRow("keep-alive idle 0") << int(P::kKeepAliveIdle) << "0" << keptIdle;
    QTest::newRow("keep-alive idle 3601") << int(P::kKeepAliveIdle) << "3601" << keptIdle;
    const QString ports = QStringLiteral("1 から 65535 までのポート番号を「;」で区切って入力してください。");
    // In the port list one bad entry is enough to refuse the whole text, even beside a good 443. A
    // comma does not count as a separator, so 443,8443 is refused too.
    QTest::newRow("tunnel ports words") << int(P::kTunnelPorts) << "443;https" << ports;
    QTest::newRow("tunnel ports 0") << int(P::kTunnelPorts) << "0;" << ports;
    QTest::newRow("tunnel ports 65536") << int(P::kTunnelPorts) << "443;65536" << ports;
    QTest::newRow("tunnel ports comma") << int(P::kTunnelPorts) << "443,8443" << ports;
  }

  // A refused number writes nothing at all, names the range and keeps the
  // focus on its field; the sheet stays open.
  void refusedRangesWriteNothing() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, message);
    FakePlatform platform;
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    QCOMPARE(sheet.loadAll(), 1);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    // An edit on another field that would be written if the apply went ahead.
    Click(sheet.serverPage()->control<QCheckBox>(P::kUseProxy));
    const Snapshot before = Take(settings);

    auto* field = sheet.serverPage()->control<QLineEdit>(id);
    // The keep-alive wait can be typed into only while keep-alive is on.
    if (id == P::kKeepAliveIdle) Click(sheet.serverPage()->control<QCheckBox>(P::kKeepAlive));
    TypeInto(field, text);
    sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kServerPage);
    Click(sheet.okButton());

    QCOMPARE(platform.texts(), QStringList{message});
    QVERIFY(Take(settings) == before);
    QVERIFY(sheet.isVisible());
    QCOMPARE(field->window()->focusWidget(), field);
    QCOMPARE(sheet.applyAll(), 0);  // the programmatic apply refuses the same way
    QVERIFY(Take(settings) == before);
  }

  // Leaving the page with a bad number is refused too.
  void badNumberKeepsThePage() {
    FakePlatform platform;
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    QCOMPARE(sheet.loadAll(), 1);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    auto* field = sheet.serverPage()->control<QLineEdit>(P::kTimeout);
    TypeInto(field, "5");
    // The sheet may have to undo this change of tab, so the check is on the index that holds
    // afterwards, not on the one asked for.
    sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kCachePage);
    QCOMPARE(sheet.tabs()->currentIndex(), int(CPalisorCtrlSheet::kServerPage));
    QCOMPARE(platform.texts(), QStringList{"10 から 900 までの整数を入力してください。"});
    QCOMPARE(field->window()->focusWidget(), field);
    // A valid number must lift the block: the same change of tab now goes through.
    TypeInto(field, "30");
    sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kCachePage);
    QCOMPARE(sheet.tabs()->currentIndex(), int(CPalisorCtrlSheet::kCachePage));
  }

  // Both ends of each range belong to it. The row with leading zeros demands decimal reading: 060
  // must become 60, where octal reading would give 48, and 08 must become 8, which is no octal
  // number at all.
  void acceptedValuesReachTheStore_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("parallel");
    QTest::addColumn<QString>("upstream");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("retry");
    QTest::newRow("low ends") << "1024" << "1" << "0" << "10" << "1";
    QTest::newRow("high ends") << "65535" << "64" << "65535" << "900" << "255";
    QTest::newRow("leading zeros") << "08081" << "08" << "0080" << "060" << "007";
  }

  // The ports go in as decimal text, and read back with the same value.
  void acceptedValuesReachTheStore() {
    QFETCH(QString, listen);
    QFETCH(QString, parallel);
    QFETCH(QString, upstream);
    QFETCH(QString, timeout);
    QFETCH(QString, retry);
    FakePlatform platform;
    ProxySettings settings;
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    TypeInto(page.control<QLineEdit>(P::kListenPort), listen);
    TypeInto(page.control<QLineEdit>(P::kParallelProcess), parallel);
    TypeInto(page.control<QLineEdit>(P::kProxyPort), upstream);
    TypeInto(page.control<QLineEdit>(P::kTimeout), timeout);
    TypeInto(page.control<QLineEdit>(P::kRetry), retry);
    TypeInto(page.control<QLineEdit>(P::kProxyAddr), "upstream.test");
    // Validation comes before apply(), and the empty message list below shows that neither of them
    // complained.
    QVERIFY(page.validate(true));
    QCOMPARE(page.apply(settings), 1);
    QVERIFY(platform.messages.isEmpty());

    // Ports are kept as strings, so the expected text is built from the number: 08081 must be
    // stored as 8081 and 0080 as 80, without the zeros that were typed.
    QCOMPARE(settings.GetListenPort(), std::to_string(listen.toInt()));
    QCOMPARE(settings.GetParallelProcess(), parallel.toInt());
    QCOMPARE(settings.GetProxyPort(), std::to_string(upstream.toInt()));
    QCOMPARE(settings.GetTimeout(), timeout.toInt());
    QCOMPARE(settings.GetRetry(), retry.toInt());
    QCOMPARE(settings.GetProxyAddr(), std::string("upstream.test"));

    // A second page loaded from the same store shows the values as saved. The first page could
    // still be showing the typed text.
    CServerSettingPage again;
    QCOMPARE(again.load(settings), 1);
    QCOMPARE(again.control<QLineEdit>(P::kListenPort)->text(), QString::number(listen.toInt()));
    QCOMPARE(again.control<QLineEdit>(P::kProxyPort)->text(), QString::number(upstream.toInt()));
  }

  // The port list is stored as text and not rebuilt from its numbers: blanks at both ends go,
  // those between entries stay. So "  563;  " becomes "563;", while "443; 8443 ;65535" is kept
  // unchanged. An empty list is valid input, unlike an empty listening port.
  void tunnelFieldsGoBothWays_data() {
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("idle");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("storedPorts");
    QTest::newRow("low ends") << "443;" << "10" << "1" << "443;";
    QTest::newRow("high ends") << "443; 8443 ;65535" << "86400" << "4096" << "443; 8443 ;65535";
    QTest::newRow("no tunnel at all") << "" << "600" << "256" << "";
    QTest::newRow("blanks around") << "  563;  " << "0600" << "0256" << "563;";
  }

  // The three tunnel settings load into their fields and apply back.
  void tunnelFieldsGoBothWays() {
    QFETCH(QString, ports);
    QFETCH(QString, idle);
    QFETCH(QString, max);
    QFETCH(QString, storedPorts);
    FakePlatform platform;
    ProxySettings settings;
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    // These three are the defaults of an untouched ProxySettings, so changing a default in the
    // store means changing this test.
    QCOMPARE(page.control<QLineEdit>(P::kTunnelPorts)->text(), QString("443;"));
    QCOMPARE(page.control<QLineEdit>(P::kTunnelIdle)->text(), QString("600"));
    QCOMPARE(page.control<QLineEdit>(P::kMaxTunnels)->text(), QString("256"));
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    TypeInto(page.control<QLineEdit>(P::kTunnelPorts), ports);
    TypeInto(page.control<QLineEdit>(P::kTunnelIdle), idle);
    TypeInto(page.control<QLineEdit>(P::kMaxTunnels), max);
    // Holds for each row because at least one field differs from the text loaded. In the row
    // without tunnels that is the port list alone, since 600 and 256 are already the defaults.
    QVERIFY(page.isModified());
    QVERIFY(page.validate(true));
    QCOMPARE(page.apply(settings), 1);
    QVERIFY(platform.messages.isEmpty());
    QCOMPARE(settings.GetTunnelPorts(), storedPorts.toStdString());
    QCOMPARE(settings.GetTunnelIdle(), idle.toInt());
    QCOMPARE(settings.GetMaxTunnels(), max.toInt());

    CServerSettingPage again;
    QCOMPARE(again.load(settings), 1);
    QCOMPARE(again.control<QLineEdit>(P::kTunnelPorts)->text(), storedPorts);
    QCOMPARE(again.control<QLineEdit>(P::kTunnelIdle)->text(), QString::number(idle.toInt()));
    QCOMPARE(again.control<QLineEdit>(P::kMaxTunnels)->text(), QString::number(max.toInt()));
  }

  // The last row keeps the switch off but changes the idle time, which shows that the time is
  // checked and stored even while keep-alive is off.
  void keepAliveGoesBothWays_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("idle");
    QTest::newRow("on, low end") << true << "1";
    QTest::newRow("on, high end") << true << "3600";
    QTest::newRow("off, leading zero") << false << "030";
  }

  // A bad wait typed in before keep-alive was switched off does not block
  // the apply and is not written: the stored wait stays.
  void badWaitWithKeepAliveOffIsLeftAlone() {
    FakePlatform platform;
    ProxySettings settings;
    settings.SetKeepAliveIdle(20);
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QTest::mouseClick(page.control<QCheckBox>(P::kKeepAlive), Qt::LeftButton);
    TypeInto(page.control<QLineEdit>(P::kKeepAliveIdle), "0");
    QTest::mouseClick(page.control<QCheckBox>(P::kKeepAlive), Qt::LeftButton);
    QVERIFY(page.validate(true));
    QCOMPARE(page.apply(settings), 1);
    QVERIFY(platform.messages.isEmpty());
    QCOMPARE(settings.GetKeepAlive(), 0);
    QCOMPARE(settings.GetKeepAliveIdle(), 20);
  }

  // The keep-alive switch and its idle time load as stored (off and 15 when
  // the profile has neither) and apply back.
  void keepAliveGoesBothWays() {
    QFETCH(bool, on);
    QFETCH(QString, idle);
    FakePlatform platform;
    ProxySettings settings;
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    QVERIFY(!page.control<QCheckBox>(P::kKeepAlive)->isChecked());
    QCOMPARE(page.control<QLineEdit>(P::kKeepAliveIdle)->text(), QString("15"));
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // The wait is typed while keep-alive is on (the field is disabled while
    // it is off), then the switch is left as the row says.
    QTest::mouseClick(page.control<QCheckBox>(P::kKeepAlive), Qt::LeftButton);
    TypeInto(page.control<QLineEdit>(P::kKeepAliveIdle), idle);
    if (!on) QTest::mouseClick(page.control<QCheckBox>(P::kKeepAlive), Qt::LeftButton);
    QVERIFY(page.isModified());
    QVERIFY(page.validate(true));
    QCOMPARE(page.apply(settings), 1);
    QVERIFY(platform.messages.isEmpty());
    QCOMPARE(settings.GetKeepAlive(), on ? 1 : 0);
    QCOMPARE(settings.GetKeepAliveIdle(), idle.toInt());

    CServerSettingPage again;
    QCOMPARE(again.load(settings), 1);
    QCOMPARE(again.control<QCheckBox>(P::kKeepAlive)->isChecked(), on);
    QCOMPARE(again.control<QLineEdit>(P::kKeepAliveIdle)->text(), QString::number(idle.toInt()));
  }

  // Every switch and text of the page goes both ways.
  void loadShowsTheStoreAndApplyWritesItBack() {
    // The values differ from one another where they could be confused, such as 3128 and 8888 for
    // the two ports, so a field filled from the wrong setting shows up.
    ProxySettings settings;
    settings.SetProxyActive(0);
    settings.SetListenPort("3128");
    settings.SetParallelProcess(12);
    settings.SetUseProxy(1);
    settings.SetProxyAddr("127.0.0.1");
    settings.SetProxyPort("8888");
    settings.SetResumeDownload(0);
    settings.SetHttpRetry(1);
    settings.SetTimeout(45);
    settings.SetRetry(3);
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    // Filling the fields in load() must not count as an edit by the user.
    QVERIFY(!page.isModified());
    QCOMPARE(page.control<QCheckBox>(P::kProxyActive)->isChecked(), false);
    QCOMPARE(page.control<QLineEdit>(P::kListenPort)->text(), QString("3128"));
    QCOMPARE(page.control<QLineEdit>(P::kParallelProcess)->text(), QString("12"));
    QCOMPARE(page.control<QCheckBox>(P::kUseProxy)->isChecked(), true);
    QCOMPARE(page.control<QLineEdit>(P::kProxyAddr)->text(), QString("127.0.0.1"));
    QCOMPARE(page.control<QLineEdit>(P::kProxyPort)->text(), QString("8888"));
    QCOMPARE(page.control<QCheckBox>(P::kResumeDownload)->isChecked(), false);
    QCOMPARE(page.control<QCheckBox>(P::kHttpRetry)->isChecked(), true);
    QCOMPARE(page.control<QLineEdit>(P::kTimeout)->text(), QString("45"));
    QCOMPARE(page.control<QLineEdit>(P::kRetry)->text(), QString("3"));

    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Each of the four boxes is clicked once and so has to end opposite to its loaded state: 0, 1,
    // 0, 1 become 1, 0, 1, 0 in the checks below.
    Click(page.control<QCheckBox>(P::kProxyActive));
    QVERIFY(page.isModified());
    Click(page.control<QCheckBox>(P::kUseProxy));
    Click(page.control<QCheckBox>(P::kResumeDownload));
    Click(page.control<QCheckBox>(P::kHttpRetry));
    QCOMPARE(page.apply(settings), 1);
    QCOMPARE(settings.GetProxyActive(), 1);
    QCOMPARE(settings.GetUseProxy(), 0);
    QCOMPARE(settings.GetResumeDownload(), 1);
    QCOMPARE(settings.GetHttpRetry(), 0);
    // Fields nobody touched are written back with their loaded values, not with defaults.
    QCOMPARE(settings.GetListenPort(), std::string("3128"));
    QCOMPARE(settings.GetTimeout(), 45);
  }

  // The keep-alive wait is editable only while keep-alive is on: as loaded,
  // and as the switch is clicked.
  void keepAliveIdleFollowsTheSwitch() {
    ProxySettings settings;
    settings.SetKeepAlive(0);
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    auto* idle = page.control<QLineEdit>(P::kKeepAliveIdle);
    auto* spin = page.control(P::kKeepAliveIdleSpin);
    QVERIFY(!idle->isEnabled());
    QVERIFY(!spin->isEnabled());
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    Click(page.control<QCheckBox>(P::kKeepAlive));
    QVERIFY(idle->isEnabled());
    QVERIFY(spin->isEnabled());
    Click(page.control<QCheckBox>(P::kKeepAlive));
    QVERIFY(!idle->isEnabled());
    settings.SetKeepAlive(1);
    QCOMPARE(page.load(settings), 1);
    QVERIFY(idle->isEnabled());
  }

  // The HTTPS group: the switch, the hosts never opened and the extra roots
  // file load as stored and apply back; the roots file has its chooser.
  void httpsGroupGoesBothWays() {
    FakePlatform platform;
    ProxySettings settings;
    settings.SetIntercept(1);
    settings.SetPassHosts(".bank.example;mail.example");
    settings.SetExtraRootsFile("/etc/roots.pem");
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    QVERIFY(page.control<QCheckBox>(P::kIntercept)->isChecked());
    QCOMPARE(page.control<QLineEdit>(P::kPassHosts)->text(), QString(".bank.example;mail.example"));
    QCOMPARE(page.control<QLineEdit>(P::kExtraRootsFile)->text(), QString("/etc/roots.pem"));
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    Click(page.control<QCheckBox>(P::kIntercept));
    TypeInto(page.control<QLineEdit>(P::kPassHosts), " .other.example ");
    platform.fileAnswer = "/tmp/more-roots.pem";
    Click(page.control<QPushButton>(P::kBrowseRoots));
    QCOMPARE(platform.fileAsks.size(), 1);
    QCOMPARE(platform.fileAsks[0].preset, QString("/etc/roots.pem"));
    QCOMPARE(page.apply(settings), 1);
    QCOMPARE(settings.GetIntercept(), 0);
    QCOMPARE(settings.GetPassHosts(), std::string(".other.example"));
    QCOMPARE(settings.GetExtraRootsFile(), std::string("/tmp/more-roots.pem"));
  }

  // "証明書を書き出す": the certificate of the authority beside the profile
  // (made there at the first export) is saved where the user says; the key
  // never is.
  void exportSavesTheCertificate() {
    FakePlatform platform;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ProxySettings settings;
    settings.SetProfilePath((dir.path() + "/korvane.ini").toStdString());
    CServerSettingPage page;
    QCOMPARE(page.load(settings), 1);
    const QString out = dir.path() + "/saved/ca.pem";
    QVERIFY(QDir().mkpath(dir.path() + "/saved"));
    platform.saveAnswer = out;
    Click(page.control<QPushButton>(P::kExportCertificate));
    QVERIFY2(platform.messages.isEmpty(), qPrintable(platform.texts().join("; ")));
    QCOMPARE(platform.saveAsks.size(), 1);
    QCOMPARE(platform.saveAsks[0].preset, QString("korvane-ca.pem"));
    QFile saved(out);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray pem = saved.readAll();
    QVERIFY(pem.startsWith("-----BEGIN CERTIFICATE-----"));
    QVERIFY(!pem.contains("PRIVATE KEY"));
    QFile beside(dir.path() + "/korvane-ca.pem");
    QVERIFY(beside.open(QIODevice::ReadOnly));
    QCOMPARE(beside.readAll(), pem);

    // Cancelled: nothing written, nothing said.
    platform.saveAnswer = std::nullopt;
    QVERIFY(QFile::remove(out));
    Click(page.control<QPushButton>(P::kExportCertificate));
    QVERIFY(!QFile::exists(out));
    QVERIFY(platform.messages.isEmpty());

    // A place that cannot be written is reported.
    platform.saveAnswer = dir.path() + "/no-such-folder/ca.pem";
    Click(page.control<QPushButton>(P::kExportCertificate));
    QCOMPARE(platform.texts(), QStringList{"ファイル(" + dir.path() + "/no-such-folder/ca.pem)に保存できませんでした。"});
  }

  // An authority that cannot be had is reported with its reason, before any
  // file is asked for.
  void exportReportsAMissingAuthority() {
    FakePlatform platform;
    ProxySettings settings;
    CServerSettingPage page;
    page.setCertificateSource([](std::string&, std::string& problem) {
      problem = "the key file is open to others";
      return false;
    });
    QCOMPARE(page.load(settings), 1);
    Click(page.control<QPushButton>(P::kExportCertificate));
    QCOMPARE(platform.texts(), QStringList{"証明書を書き出せません。\nthe key file is open to others"});
    QVERIFY(platform.saveAsks.isEmpty());
  }

  // The arrows step within the field's range, whatever the field holds.
  void spinButtonsStayInRange_data() {
    // A start value outside the range is brought to the nearest limit instead of being stepped:
    // 100 down gives 64, not 99, and 3 up gives 10, not 4. An empty field stepped up gives 1, the
    // lowest value for retries.
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("spin");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("want");
    QTest::newRow("connections up") << int(P::kParallelProcess) << int(P::kParallelSpin) << "8" << true << "9";
    QTest::newRow("connections at top") << int(P::kParallelProcess) << int(P::kParallelSpin) << "64" << true << "64";
    QTest::newRow("connections above top") << int(P::kParallelProcess) << int(P::kParallelSpin) << "100" << false << "64";
    QTest::newRow("connections at bottom") << int(P::kParallelProcess) << int(P::kParallelSpin) << "1" << false << "1";
    QTest::newRow("timeout below bottom") << int(P::kTimeout) << int(P::kTimeoutSpin) << "3" << true << "10";
    QTest::newRow("timeout at top") << int(P::kTimeout) << int(P::kTimeoutSpin) << "900" << true << "900";
    QTest::newRow("retry at top") << int(P::kRetry) << int(P::kRetrySpin) << "255" << true << "255";
    QTest::newRow("retry empty") << int(P::kRetry) << int(P::kRetrySpin) << "" << true << "1";
    QTest::newRow("tunnel idle at top") << int(P::kTunnelIdle) << int(P::kTunnelIdleSpin) << "86400" << true << "86400";
    QTest::newRow("tunnel idle below bottom") << int(P::kTunnelIdle) << int(P::kTunnelIdleSpin) << "3" << true << "10";
    QTest::newRow("max tunnels at top") << int(P::kMaxTunnels) << int(P::kMaxTunnelsSpin) << "4096" << true << "4096";
    QTest::newRow("max tunnels down") << int(P::kMaxTunnels) << int(P::kMaxTunnelsSpin) << "256" << false << "255";
  }

  void spinButtonsStayInRange() {
    QFETCH(int, field);
    QFETCH(int, spin);
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(QString, want);
    // No settings are loaded, so the ranges have to be in place once the page is constructed.
    CServerSettingPage page;
    page.show();
    // Being exposed is enough here, as the text is set directly and the step comes from the mouse.
    // The test with keys waits for the window to be active.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* edit = page.control<QLineEdit>(field);
    auto* buttons = page.control<CSpinButton>(spin);
    // Stops the test if the id does not lead to a CSpinButton, before the pointer is used below.
    QVERIFY(buttons);
    edit->setText(start);
    QTest::mouseClick(up ? buttons->upButton() : buttons->downButton(), Qt::LeftButton);
    QCOMPARE(edit->text(), want);
  }

  // From 254 the first Up reaches the limit of 255 and the second must change nothing. The Down
  // that follows has to give 254 at once, so no step beyond the limit may be remembered.
  void upDownKeysStepTheField() {
    CServerSettingPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    auto* edit = page.control<QLineEdit>(P::kRetry);
    TypeInto(edit, "254");
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    QCOMPARE(edit->text(), QString("255"));
    QTest::keyClick(edit, Qt::Key_Down);
    QCOMPARE(edit->text(), QString("254"));
  }
};

// Provides main() and the application object for the widgets; the .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ServerPageTest)
#include "server_page_test.moc"
