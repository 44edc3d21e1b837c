// The deny URL page: its list of refused prefixes, the change label, the
// extension field and its two radio buttons.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "OptionsTestKit.h"
#include "config/ProxySettings.h"
#include "shell/options/CAddrSettingPage.h"

using namespace korvane;

using P = CAddrSettingPage;

// Drives a real page widget against a settings object: a test seeds settings_, opens the page,
// works it with clicks, typing and dialogs, then compares the page's own entries with what apply
// wrote back. QtTest runs all slots on one object, so settings_ outlives each test; init therefore
// empties the deny list and cleanup destroys the page. The row in use is always picked through the
// list widget, because the extension field and both radio buttons show the selected entry. Edits
// reach settings_ only through apply.
class AddrPageTest : public QObject {
  Q_OBJECT

  ProxySettings settings_;
  std::unique_ptr<CAddrSettingPage> page_;

  QListWidget* list() { return page_->control<QListWidget>(P::kUrlList); }
  QPushButton* button(int id) { return page_->control<QPushButton>(id); }
  QLineEdit* extensions() { return page_->control<QLineEdit>(P::kExtensions); }
  QRadioButton* passOthers() { return page_->control<QRadioButton>(P::kPassOthers); }
  QRadioButton* passListed() { return page_->control<QRadioButton>(P::kPassListed); }

  // Loads whatever settings_ holds at this moment, so the entries have to be seeded first. A
  // failed check leaves only this helper; the calling test still runs on and reports further
  // failures.
  void open() {
    page_ = std::make_unique<CAddrSettingPage>();
    QCOMPARE(page_->load(settings_), 1);
    page_->show();
    QVERIFY(QTest::qWaitForWindowActive(page_.get()));
  }

  void setEntries(const std::vector<DenyEntry>& entries) {
    // Without a url the call removes the entry at index 0 and the rest move down. It answers false
    // once the list is empty, which ends the loop.
    while (settings_.SetDenyEntry(0, std::nullopt, {}, 0)) {
    }
    // The index lies past the end of these short lists, so each entry is appended and keeps the
    // order given. Tests rely on that when they select a row by number.
    for (const DenyEntry& e : entries) QVERIFY(settings_.SetDenyEntry(9999, e.url, e.extensions, e.passListed));
  }

  std::vector<DenyEntry> stored() const {
    std::vector<DenyEntry> out;
    DenyEntry e;
    // GetDenyEntry answers false for an index past the last entry, so no count is needed and an
    // empty list gives an empty vector.
    for (int i = 0; settings_.GetDenyEntry(i, e); ++i) out.push_back(e);
    return out;
  }

  static QStringList Urls(const std::vector<DenyEntry>& entries) {
    QStringList out;
    for (const DenyEntry& e : entries) out << QString::fromStdString(e.url);
    return out;
  }

  // 0: both radios clear, 1: "pass others" (1038), 2: "pass listed" (1039).
  int radioState() {
    // No test expects -1, so both radios being checked at once fails whichever comparison called
    // this.
    if (passOthers()->isChecked() && passListed()->isChecked()) return -1;
    if (passOthers()->isChecked()) return 1;
    if (passListed()->isChecked()) return 2;
    return 0;
  }

 private slots:
  void init() { setEntries({}); }
  void cleanup() {
    // A waiting action may hold references to locals of the test that has just ended, as in
    // doubleClickChangesTheEntry, so it must be dropped before anything else can open a dialog.
    CancelWhenModal();
    page_.reset();
  }

