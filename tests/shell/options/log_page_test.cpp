// The client and log page: the client address list with its form and
// duplicate checks, the log file chooser and the tray click action.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "OptionsTestKit.h"
#include "config/ProxySettings.h"
#include "shell/options/CLogSettingPage.h"

using namespace korvane;

using P = CLogSettingPage;

class LogPageTest : public QObject {
  Q_OBJECT

  ProxySettings settings_;
  // Null until open() runs and again after cleanup(), so the two lookup helpers below may be
  // called only between those points.
  std::unique_ptr<CLogSettingPage> page_;

  QListWidget* list() { return page_->control<QListWidget>(P::kClientList); }
  QPushButton* button(int id) { return page_->control<QPushButton>(id); }

  // Loads before showing, so the window comes up with the stored values in it. The wait for an
  // active window matters to the tests that send keys or depend on focus.
  void open() {
    page_ = std::make_unique<CLogSettingPage>();
    QCOMPARE(page_->load(settings_), 1);
    page_->show();
    QVERIFY(QTest::qWaitForWindowActive(page_.get()));
  }

  // Removes entry 0 until the store reports that there is nothing left to remove, then adds the
  // new ones. Index 99 lies past the end of these short lists, which makes the store append, so
  // the addresses keep the order given here.
  void setClients(const QStringList& clients) {
    while (settings_.SetClientAddr(0, std::nullopt)) {
    }
    for (const QString& c : clients) QVERIFY(settings_.SetClientAddr(99, c.toStdString()));
  }

  // Reads upwards from index 0 until GetClientAddr() returns false, so the result has the store's
  // own order and an empty store gives an empty list.
  QStringList storedClients() const {
    QStringList out;
    std::string text;
    for (int i = 0; settings_.GetClientAddr(i, text); ++i) out << QString::fromStdString(text);
    return out;
  }

 private slots:
  void init() { setClients({}); }
  void cleanup() {
    CancelWhenModal();
    page_.reset();
  }

