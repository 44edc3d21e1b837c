// The cache page: the cache/offline interlock, the rate slider and field, the
// read-only directory list and the main directory chooser.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "OptionsTestKit.h"
#include "config/ProxySettings.h"
#include "shell/options/CCacheSettingPage.h"

using namespace korvane;

using P = CCacheSettingPage;

// Tests the page that edits the cache settings, going from settings_ through load into the
// controls, then by simulated input and apply back into settings_. Several controls steer one
// another: the cache and offline checks lock each other, the slider and the rate field mirror each
// other, and the send choice enables or disables the rate group. Directories come in through a
// path dialog or a folder chooser, whose answers and message boxes a FakePlatform supplies.
// settings_ is shared by all tests, so init sets a common starting state before each one opens its
// page.
class CachePageTest : public QObject {
  Q_OBJECT

  ProxySettings settings_;
  std::unique_ptr<CCacheSettingPage> page_;

  QCheckBox* check(int id) { return page_->control<QCheckBox>(id); }
  QListWidget* list() { return page_->control<QListWidget>(P::kReadDirList); }
  QPushButton* button(int id) { return page_->control<QPushButton>(id); }
  QLineEdit* rate() { return page_->control<QLineEdit>(P::kFreshAgeRate); }
  QSlider* slider() { return page_->control<QSlider>(P::kRateSlider); }

  // Replaces a page left from an earlier call and loads the settings as they stand now, so a test
  // changes settings_ first and opens afterwards. It waits for the window to be active because the
  // tests type into fields and look at the focus.
  void open() {
    page_ = std::make_unique<CCacheSettingPage>();
    QCOMPARE(page_->load(settings_), 1);
    page_->show();
    QVERIFY(QTest::qWaitForWindowActive(page_.get()));
  }

  void setDirs(const QStringList& dirs) {
    // Removing index 0 moves the remaining directories down, and the call answers false when none
    // is left, which ends the loop.
    while (settings_.SetReadCacheDir(0, std::nullopt)) {
    }
    // Index 99 is past the end of these lists, so each directory is appended in the given order.
    // The text is stored as given, which is why the tests write the closing separator themselves.
    for (const QString& d : dirs) QVERIFY(settings_.SetReadCacheDir(99, d.toStdString()));
  }

  QStringList storedDirs() const {
    QStringList out;
    for (const std::string& d : settings_.ReadCacheDirs()) out << QString::fromStdString(d);
    return out;
  }

  void selectRow(int row) {
    list()->setCurrentRow(row);
    // The change and delete buttons work on the selection, so being the current row alone would
    // not be enough. The row has to exist, since item() gives null for one that does not.
    QVERIFY(list()->item(row)->isSelected());
  }

 private slots:
  // Resets only the settings that several tests depend on. A test that reads another one, such as
  // the size limit, the conditional check, the main directory or the extension lists, has to set
  // it before opening.
  void init() {
    settings_.SetCacheActive(1);
    settings_.SetOfflineMode(0);
    settings_.SetAlwaysSendCache(0);
    settings_.SetFreshAgeRate(20);
    setDirs({});
  }
  void cleanup() {
    CancelWhenModal();
    page_.reset();
  }

  void openingWithCacheOffDisablesOffline() {
    settings_.SetCacheActive(0);
    settings_.SetOfflineMode(1);  // an impossible pair from outside: cache off wins
    open();
    QVERIFY(!check(P::kOfflineMode)->isChecked());
    QVERIFY(!check(P::kOfflineMode)->isEnabled());
    // Turning the cache on releases the offline check again, but it does not bring back the
    // offline value that was loaded.
    Click(check(P::kCacheActive));
    QVERIFY(check(P::kCacheActive)->isChecked());
    QVERIFY(check(P::kOfflineMode)->isEnabled());
    QVERIFY(page_->isModified());
  }