  void changeLabel_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    const QString u29 = "http://ads.example.com/abcdef";  // 29 characters
    const QString u30 = "http://ads.example.com/abcdefg";
    QTest::newRow("29 characters") << u29 << u29;
    // The cut is made at 30 characters, not above it: a url of exactly 30 loses nothing yet still
    // gets the dots, while one of 29 is shown bare. The 40 character row keeps its first 30.
    QTest::newRow("30 characters") << u30 << u30 + "...";
    QTest::newRow("40 characters") << u30 + "hijklmnopq" << u30 + "...";
    QTest::newRow("short") << "http://a/" << "http://a/";
  }

  void changeLabel() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    setEntries({{url.toStdString(), "", 0}});
    open();
    list()->setCurrentRow(0);
    const DialogSeen seen = AnswerAddressDialog(button(P::kChangeUrl), "http://changed/");
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("アドレスの変更"));
    QCOMPARE(seen.label, QString("受信禁止URL(%1)の変更").arg(shown));
    // Only the label is shortened. The field has to offer the whole url, or pressing OK on an
    // untouched long entry would cut it.
    QCOMPARE(seen.preset, url);
    QCOMPARE(list()->item(0)->text(), QString("http://changed/"));
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(Urls(stored()), QStringList{"http://changed/"});
  }

  // New entries start without extensions, may repeat a url, and an empty text adds nothing.
  void addingEntries() {
    open();
    DialogSeen seen = AnswerAddressDialog(button(P::kNewUrl), "http://ads.test/");
    QCOMPARE(seen.caption, QString("アドレスの設定"));
    QCOMPARE(seen.label, QString("追加する受信禁止URL"));
    QVERIFY(AnswerAddressDialog(button(P::kNewUrl), "http://ads.test/").shown);
    QVERIFY(AnswerAddressDialog(button(P::kNewUrl), "").shown);
    QVERIFY(AnswerAddressDialog(button(P::kNewUrl), "http://cancelled/", false).shown);
    // Four dialogs were answered, but only the first two add a row: the empty text and the
    // cancelled one leave the list alone.
    QCOMPARE(Urls(page_->entries()), (QStringList{"http://ads.test/", "http://ads.test/"}));
    // The second of the two equal urls is the selected one, so a repeated url leads to the new row
    // and not back to the first match.
    QCOMPARE(list()->currentRow(), 1);
    QVERIFY(extensions()->isEnabled());
    QCOMPARE(extensions()->text(), QString());
    QCOMPARE(radioState(), 0);
    QCOMPARE(page_->apply(settings_), 1);
    const auto entries = stored();
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[1].extensions, std::string());
    QCOMPARE(entries[1].passListed, 0);
  }

  void deletingThreeOfFiveKeepsTheOtherTwo() {
    setEntries({{"http://e0/", "gif", 0},
                {"http://e1/", "html;htm", 1},
                {"http://e2/", "", 0},
                {"http://e3/", "jpg", 0},
                {"http://e4/", "", 1}});
    open();
    for (int row : {0, 1, 2}) {  // e0, then e2 (now row 1), then e4 (now row 2)
      list()->setCurrentRow(row);
      Click(button(P::kDeleteUrl));
    }
    QCOMPARE(Urls(page_->entries()), (QStringList{"http://e1/", "http://e3/"}));
    QCOMPARE(page_->apply(settings_), 1);
    const auto entries = stored();
    QCOMPARE(Urls(entries), (QStringList{"http://e1/", "http://e3/"}));
    // The two survivors differ in both extensions and passListed, so a deletion that moved the
    // urls but left the other values behind would show up here.
    QCOMPARE(entries[0].extensions, std::string("html;htm"));
    QCOMPARE(entries[0].passListed, 1);
    QCOMPARE(entries[1].extensions, std::string("jpg"));
    QCOMPARE(entries[1].passListed, 0);
  }

  void radioStateFollowsTheEntry_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("passListed");
    QTest::addColumn<int>("radios");
    // The extension text decides first: passListed is 1 here, yet both radios stay clear because
    // there is nothing for the choice to apply to.
    QTest::newRow("no extensions, pass listed") << "" << 1 << 0;
    QTest::newRow("no extensions") << "" << 0 << 0;
    QTest::newRow("listed refused") << "gif" << 0 << 1;
    QTest::newRow("only listed pass") << "html;htm" << 1 << 2;
  }

  void radioStateFollowsTheEntry() {
    QFETCH(QString, ext);
    QFETCH(int, passListed);
    QFETCH(int, radios);
    // The entry in row 0 has values of its own, so a page that showed the wrong row could not pass
    // by chance.
    setEntries({{"http://other/", "x", 1}, {"http://a/", ext.toStdString(), passListed}});
    open();
    QVERIFY(!extensions()->isEnabled());  // nothing selected yet
    list()->setCurrentRow(1);
    QCOMPARE(extensions()->text(), ext);
    QVERIFY(extensions()->isEnabled());
    QCOMPARE(radioState(), radios);
    // Filling the field and radios from code must not count as an edit, otherwise merely looking
    // at an entry would mark the page as changed.
    QVERIFY(!page_->isModified());  // showing an entry is no edit
    // In Qt this empties the selection but leaves the current row where it was, so the page has to
    // go by the selection when it decides what to show.
    list()->clearSelection();
    QCOMPARE(extensions()->text(), QString());
    QCOMPARE(radioState(), 0);
    QVERIFY(!extensions()->isEnabled());
  }

  // With an empty extension list both radios stay clear and passListed stays 0.
  void radiosWithoutExtensions() {
    setEntries({{"http://a/", "", 0}});
    open();
    list()->setCurrentRow(0);
    Click(passListed());
    QCOMPARE(radioState(), 0);
    Click(passOthers());
    QCOMPARE(radioState(), 0);
    QCOMPARE(page_->entries()[0].passListed, 0);
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(stored()[0].passListed, 0);

    list()->clearSelection();
    Click(passListed());  // no selection: both clear, the field disabled
    QCOMPARE(radioState(), 0);
    QVERIFY(!extensions()->isEnabled());
  }

  // Typing extensions shows the radio of the entry's passListed; the radios then set it.
  void editingExtensionsAndChoosingARadio() {
    setEntries({{"http://a/", "", 0}, {"http://b/", "png", 0}});
    open();
    list()->setCurrentRow(0);
    TypeInto(extensions(), "html;htm");
    // The entry's passListed is still 0, so the first extensions typed bring up "pass others".
    QCOMPARE(radioState(), 1);
    QVERIFY(page_->isModified());
    Click(passListed());
    QCOMPARE(radioState(), 2);
    Click(passListed());  // a second click keeps it chosen
    QCOMPARE(radioState(), 2);
    // Going to the other row and back shows that the choice is held by the entry and not just by
    // the buttons.
    list()->setCurrentRow(1);
    QCOMPARE(extensions()->text(), QString("png"));
    QCOMPARE(radioState(), 1);
    list()->setCurrentRow(0);
    QCOMPARE(radioState(), 2);
    TypeInto(extensions(), "");
    QCOMPARE(radioState(), 0);
    TypeInto(extensions(), "htm");
    QCOMPARE(radioState(), 2);  // passListed was kept
    QCOMPARE(page_->apply(settings_), 1);
    const auto entries = stored();
    QCOMPARE(entries[0].extensions, std::string("htm"));
    QCOMPARE(entries[0].passListed, 1);
    QCOMPARE(entries[1].extensions, std::string("png"));
    // With "htm" listed and passListed at 1 only listed extensions get through, so gif is refused
    // under this prefix and htm is not.
    QVERIFY(settings_.IsUrlDenied("http://a/x.gif", "gif"));
    QVERIFY(!settings_.IsUrlDenied("http://a/x.htm", "htm"));
  }

  void doubleClickChangesTheEntry() {
    setEntries({{"http://a/", "", 0}});
    open();
    list()->setCurrentRow(0);
    QString caption;
    // Registered before the double click, because the click opens a modal dialog and the test
    // cannot go on until this action has closed it.
    WhenModal("dialog137", [&](QDialog* d) {
      caption = d->windowTitle();
      d->reject();
    });
    DoubleClickRow(list(), 0);
    QCOMPARE(caption, QString("アドレスの変更"));
  }
};

QTEST_MAIN(AddrPageTest)
#include "addr_page_test.moc"