  void addressForm_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("dotted") << "192.168.0.1" << true;
    QTest::newRow("IPv4 range") << "192.168.1.0/24" << true;
    QTest::newRow("IPv4 range with host bits") << "192.168.1.5/24" << true;
    QTest::newRow("every IPv4 address") << "0.0.0.0/0" << true;
    QTest::newRow("IPv6") << "fd00::1" << true;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv6 range") << "fd00::/8" << true;
    QTest::newRow("IPv6 in capitals") << "FD00::ABCD/64" << true;
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:192.168.1.7" << true;
    QTest::newRow("three dots alone") << "..." << false;
    QTest::newRow("numbers above 255") << "999.300.1.1" << false;
    QTest::newRow("leading zero") << "192.168.01.1" << false;
    QTest::newRow("prefix too long for IPv4") << "10.0.0.0/33" << false;
    QTest::newRow("prefix too long for IPv6") << "fd00::/129" << false;
    QTest::newRow("empty prefix") << "10.0.0.0/" << false;
    QTest::newRow("prefix with sign") << "10.0.0.0/+8" << false;
    QTest::newRow("prefix with leading zero") << "10.0.0.0/08" << false;
    QTest::newRow("two prefixes") << "10.0.0.0/8/8" << false;
    QTest::newRow("netmask instead of prefix") << "10.0.0.0/255.0.0.0" << false;
    QTest::newRow("IPv6 in brackets") << "[::1]" << false;
    QTest::newRow("IPv6 with zone") << "fe80::1%eth0" << false;
    QTest::newRow("three IPv6 colons") << "fd00:::1" << false;
    QTest::newRow("wildcard") << "192.168.1.*" << false;
    QTest::newRow("two dots") << "10.0.1" << false;
    QTest::newRow("four dots") << "10.0.0.1.5" << false;
    QTest::newRow("trailing dot") << "10.0.0.1." << false;
    QTest::newRow("letters") << "10.0.0.a" << false;
    QTest::newRow("blank inside") << "10.0. 0.1" << false;
    QTest::newRow("host name") << "localhost" << false;
    QTest::newRow("wide digits") << "１.２.３.４" << false;
  }

  // Every row starts with an empty client list thanks to init(), so an accepted address has to be
  // the single entry, at row 0 and selected.
  void addressForm() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    // Made before the page is opened, so that a warning raised during the test lands in its
    // message list.
    FakePlatform platform;
    open();
    const DialogSeen seen = AnswerAddressDialog(button(P::kNewClient), text);
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("アドレスの設定"));
    QCOMPARE(seen.label, QString("追加するクライアント(IPアドレスまたはアドレス範囲)"));
    if (accepted) {
      QCOMPARE(page_->clientAddrs(), QStringList{text});
      QCOMPARE(list()->currentRow(), 0);
      QVERIFY(platform.messages.isEmpty());
      QVERIFY(page_->isModified());
    } else {
      // A refusal has three effects to check: no entry is added, one warning names the accepted
      // forms, and the page does not count as modified.
      QVERIFY(page_->clientAddrs().isEmpty());
      QCOMPARE(platform.texts(),
               QStringList{"IPアドレス(例: 192.168.1.10、fd00::1)またはアドレス範囲(例: 192.168.1.0/24、fd00::/8)で指定してください"});
      QCOMPARE(platform.messages[0].icon, OptionsPlatform::Icon::kWarning);
      QVERIFY(!page_->isModified());
    }
  }

  // An address equal to a listed one is refused and selected; a leading part
  // of one is another address.
  void duplicatesAreRefused() {
    FakePlatform platform;
    setClients({"192.168.1.10", "127.0.0.1"});
    open();
    QVERIFY(AnswerAddressDialog(button(P::kNewClient), "192.168.1.10").shown);
    QCOMPARE(platform.texts(), QStringList{"既に同じアドレスが登録されています"});
    QCOMPARE(list()->currentRow(), 0);
    QVERIFY(AnswerAddressDialog(button(P::kNewClient), "192.168.1.1").shown);
    QVERIFY(AnswerAddressDialog(button(P::kNewClient), "", true).shown);  // empty: nothing
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The message count of 1 below shows that the empty input raised no warning either.
    QCOMPARE(page_->clientAddrs(), (QStringList{"192.168.1.10", "127.0.0.1", "192.168.1.1"}));
    QCOMPARE(platform.messages.size(), 1);
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(storedClients(), (QStringList{"192.168.1.10", "127.0.0.1", "192.168.1.1"}));
  }

  void changingAnAddress() {
    FakePlatform platform;
    setClients({"10.0.0.1", "10.0.0.2"});
    open();
    // Row 1 is selected once and has to stay selected through both refusals, since the last change
    // is expected to land on it.
    list()->setCurrentRow(1);
    DialogSeen seen = AnswerAddressDialog(button(P::kChangeClient), "10.0.0.2");  // unchanged
    QCOMPARE(seen.caption, QString("アドレスの変更"));
    QCOMPARE(seen.label, QString("クライアントアドレス(10.0.0.2)の変更"));
    QCOMPARE(seen.preset, QString("10.0.0.2"));
    QCOMPARE(platform.texts(), QStringList{"既に同じアドレスが登録されています"});
    // With two dots this is no IPv4 address, so it fails on form and brings the second message.
    QVERIFY(AnswerAddressDialog(button(P::kChangeClient), "10.0.0").shown);
    QCOMPARE(platform.messages.size(), 2);
    QVERIFY(AnswerAddressDialog(button(P::kChangeClient), "10.0.0.3").shown);
    QCOMPARE(page_->clientAddrs(), (QStringList{"10.0.0.1", "10.0.0.3"}));
    QCOMPARE(list()->item(1)->text(), QString("10.0.0.3"));
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(storedClients(), (QStringList{"10.0.0.1", "10.0.0.3"}));
  }

  // Removing every address empties the stored list (only this computer is
  // then admitted).
  void removingAllEmptiesTheStore() {
    setClients({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    open();
    QCOMPARE(list()->count(), 3);
    // A current row is set before each click because the delete button acts on the selection. The
    // loop ends when the three clicks have emptied the list.
    while (list()->count() > 0) {
      list()->setCurrentRow(0);
      Click(button(P::kDeleteClient));
    }
    Click(button(P::kDeleteClient));  // nothing selected: nothing happens
    QCOMPARE(page_->apply(settings_), 1);
    QVERIFY(storedClients().isEmpty());
    QVERIFY(settings_.IsClientAllowed("127.0.0.1"));
    QVERIFY(!settings_.IsClientAllowed("10.0.0.1"));
  }

  void doubleClickChangesTheItem() {
    setClients({"10.0.0.1"});
    open();
    list()->setCurrentRow(0);
    QString caption;
    // The handler has to be in place before the double click, since the dialog opens during it. If
    // no dialog came up, caption would stay empty and the comparison would fail.
    WhenModal("dialog137", [&](QDialog* d) {
      caption = d->windowTitle();
      d->reject();
    });
    DoubleClickRow(list(), 0);
    QCOMPARE(caption, QString("アドレスの変更"));
  }

  void logFileChooser() {
    FakePlatform platform;
    settings_.SetLogfileName("/var/log/korvane.log");
    open();
    auto* path = page_->control<QLineEdit>(P::kLogfileName);
    QCOMPARE(path->text(), QString("/var/log/korvane.log"));
    // No answer stands for a cancelled chooser: the path must stay as it was and the page
    // unmodified.
    platform.fileAnswer = std::nullopt;
    Click(button(P::kBrowseLog));
    QCOMPARE(platform.fileAsks.size(), 1);
    QCOMPARE(platform.fileAsks[0].title, QString("ログファイルの指定"));
    QCOMPARE(platform.fileAsks[0].preset, QString("/var/log/korvane.log"));
    QCOMPARE(platform.fileAsks[0].filters.size(), 2);
    // Each pattern is shown once, after its name, and matches either case.
    QCOMPARE(OptionsPlatform::FilterTexts(platform.fileAsks[0].filters),
             QStringList({"ログファイル (*.log *.LOG)", "全てのファイル (*)"}));
    QCOMPARE(path->text(), QString("/var/log/korvane.log"));
    QVERIFY(!page_->isModified());

    // The preset is at most 259 characters of the field.
    TypeInto(path, QString(300, 'a'));
    platform.fileAnswer = "/tmp/chosen.log";
    Click(button(P::kBrowseLog));
    QCOMPARE(platform.fileAsks[1].preset, QString(259, 'a'));
    QCOMPARE(path->text(), QString("/tmp/chosen.log"));
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetLogfileName(), std::string("/tmp/chosen.log"));
  }

  // The access log has its own chooser beside its field: it asks for the
  // access log, fills that field alone, and the choice is applied.
  void accessLogChooser() {
    FakePlatform platform;
    settings_.SetLogfileName("/var/log/korvane.log");
    settings_.SetAccessLogName("access.log");
    open();
    auto* access = page_->control<QLineEdit>(P::kAccessLogName);
    auto* logfile = page_->control<QLineEdit>(P::kLogfileName);
    platform.fileAnswer = "/tmp/access-chosen.log";
    Click(button(P::kBrowseAccessLog));
    QCOMPARE(platform.fileAsks.size(), 1);
    QCOMPARE(platform.fileAsks[0].title, QString("アクセスログの指定"));
    QCOMPARE(platform.fileAsks[0].preset, QString("access.log"));
    QCOMPARE(access->text(), QString("/tmp/access-chosen.log"));
    QCOMPARE(logfile->text(), QString("/var/log/korvane.log"));
    QVERIFY(page_->isModified());
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetAccessLogName(), std::string("/tmp/access-chosen.log"));
    QCOMPARE(settings_.GetLogfileName(), std::string("/var/log/korvane.log"));
    // It sits beside the field, on the field's row.
    const QRect field(access->mapTo(page_.get(), QPoint()), access->size());
    const QRect chooser(button(P::kBrowseAccessLog)->mapTo(page_.get(), QPoint()), button(P::kBrowseAccessLog)->size());
    QVERIFY(chooser.left() > field.right());
    QVERIFY(chooser.top() < field.bottom() && chooser.bottom() > field.top());
  }

  void switchesAndClickActionGoBothWays() {
    settings_.SetLogActive(0);
    settings_.SetClickAction(3);
    settings_.SetLogfileName("kept.log");
    open();
    auto* combo = page_->control<QComboBox>(P::kClickAction);
    // The position in the combo box is the stored number: action 3 shows the fourth entry, and one
    // step up to index 2 is stored as 2. Reordering the entries would change the meaning of stored
    // settings.
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->itemText(0), QString("タスクトレイから外す"));
    QCOMPARE(combo->itemText(1), QString("オフラインモードON/OFF"));
    QCOMPARE(combo->itemText(2), QString("キャッシュON/OFF"));
    QCOMPARE(combo->itemText(3), QString("何もしない"));
    QCOMPARE(combo->currentIndex(), 3);
    QVERIFY(!page_->control<QCheckBox>(P::kLogActive)->isChecked());
    Click(page_->control<QCheckBox>(P::kLogActive));
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(combo->currentIndex(), 2);
    // A log file name cannot be emptied: the store keeps the old one.
    TypeInto(page_->control<QLineEdit>(P::kLogfileName), "");
    // apply() still reports 1 although the empty log file name is not taken over; the other edits
    // are written.
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetLogActive(), 1);
    QCOMPARE(settings_.GetClickAction(), 2);
    QCOMPARE(settings_.GetLogfileName(), std::string("kept.log"));
  }

  // Unlike the log file, the access log can be emptied: that turns it off.
  void accessLogNameGoesBothWaysAndMayBeEmptied() {
    settings_.SetAccessLogName("korvane-access.log");
    open();
    QLineEdit* name = page_->control<QLineEdit>(P::kAccessLogName);
    QCOMPARE(name->text(), QString("korvane-access.log"));
    QVERIFY(page_->helpText(P::kAccessLogName).contains(QString::fromUtf8("空欄にすると記録しません")));
    TypeInto(name, "/var/log/korvane/access.log");
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetAccessLogName(), std::string("/var/log/korvane/access.log"));
    // The same page is edited and applied a second time, so it has to stay usable after a first
    // apply().
    TypeInto(name, "");
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetAccessLogName(), std::string());
  }
};

// Supplies main() with the application object that widgets need. The .moc include below is
// required because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(LogPageTest)
#include "log_page_test.moc"