  void offlineHoldsCacheReadingOn() {
    open();
    QVERIFY(check(P::kCacheActive)->isEnabled());
    Click(check(P::kOfflineMode));
    QVERIFY(check(P::kCacheActive)->isChecked());
    // While offline is on the cache check is held checked and locked, so the pair "offline without
    // cache" cannot be reached from this side.
    QVERIFY(!check(P::kCacheActive)->isEnabled());
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetOfflineMode(), 1);
    QCOMPARE(settings_.GetCacheActive(), 1);
    Click(check(P::kOfflineMode));
    QVERIFY(check(P::kCacheActive)->isEnabled());
    // Possible only after offline was cleared: a click on a disabled check box does nothing. The
    // lock then turns round and the offline check is the disabled one.
    Click(check(P::kCacheActive));
    QVERIFY(!check(P::kOfflineMode)->isEnabled());
    // The same page is applied a second time and must write its present state, both values now 0,
    // and not what it loaded.
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetOfflineMode(), 0);
    QCOMPARE(settings_.GetCacheActive(), 0);
  }

  void offlineAtOpenDisablesCacheCheck() {
    settings_.SetOfflineMode(1);
    open();
    QVERIFY(check(P::kCacheActive)->isChecked());
    QVERIFY(!check(P::kCacheActive)->isEnabled());
    QVERIFY(check(P::kOfflineMode)->isEnabled());
  }

  // Typing 150 turns into 100 with the slider at its end; moving the slider
  // writes its position into the field.
  void sliderAndRateFieldMirrorEachOther() {
    open();
    QCOMPARE(slider()->value(), 20);
    QCOMPARE(slider()->maximum(), 100);
    QCOMPARE(slider()->tickInterval(), 20);
    // Typed key by key the field goes through 1, 15 and 150, and only the last exceeds the
    // slider's maximum of 100 and is pulled back to it.
    TypeInto(rate(), "150");
    QCOMPARE(rate()->text(), QString("100"));
    QCOMPARE(slider()->value(), 100);
    TypeInto(rate(), "35");
    QCOMPARE(slider()->value(), 35);
    slider()->setFocus();
    // Home takes the slider to its minimum, 0, and the Right key then moves it by one single step,
    // so the field reads 0 and then 1.
    QTest::keyClick(slider(), Qt::Key_Home);
    QCOMPARE(rate()->text(), QString("0"));
    QTest::keyClick(slider(), Qt::Key_Right);
    QCOMPARE(rate()->text(), QString("1"));
    QTest::keyClick(rate(), Qt::Key_A);  // digits only
    QCOMPARE(rate()->text(), QString("1"));
    // The last value came from the slider, so storing 1 shows that the mirrored text is what gets
    // applied.
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetFreshAgeRate(), 1);
  }

  void emptyRateIsRefused() {
    // Has to exist before validate runs, because the refusal opens a message box and without this
    // object that would fail the test.
    FakePlatform platform;
    open();
    TypeInto(rate(), "");
    QVERIFY(!page_->validate(true));
    QCOMPARE(platform.texts(), QStringList{"整数を入力してください。"});
    // Asks the window for its focus widget, which holds even if the window is not the active one
    // at this moment. The refused field must have it so that the user can correct the number at
    // once.
    QCOMPARE(rate()->window()->focusWidget(), rate());
  }

  // With "always" chosen the rate controls are disabled, and the rate is still written.
  void alwaysSendDisablesRateControlsButKeepsTheValue() {
    settings_.SetAlwaysSendCache(1);
    settings_.SetFreshAgeRate(40);
    open();
    const int rateIds[] = {P::kRateLabel, P::kRateSlider, P::kFreshAgeRate, P::kPercentLabel};
    QVERIFY(page_->control<QRadioButton>(P::kAlwaysSend)->isChecked());
    QVERIFY(!page_->control<QRadioButton>(P::kJudgeExpiry)->isChecked());
    for (int id : rateIds) QVERIFY2(!page_->control(id)->isEnabled(), qPrintable(QString::number(id)));
    // Overwrites the loaded 40 after the page was opened, so finding 40 again below proves that
    // apply wrote the rate although its field is disabled.
    settings_.SetFreshAgeRate(0);
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetFreshAgeRate(), 40);
    QCOMPARE(settings_.GetAlwaysSendCache(), 1);

    Click(page_->control<QRadioButton>(P::kJudgeExpiry));
    QVERIFY(!page_->control<QRadioButton>(P::kAlwaysSend)->isChecked());
    // Choosing the other radio frees all four rate controls together; the label and the percent
    // sign follow the slider and the field.
    for (int id : rateIds) QVERIFY(page_->control(id)->isEnabled());
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetAlwaysSendCache(), 0);

    Click(page_->control<QRadioButton>(P::kAlwaysSend));
    Click(page_->control<QRadioButton>(P::kAlwaysSend));  // a second click keeps it chosen
    QVERIFY(page_->control<QRadioButton>(P::kAlwaysSend)->isChecked());
    QCOMPARE(page_->alwaysSendCache(), 1);
    for (int id : rateIds) QVERIFY(!page_->control(id)->isEnabled());
  }

  // Added directories get the separator; the duplicate test ignores letter
  // case and selects the entry already there.
  void addingReadOnlyDirectories() {
    FakePlatform platform;
    open();
    DialogSeen seen = AnswerPathDialog(button(P::kNewDir), "/srv/old");
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("ディレクトリの設定"));
    QCOMPARE(seen.label, QString("追加する読込みキャッシュディレクトリ"));
    QCOMPARE(seen.preset, QString());
    // The separator is added when the text lacks one. The next directory is typed with it and must
    // not get a second.
    QCOMPARE(page_->readCacheDirs(), QStringList{"/srv/old/"});
    QCOMPARE(list()->currentRow(), 0);
    QVERIFY(page_->isModified());

    QVERIFY(AnswerPathDialog(button(P::kNewDir), "/media/cd/").shown);
    // Matches the first entry when case is ignored, so it is not added; one message appears and
    // the selection returns to row 0.
    QVERIFY(AnswerPathDialog(button(P::kNewDir), "/SRV/OLD/").shown);
    QCOMPARE(platform.texts(), QStringList{"既に同名のディレクトリが登録されています"});
    QCOMPARE(list()->currentRow(), 0);
    QVERIFY(AnswerPathDialog(button(P::kNewDir), "/srv/").shown);  // a leading part is another directory
    QVERIFY(AnswerPathDialog(button(P::kNewDir), "").shown);       // empty: nothing
    QVERIFY(AnswerPathDialog(button(P::kNewDir), "/ignored", false).shown);
    const QStringList want{"/srv/old/", "/media/cd/", "/srv/"};
    QCOMPARE(page_->readCacheDirs(), want);
    QCOMPARE(list()->count(), 3);
    // The widget's rows and the page's own list are separate, so both are compared with the same
    // expectation.
    for (int i = 0; i < 3; ++i) QCOMPARE(list()->item(i)->text(), want[i]);
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(storedDirs(), want);
  }

  void changeLabelShortensLongEntries_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");
    const QString d29 = "/srv/cache/abcdefghijklmnopq/";  // 29 characters
    const QString d30 = "/srv/cache/abcdefghijklmnopqr/";
    QTest::newRow("29 characters") << d29 << d29;
    // An entry of exactly 30 characters keeps all of its text and still gets the dots; at 29 there
    // are none.
    QTest::newRow("30 characters") << d30 << d30 + "...";
    QTest::newRow("31 characters") << d30 + "s/" << d30 + "...";
  }

  void changeLabelShortensLongEntries() {
    QFETCH(QString, entry);
    QFETCH(QString, shown);
    setDirs({entry});
    open();
    selectRow(0);
    // Cancelled, so the typed text has no effect; only the label and the preset matter. The preset
    // must be the full entry even where the label is cut.
    const DialogSeen seen = AnswerPathDialog(button(P::kChangeDir), "/x", false);
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("ディレクトリの変更"));
    QCOMPARE(seen.label, QString("読込みキャッシュディレクトリ(%1)の変更").arg(shown));
    QCOMPARE(seen.preset, entry);
  }

  // Changing replaces in place; a name already listed, the entry itself
  // included, is refused.
  void changingReadOnlyDirectories() {
    FakePlatform platform;
    setDirs({"/a/", "/b/", "/c/"});
    open();
    selectRow(1);
    // The text gets its separator first and then takes the place of the second entry, so the
    // neighbours keep their positions.
    QVERIFY(AnswerPathDialog(button(P::kChangeDir), "/bee").shown);
    QCOMPARE(page_->readCacheDirs(), (QStringList{"/a/", "/bee/", "/c/"}));
    QCOMPARE(list()->item(1)->text(), QString("/bee/"));
    QVERIFY(platform.messages.isEmpty());
    QVERIFY(AnswerPathDialog(button(P::kChangeDir), "/bee/").shown);  // unchanged
    // Becomes "/A/" and then equals the first entry when case is ignored. Together with the
    // unchanged name above it makes two messages.
    QVERIFY(AnswerPathDialog(button(P::kChangeDir), "/A").shown);     // another entry
    QCOMPARE(platform.texts(), (QStringList{"既に同名のディレクトリが登録されています",
                                            "既に同名のディレクトリが登録されています"}));
    QCOMPARE(page_->readCacheDirs(), (QStringList{"/a/", "/bee/", "/c/"}));

    // The current row stays set after this, so the button has to look at the selection to know
    // that there is nothing to change.
    list()->clearSelection();
    bool shown = false;
    WhenModal("dialog138", [](QDialog* d) { d->reject(); }, &shown);
    Click(button(P::kChangeDir));  // without a selection nothing opens
    QVERIFY(!shown);
    // The waiting action holds the address of the local flag, and no dialog came to use it up, so
    // it is withdrawn while the flag still exists.
    CancelWhenModal();
  }

  void deletingThreeOfFiveKeepsTheOtherTwoInOrder() {
    setDirs({"/d0/", "/d1/", "/d2/", "/d3/", "/d4/"});
    open();
    for (int row : {3, 0, 1}) {  // /d3/, then /d0/, then what is now /d2/
      selectRow(row);
      Click(button(P::kDeleteDir));
    }
    // Five rows become d0 d1 d2 d4, then d1 d2 d4, then d1 d4. Each deletion shifts the later
    // rows, so the next row number refers to the shortened list.
    QCOMPARE(page_->readCacheDirs(), (QStringList{"/d1/", "/d4/"}));
    QCOMPARE(storedDirs().size(), 5);  // nothing written before apply
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(storedDirs(), (QStringList{"/d1/", "/d4/"}));
  }

  void doubleClickChangesOrAdds() {
    setDirs({"/a/"});
    open();
    selectRow(0);
    DialogSeen seen;
    WhenModal("dialog138", [&](QDialog* d) {
      seen.caption = d->windowTitle();
      d->reject();
    });
    DoubleClickRow(list(), 0);
    QCOMPARE(seen.caption, QString("ディレクトリの変更"));
  }

  // "参照" tests the folder as the service does at start; a root directory is
  // refused with the warning, while the same path typed by hand is written.
  void browsingForTheMainDirectory() {
    FakePlatform platform;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // A path that serves as a marker: it must still be in the field after every refused or
    // cancelled choice below.
    settings_.SetCacheDir("/before");
    open();
    auto* dir = page_->control<QLineEdit>(P::kCacheDir);

    platform.folderAnswer = "/";
    Click(button(P::kBrowseCacheDir));
    QCOMPARE(platform.folderTitles, QStringList{"キャッシュディレクトリの指定"});
    QCOMPARE(platform.messages.size(), 1);
    QVERIFY(platform.messages[0].text.startsWith("指定されたディレクトリ(/)は存在しないか、ルートディレクトリです。"));
    QCOMPARE(platform.messages[0].icon, OptionsPlatform::Icon::kWarning);
    QCOMPARE(dir->text(), QString("/before"));

    // Lies inside an existing temporary folder but was never created, so it is refused for being
    // absent and not for being a root.
    platform.folderAnswer = temp.filePath("missing");
    Click(button(P::kBrowseCacheDir));
    QCOMPARE(platform.messages.size(), 2);
    QCOMPARE(dir->text(), QString("/before"));

    platform.folderAnswer = std::nullopt;  // cancelled
    Click(button(P::kBrowseCacheDir));
    QCOMPARE(platform.messages.size(), 2);
    QCOMPARE(dir->text(), QString("/before"));

    // An existing folder that is no root is taken without a message, and without an added
    // separator, unlike the entries of the read-only list.
    platform.folderAnswer = temp.path();
    Click(button(P::kBrowseCacheDir));
    QCOMPARE(platform.messages.size(), 2);
    QCOMPARE(dir->text(), temp.path());

    TypeInto(dir, "/");
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetCacheDir(), std::string("/"));
    // An empty main directory is accepted as well and stored as an empty string.
    TypeInto(dir, "");
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetCacheDir(), std::string());
  }

  void conditionalCheckGoesBothWays() {
    // Runs once from each stored value, so a page that always wrote the same result would fail in
    // one of the two rounds.
    for (const int stored : {0, 1}) {
      settings_.SetConditional(stored);
      open();
      QCheckBox* conditional = check(P::kConditional);
      QCOMPARE(conditional->isChecked(), stored == 1);
      // Holds for both stored values: checking the box while loading is not an edit.
      QVERIFY(!page_->isModified());
      QVERIFY(page_->helpText(P::kConditional).contains(QStringLiteral("サーバに問い合わせ")));
      Click(conditional);
      QVERIFY(page_->isModified());
      QCOMPARE(page_->apply(settings_), 1);
      QCOMPARE(settings_.GetConditional(), stored == 1 ? 0 : 1);
      page_.reset();
    }
  }

  // The size limit: loaded, written back, 0 to 1048576 only, with its help text.
  void cacheLimitGoesBothWaysWithinItsRange_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("stored");
    QTest::newRow("no limit") << "0" << true << 0;
    QTest::newRow("2 GiB") << "2048" << true << 2048;
    QTest::newRow("highest") << "1048576" << true << 1048576;
    // One above the highest value. The refused rows expect 512, the value set before opening,
    // because nothing is applied after a failed validate.
    QTest::newRow("too big") << "1048577" << false << 512;
    QTest::newRow("empty") << "" << false << 512;
  }
  void cacheLimitGoesBothWaysWithinItsRange() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(int, stored);
    FakePlatform platform;
    settings_.SetCacheLimitMB(512);
    open();
    QLineEdit* limit = page_->control<QLineEdit>(P::kCacheLimitMB);
    QCOMPARE(limit->text(), QString("512"));
    QVERIFY(page_->helpText(P::kCacheLimitMB).contains(QString::fromUtf8("上限なし")));
    TypeInto(limit, typed);
    QCOMPARE(page_->validate(true), accepted);
    // An accepted number must pass silently and reach the settings. A refused one gives a single
    // message and puts the focus back into the field.
    if (accepted) {
      QVERIFY(platform.texts().isEmpty());
      QCOMPARE(page_->apply(settings_), 1);
    } else {
      QCOMPARE(platform.texts().size(), 1);
      QCOMPARE(limit->window()->focusWidget(), limit);
    }
    QCOMPARE(settings_.GetCacheLimitMB(), stored);
  }

  void extensionListsGoBothWays() {
    // The closing semicolon must come back unchanged in the field, so the list is shown as stored
    // and not tidied.
    settings_.SetForceCacheExt("png;");
    settings_.SetNoCacheExt("");
    open();
    QCOMPARE(page_->control<QLineEdit>(P::kForceCacheExt)->text(), QString("png;"));
    // One list goes from filled to empty and the other from empty to filled, which shows that an
    // emptied field is written too and not skipped.
    TypeInto(page_->control<QLineEdit>(P::kForceCacheExt), "");
    TypeInto(page_->control<QLineEdit>(P::kNoCacheExt), "cgi;pl");
    QCOMPARE(page_->apply(settings_), 1);
    QCOMPARE(settings_.GetForceCacheExt(), std::string());
    QCOMPARE(settings_.GetNoCacheExt(), std::string("cgi;pl"));
  }
};

QTEST_MAIN(CachePageTest)
#include "cache_page_test.moc"
