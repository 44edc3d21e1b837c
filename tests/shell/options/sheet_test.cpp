// The options sheet as a whole: page order, apply and cancel, the failure
// boxes, the description box, and what reaches the store and the profile.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QScreen>
#include <QScrollArea>
#include <QApplication>

#include <map>

#include "OptionsTestKit.h"
#include "config/ProxySettings.h"
#include "shell/options/CAddrSettingPage.h"
#include "shell/options/CCacheSettingPage.h"
#include "shell/options/CLogSettingPage.h"
#include "shell/options/CPalisorCtrlSheet.h"
#include "shell/options/CReqEasySettingPage.h"
#include "shell/options/CResponseSettingPage.h"
#include "shell/options/CServerSettingPage.h"

using namespace korvane;

namespace {

// Drives the options sheet through its own widgets and checks what comes out: values in
// ProxySettings, the saved profile, message boxes and the tray signal. Tests of the modal life
// queue a WhenModal callback and then call exec(), which blocks until the callback closes the
// sheet. The others call loadAll() first, then show the sheet or apply it directly. FakePlatform
// collects the message boxes for later checks. This classifier gives the same answer for any name,
// which makes the request page refuse its apply in the failure test.
FieldClass AnswerRequired(const char*) { return FieldClass::FieldRequired; }

// Focus and key events depend on the window being active, so tests that walk or set the focus go
// through here before they touch a control.
void ShowActive(QWidget* w) {
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w));
}

}  // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data fills the table for
// the slot of the same name. Each test builds its own settings and sheet, so none relies on what
// another one stored. Where a FakePlatform is used it is declared before the sheet and so is
// destroyed after it.
class SheetTest : public QObject {
  Q_OBJECT

 private slots:
  void pagesInTabOrder() {
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    QCOMPARE(sheet.windowTitle(), QString("Korvaneの設定"));
    // The position in this table is the tab index, so moving a page means moving its row. Titles
    // are compared exactly, and the digits differ in width: the first server page ends in a
    // half-width 1, the second in a full-width ２.
    const struct {
      const char* title;
      int templateId;
    } kPages[] = {{"サーバ設定1", 129}, {"サーバ設定２", 132}, {"キャッシュ", 130},
                  {"受信禁止URL", 131}, {"リクエストヘッダ", 145}, {"レスポンスヘッダ", 135}};
    // Checked before the loop, because a failed QCOMPARE leaves the test and the loop then never
    // asks for a page that does not exist.
    QCOMPARE(sheet.tabs()->count(), 6);
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(sheet.tabs()->tabText(i), QString(kPages[i].title));
      QCOMPARE(sheet.page(i)->templateId(), kPages[i].templateId);
      // The tab must hold the very object page(i) returns, not just one with the same title. The
      // cast is there because QCOMPARE wants both sides to have the same type.
      QCOMPARE(sheet.tabs()->widget(i), static_cast<QWidget*>(sheet.page(i)));
      QVERIFY(sheet.page(i)->descriptionBox()->isReadOnly());
    }
    // No help button anywhere.
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
      QVERIFY2(!b->text().contains("ヘルプ") && !b->text().contains("Help"), qPrintable(b->text()));
    QVERIFY(!sheet.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
  }

  // Apply, then Cancel: the applied values stay, later edits are dropped, and
  // Cancel reads "閉じる" once something has been applied.
  void applyThenCancelKeepsAppliedValues() {
    FakePlatform platform;
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    QSignalSpy refreshed(&sheet, &CPalisorCtrlSheet::refreshTrayRequested);
    // The flags start at the opposite of what is expected, so a callback that never ran fails the
    // checks below. The values are only recorded inside the callback and compared after exec(),
    // because a failing QVERIFY in the lambda would leave just the lambda, with the sheet still
    // open.
    struct {
      bool applyEnabledAtStart = true, applyEnabledAfterEdit = false, applyEnabledAfterApply = true;
      QString cancelAtStart, cancelAfterApply;
    } seen;
    // Has to be set up before exec(), which does not return until something inside its event loop
    // closes the sheet.
    WhenModal("CPalisorCtrlSheet", [&](QDialog*) {
      seen.applyEnabledAtStart = sheet.applyButton()->isEnabled();
      seen.cancelAtStart = sheet.cancelButton()->text();
      TypeInto(sheet.serverPage()->control<QLineEdit>(CServerSettingPage::kTimeout), "300");
      seen.applyEnabledAfterEdit = sheet.applyButton()->isEnabled();
      Click(sheet.applyButton());
      seen.applyEnabledAfterApply = sheet.applyButton()->isEnabled();
      seen.cancelAfterApply = sheet.cancelButton()->text();
      // Typed after the apply and never applied itself, so this 99 must reach neither the store
      // nor the next opening.
      TypeInto(sheet.serverPage()->control<QLineEdit>(CServerSettingPage::kRetry), "99");
      Click(sheet.cancelButton());
    });
    // The result tells which way the sheet was closed, not whether anything was stored: it is
    // Rejected although the timeout of 300 was already applied.
    QCOMPARE(sheet.exec(), int(QDialog::Rejected));
    QVERIFY(!seen.applyEnabledAtStart);
    QCOMPARE(seen.cancelAtStart, QString("キャンセル"));
    QVERIFY(seen.applyEnabledAfterEdit);
    QVERIFY(!seen.applyEnabledAfterApply);
    QCOMPARE(seen.cancelAfterApply, QString("閉じる"));
    QCOMPARE(settings.GetTimeout(), 300);
    // 10 is the value a new ProxySettings starts with. Seeing it here shows that Cancel did not
    // write the 99 left in the field.
    QCOMPARE(settings.GetRetry(), 10);
    // The one refresh comes from the Apply button; closing with Cancel adds none.
    QCOMPARE(refreshed.count(), 1);
    QVERIFY(platform.messages.isEmpty());

    // The next opening starts again with Cancel, and shows the stored values.
    QString cancelText, retryText;
    // The same sheet object is opened a second time, so the field still held 99 when it closed.
    // Reading 10 now proves that opening loads the store again and that the button caption is
    // reset too.
    WhenModal("CPalisorCtrlSheet", [&](QDialog* d) {
      cancelText = sheet.cancelButton()->text();
      retryText = sheet.serverPage()->control<QLineEdit>(CServerSettingPage::kRetry)->text();
      d->reject();
    });
    sheet.exec();
    QCOMPARE(cancelText, QString("キャンセル"));
    QCOMPARE(retryText, QString("10"));
  }

  // Choosing the options command again while the sheet is open (the tray
  // menu is still there) keeps the edits in progress and the one sheet.
  void optionsCommandWhileOpenKeepsTheEdits() {
    FakePlatform platform;
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    // Neither Accepted (1) nor Rejected (0), so a nested exec() that was never reached cannot pass
    // for one that returned.
    int again = -2;
    QString retryAfter;
    bool stillOpen = false;
    WhenModal("CPalisorCtrlSheet", [&](QDialog*) {
      auto* retry = sheet.serverPage()->control<QLineEdit>(CServerSettingPage::kRetry);
      TypeInto(retry, "42");
      // The inner call must come back at once with Rejected. If it loaded the pages again, the 42
      // would be replaced by the stored number; if it started a loop of its own, the OK click
      // below would not be reached.
      again = sheet.exec();
      retryAfter = retry->text();
      stillOpen = sheet.isVisible();
      Click(sheet.okButton());
    });
    // The outer exec() keeps its own result: the Rejected given to the inner call does not leak
    // into it, and OK still stores the 42.
    QCOMPARE(sheet.exec(), int(QDialog::Accepted));
    QCOMPARE(again, int(QDialog::Rejected));
    QCOMPARE(retryAfter, QString("42"));
    QVERIFY(stillOpen);
    QCOMPARE(settings.GetRetry(), 42);
  }

  // The sheet reloads every page each time it opens, so a switch flipped from
  // the menus meanwhile shows up.
  void openingShowsChangesMadeMeanwhile() {
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    // Fills the widgets with the old values before the store changes. Without this first load, the
    // check would not show that exec() replaces what a page already displays.
    QCOMPARE(sheet.loadAll(), 1);
    settings.SetOfflineMode(1);
    settings.SetCacheActive(1);
    // Both start at the wrong answer, so the test fails if the callback does not run. Offline mode
    // greys out the cache switch even though the cache itself has been set active, hence
    // cacheEnabled is expected to become false.
    bool offlineChecked = false, cacheEnabled = true;
    WhenModal("CPalisorCtrlSheet", [&](QDialog* d) {
      offlineChecked = sheet.cachePage()->control<QCheckBox>(CCacheSettingPage::kOfflineMode)->isChecked();
      cacheEnabled = sheet.cachePage()->control<QCheckBox>(CCacheSettingPage::kCacheActive)->isEnabled();
      d->reject();
    });
    sheet.exec();
    QVERIFY(offlineChecked);
    QVERIFY(!cacheEnabled);
  }

  // OK writes every page once; the values are in the store when exec returns
  // and in the profile after the next save.
  void okAppliesEveryPageAndReachesTheProfile() {
    FakePlatform platform;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string profile = dir.filePath("korvane.ini").toStdString();
    ProxySettings settings;
    // Gives this instance and the one that rereads the file the same fixed answer, so the outcome
    // does not depend on the machine's own address. It is set before Load() in both places.
    settings.SetLocalAddressSource([] { return std::string(); });
    // The temporary directory is new, so the profile does not exist yet and Load() must still
    // succeed. It also fixes the path, since Save() further down takes none.
    QVERIFY(settings.Load(profile));
    // The two seeded entries are edited only in part. The deny entry must keep its address and
    // passListed 1 while "gif" becomes "html;htm"; the filter starts out deleting its field and
    // must end up setting a value.
    settings.SetDenyEntry(0, "http://ads.test/", "gif", 1);
    settings.SetResFilter(0, "Server", "", 1);

    CPalisorCtrlSheet sheet(settings);
    QSignalSpy refreshed(&sheet, &CPalisorCtrlSheet::refreshTrayRequested);
    WhenModal("CPalisorCtrlSheet", [&](QDialog*) {
      TypeInto(sheet.serverPage()->control<QLineEdit>(CServerSettingPage::kListenPort), "8181");
      // A tab page that is not current is hidden, so each page is brought to the front before its
      // controls are used, as a user would do it.
      sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kLogPage);
      TypeInto(sheet.logPage()->control<QLineEdit>(CLogSettingPage::kLogfileName), "/tmp/k.log");
      sheet.logPage()->control<QComboBox>(CLogSettingPage::kClickAction)->setCurrentIndex(2);
      sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kCachePage);
      TypeInto(sheet.cachePage()->control<QLineEdit>(CCacheSettingPage::kNoCacheExt), "cgi;php");
      sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kAddrPage);
      auto* urls = sheet.addrPage()->control<QListWidget>(CAddrSettingPage::kUrlList);
      // The extensions field belongs to the selected row, so the row is chosen before typing.
      urls->setCurrentRow(0);
      TypeInto(sheet.addrPage()->control<QLineEdit>(CAddrSettingPage::kExtensions), "html;htm");
      sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kReqPage);
      Click(sheet.reqPage()->control<QCheckBox>(CReqEasySettingPage::kConvertHost));
      sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kResponsePage);
      sheet.responsePage()->control<QListWidget>(CResponseSettingPage::kFieldList)->setCurrentRow(0);
      // Turns the seeded filter from deleting the field to setting it, before the value is typed.
      // In the file this shows as deleteField 0 together with the value "korvane".
      Click(sheet.responsePage()->control<QRadioButton>(CResponseSettingPage::kSetValue));
      TypeInto(sheet.responsePage()->control<QLineEdit>(CResponseSettingPage::kValue), "korvane");
      Click(sheet.okButton());
    });
    QCOMPARE(sheet.exec(), int(QDialog::Accepted));
    // All six pages were edited, yet OK refreshes the tray once for the whole sheet and not once
    // per page.
    QCOMPARE(refreshed.count(), 1);
    QVERIFY2(platform.messages.isEmpty(), qPrintable(platform.texts().join('|')));
    QVERIFY(settings.Save());

    // A second instance reads the file, so the checks below see what was really written and not
    // what the first instance still holds in memory.
    ProxySettings reread;
    reread.SetLocalAddressSource([] { return std::string(); });
    QVERIFY(reread.Load(profile));
    QCOMPARE(reread.GetListenPort(), std::string("8181"));
    QCOMPARE(reread.GetLogfileName(), std::string("/tmp/k.log"));
    QCOMPARE(reread.GetClickAction(), 2);
    QCOMPARE(reread.GetNoCacheExt(), std::string("cgi;php"));
    DenyEntry deny;
    QVERIFY(reread.GetDenyEntry(0, deny));
    QCOMPARE(deny.url, std::string("http://ads.test/"));
    QCOMPARE(deny.extensions, std::string("html;htm"));
    QCOMPARE(deny.passListed, 1);
    QCOMPARE(reread.GetConvertHost(), 1);
    HeaderFilterEntry field;
    QVERIFY(reread.GetResFilter(0, field));
    QCOMPARE(field.name, std::string("Server"));
    QCOMPARE(field.deleteField, 0);
    QCOMPARE(field.value, std::string("korvane"));
  }

  // Pages apply in tab order and the first failure stops the rest: the
  // request page failing leaves the response page unapplied, the warning box
  // shows once and the sheet stays open with Cancel unchanged.
  void failedApplyStopsInOrder() {
    FakePlatform platform;
    ProxySettings settings;
    settings.SetResFilter(0, "Server", "", 1);
    CPalisorCtrlSheet sheet(settings);
    QSignalSpy refreshed(&sheet, &CPalisorCtrlSheet::refreshTrayRequested);
    // With this classifier the request page refuses the Referer removal clicked below, which makes
    // it the page that fails.
    sheet.reqPage()->setClassifier(&AnswerRequired);
    QCOMPARE(sheet.loadAll(), 1);
    ShowActive(&sheet);
    TypeInto(sheet.serverPage()->control<QLineEdit>(CServerSettingPage::kRetry), "7");
    sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kReqPage);
    Click(sheet.reqPage()->control<QCheckBox>(CReqEasySettingPage::kRemoveReferer));
    Click(sheet.reqPage()->control<QCheckBox>(CReqEasySettingPage::kConvertUrl));
    sheet.tabs()->setCurrentIndex(CPalisorCtrlSheet::kResponsePage);
    sheet.responsePage()->control<QListWidget>(CResponseSettingPage::kFieldList)->setCurrentRow(0);
    // Removes the field from the page's own working copy. The store keeps its one filter until the
    // response page is applied, which is why ResFilterCount() can tell whether that happened.
    Click(sheet.responsePage()->control<QPushButton>(CResponseSettingPage::kDeleteField));

    // Nothing is rolled back on failure. The server page stores 7, the request page stores its
    // address switch and then refuses, and the response page is never asked. So the store is
    // partly updated while the tray gets no refresh and Apply stays enabled for another try.
    Click(sheet.applyButton());
    QCOMPARE(platform.texts(), QStringList{"Korvaneプロキシサーバの設定を更新できませんでした"});
    QCOMPARE(platform.messages.first().icon, OptionsPlatform::Icon::kWarning);
    QCOMPARE(settings.GetRetry(), 7);        // first page applied
    QCOMPARE(settings.GetConvertURL(), 1);   // the failing page wrote what came before its refusal
    QCOMPARE(settings.ReqFilterCount(), 0);
    QCOMPARE(settings.ResFilterCount(), 1);  // the page after it was not applied
    QCOMPARE(refreshed.count(), 0);
    QCOMPARE(sheet.cancelButton()->text(), QString("キャンセル"));
    QVERIFY(sheet.applyButton()->isEnabled());

    // OK's own apply failing: the change did not happen, said with the error
    // icon, and the sheet stays open with the edits.
    platform.messages.clear();
    // The same refusal reached through OK. The recorded messages were emptied just before, so the
    // list holds this box alone and first() means this one. Its wording and icon differ from those
    // of the Apply button.
    Click(sheet.okButton());
    QVERIFY(sheet.isVisible());
    QCOMPARE(platform.texts(), QStringList{"Korvaneプロキシサーバの設定を変更できませんでした"});
    QCOMPARE(platform.messages.first().icon, OptionsPlatform::Icon::kError);
  }

  // Opened, the sheet is as tall as its tallest page wants where the screen
  // has room, and never larger than the screen's free area.
  void openedSheetFitsTheScreen() {
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    QSize opened;
    bool seen = false;
    // The size is taken while the sheet is open, because the fitting to the screen is part of
    // opening it. The kit sets seen once the callback has run, so an empty size cannot go
    // unnoticed.
    WhenModal("CPalisorCtrlSheet", [&](QDialog* d) {
      opened = d->size();
      d->reject();
    }, &seen);
    sheet.exec();
    QVERIFY(seen);
    // Asked after exec(), so it is the screen the sheet was really shown on.
    const QRect room = sheet.screen()->availableGeometry();
    QVERIFY2(opened.height() <= room.height() && opened.width() <= room.width(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(opened.width()).arg(opened.height())
                            .arg(room.width()).arg(room.height())));
    // The sheet may stay up to 48 pixels below the free height when it cannot have all it wants.
    // With 728 pixels free, a wanted height of 900 needs at least 680, and a wanted height of 600
    // needs the full 600.
    QVERIFY(opened.height() >= std::min(sheet.sizeHint().height(), room.height() - 48));
  }

  // Each successful apply refreshes the tray once, also with nothing changed.
  void everySuccessfulApplyRefreshesTheTray() {
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    QSignalSpy refreshed(&sheet, &CPalisorCtrlSheet::refreshTrayRequested);
    QCOMPARE(sheet.loadAll(), 1);
    QCOMPARE(sheet.applyAll(), 1);
    QCOMPARE(sheet.applyAll(), 1);
    // Two applies give two signals, so the load before them sent none, and an apply does not look
    // for changes before it sends one.
    QCOMPARE(refreshed.count(), 2);
  }

  // The switches of the later profile keys, each on its page with its help
  // text: loaded as stored, and a click applied back, both ways.
  void laterSwitchesGoBothWays_data() {
    // The values streamed into a row must match the column types exactly, so the enum constants
    // are cast to int. A new row also needs an entry under the same key in kAccess.
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("key");
    using S = CPalisorCtrlSheet;
    QTest::newRow("Intercept") << int(S::kServerPage) << int(CServerSettingPage::kIntercept) << "Intercept";
    QTest::newRow("ServeStaleOnError") << int(S::kCachePage) << int(CCacheSettingPage::kServeStale)
                                       << "ServeStaleOnError";
    QTest::newRow("QueryCopies") << int(S::kCachePage) << int(CCacheSettingPage::kQueryCopies) << "QueryCopies";
    QTest::newRow("FetchQueue") << int(S::kCachePage) << int(CCacheSettingPage::kFetchQueue) << "FetchQueue";
    QTest::newRow("SearchIndex") << int(S::kCachePage) << int(CCacheSettingPage::kSearchIndex) << "SearchIndex";
    QTest::newRow("AccessLogQueries") << int(S::kLogPage) << int(CLogSettingPage::kAccessLogQueries)
                                      << "AccessLogQueries";
  }
  void laterSwitchesGoBothWays() {
    QFETCH(int, page);
    QFETCH(int, id);
    QFETCH(QString, key);
    const std::map<QString, std::pair<int (ProxySettings::*)() const, bool (ProxySettings::*)(int)>> kAccess = {
        {"Intercept", {&ProxySettings::GetIntercept, &ProxySettings::SetIntercept}},
        {"ServeStaleOnError", {&ProxySettings::GetServeStaleOnError, &ProxySettings::SetServeStaleOnError}},
        {"QueryCopies", {&ProxySettings::GetQueryCopies, &ProxySettings::SetQueryCopies}},
        {"FetchQueue", {&ProxySettings::GetFetchQueue, &ProxySettings::SetFetchQueue}},
        {"SearchIndex", {&ProxySettings::GetSearchIndex, &ProxySettings::SetSearchIndex}},
        {"AccessLogQueries", {&ProxySettings::GetAccessLogQueries, &ProxySettings::SetAccessLogQueries}},
    };
    // at() throws for a key without an entry, so a row added to the table alone fails loudly
    // instead of being skipped.
    const auto [get, set] = kAccess.at(key);
    // Each pass starts from a new store and sheet. With 0 stored the box loads unchecked and the
    // click stores 1; with 1 stored it loads checked and the click stores 0, so a box tied to a
    // constant or reversed value fails one of the passes.
    for (int stored : {0, 1}) {
      ProxySettings settings;
      (settings.*set)(stored);
      CPalisorCtrlSheet sheet(settings);
      QCOMPARE(sheet.loadAll(), 1);
      ShowActive(&sheet);
      sheet.tabs()->setCurrentIndex(page);
      auto* box = sheet.page(page)->control<QCheckBox>(id);
      QVERIFY(box);
      QCOMPARE(box->isChecked(), stored == 1);
      QVERIFY(!sheet.page(page)->helpText(id).isEmpty());
      // A page taller than the sheet scrolls; the user scrolls to the box.
      for (QWidget* up = box->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(box);
      Click(box);
      // Shows that the page noticed the click as an edit; OK alone would not, as it applies
      // unchanged pages as well.
      QVERIFY(sheet.applyButton()->isEnabled());
      Click(sheet.okButton());
      QCOMPARE((settings.*get)(), 1 - stored);
    }
  }

  // Tab walks every page's controls in the order they are laid out: top to
  // bottom in a column, a column before the one to its right, and it reaches
  // every control that takes the focus by Tab.
  void tabFollowsTheLayout_data() {
    QTest::addColumn<int>("page");
    // Rows come from kPageCount, so a new page is walked without a change here. The row name is
    // the tab index.
    for (int i = 0; i < CPalisorCtrlSheet::kPageCount; ++i) QTest::newRow(qPrintable(QString::number(i))) << i;
  }
  void tabFollowsTheLayout() {
    QFETCH(int, page);
    ProxySettings settings;
    // Stored data and, below, a selected row in each list let the controls that depend on them
    // become enabled. A disabled control would be left out of the expected set and its place in
    // the order would go unchecked.
    settings.SetKeepAlive(1);
    settings.SetDenyEntry(0, "http://ads.test/", "gif", 0);
    settings.SetResFilter(0, "Server", "", 0);
    CPalisorCtrlSheet sheet(settings);
    QCOMPARE(sheet.loadAll(), 1);
    ShowActive(&sheet);
    sheet.tabs()->setCurrentIndex(page);
    CPalisorPropertyPage* p = sheet.page(page);
    for (auto* list : p->findChildren<QListWidget*>()) list->setCurrentRow(0);
    QCoreApplication::processEvents();
    // Places are taken in the page's scrolling area, whatever it shows.
    auto* area = p->findChild<QScrollArea*>();
    QVERIFY(area && area->widget());
    // The inner widget is used for positions because its coordinates stay put when the area
    // scrolls to follow the focus during the walk.
    QWidget* sheetOfControls = area->widget();
    QList<QWidget*> reachable;
    // The set of controls Tab ought to reach. One with a focus proxy is left out because the proxy
    // takes the focus in its place, and the description box because the walk does not record it
    // either.
    for (QWidget* w : p->findChildren<QWidget*>())
      if (w->isVisibleTo(p) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
          w != p->descriptionBox())
        reachable << w;
    // Also guarantees that first is set by the loop below before it is used.
    QVERIFY(!reachable.isEmpty());
    // Start at the page's first control and walk until the focus leaves it.
    QWidget* first = nullptr;
    // Picks the topmost control and, at equal height, the leftmost: of (120,10) and (20,10) the
    // second wins, and one at y 8 would beat both.
    for (QWidget* w : reachable) {
      const QPoint at = w->mapTo(sheetOfControls, QPoint());
      if (!first || at.y() < first->mapTo(sheetOfControls, QPoint()).y() ||
          (at.y() == first->mapTo(sheetOfControls, QPoint()).y() && at.x() < first->mapTo(sheetOfControls, QPoint()).x()))
        first = w;
    }
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget*> walked;
    // The walk ends when the focus leaves the page or returns to a control already seen, so a
    // control that swallows Tab stops it at the next step. The description box is not recorded in
    // walked, so if the focus stuck there, only the limit of 200 would end the loop.
    for (int step = 0; step < 200; ++step) {
      QWidget* now = QApplication::focusWidget();
      if (!now || !p->isAncestorOf(now) || walked.contains(now)) break;
      if (now != p->descriptionBox()) walked << now;
      QTest::keyClick(now, Qt::Key_Tab);
    }
    QStringList missed;
    for (QWidget* w : reachable)
      if (!walked.contains(w)) missed << w->objectName() + ":" + w->metaObject()->className();
    QVERIFY2(missed.isEmpty(), qPrintable(missed.join(", ")));
    // Each step goes down its column or along its row; a step up is only to
    // the top of the next column to the right, and no step goes back into a
    // column left of the one reached.
    int columnLeft = 0;
    // From a control at (10,200), 100 wide, right() is 109. A step up to (150,20) passes because
    // 150 is at least 107, and columnLeft becomes 150. A later step to (10,80) then fails, as 10
    // is less than 148.
    for (int i = 1; i < walked.size(); ++i) {
      const QRect a(walked[i - 1]->mapTo(sheetOfControls, QPoint()), walked[i - 1]->size());
      const QRect b(walked[i]->mapTo(sheetOfControls, QPoint()), walked[i]->size());
      const QString step = walked[i - 1]->objectName() + " -> " + walked[i]->objectName() +
                           QStringLiteral(" (%1,%2 -> %3,%4)").arg(a.left()).arg(a.top()).arg(b.left()).arg(b.top());
      // Tops that differ by up to 2 pixels count as one row, so controls of unequal height side by
      // side are not taken for a step up. columnLeft moves only here, which lets the walk return
      // to the left edge for the next row of the same column.
      if (b.top() < a.top() - 2) {
        QVERIFY2(b.left() >= a.right() - 2, qPrintable(step));
        columnLeft = b.left();
      }
      QVERIFY2(b.left() >= columnLeft - 2, qPrintable(step));
    }
  }

  // Control ids are unique within a page only: 1023 is on both the server and the log page, and
  // 1050 on both the request and the response page, with different texts. So each row names its
  // page too. An empty third value means that the control has no text and the box must become
  // empty.
  void descriptionFollowsFocus_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("begins");
    using S = CPalisorCtrlSheet;
    QTest::newRow("server 1001") << int(S::kServerPage) << 1001 << "チェックすると、HTTPプロキシ処理が実行されます。";
    QTest::newRow("server 1004") << int(S::kServerPage) << 1004
                                 << "ブラウザからの要求を受付けるTCP/IPポート番号を指定します。";
    QTest::newRow("server 1005") << int(S::kServerPage) << 1005 << "このソフトが同時に処理するHTTPコネクション数を１～64";
    QTest::newRow("server 1008") << int(S::kServerPage) << 1008 << "接続する上位プロキシを指定します。";
    QTest::newRow("server 1009") << int(S::kServerPage) << 1009
                                 << "上位プロキシのポート番号を指定します。0～65535の範囲で指定してください。";
    QTest::newRow("server 1015") << int(S::kServerPage) << 1015 << "チェックすると、通信中にHTTPコネクションが切断";
    QTest::newRow("server 1016") << int(S::kServerPage) << 1016 << "Webサーバが無応答になった場合に、応答を待つ時間";
    QTest::newRow("server 1023") << int(S::kServerPage) << 1023 << "サーバからの受信に失敗した際に再受信を行う回数";
    // The opening given for 1015 would match this text as well, so this row spells out more of it
    // to tell the two apart.
    QTest::newRow("server 1025") << int(S::kServerPage) << 1025 << "チェックすると、通信中にHTTPコネクションが切断された場合に、自動的にHTTPによる";
    QTest::newRow("log 1023") << int(S::kLogPage) << 1023 << "このプロキシを使用できるコンピュータのTCP/IPアドレス";
    QTest::newRow("log combo 1027") << int(S::kLogPage) << 1027 << "タスクトレイに格納した状態で、アイコンを左クリック";
    QTest::newRow("log 1031") << int(S::kLogPage) << 1031 << "チェックすると、このプロキシの動作記録がログファイルに";
    QTest::newRow("log 1032") << int(S::kLogPage) << 1032 << "ログファイルのパスを設定します。";
    QTest::newRow("log 1033") << int(S::kLogPage) << 1033 << "ログファイルのパスを設定します。";
    QTest::newRow("log 1024 none") << int(S::kLogPage) << 1024 << "";
    QTest::newRow("cache 1002") << int(S::kCachePage) << 1002 << "チェックされている場合、キャッシュしたデータが存在すれば";
    QTest::newRow("cache 1012") << int(S::kCachePage) << 1012 << "メインキャッシュのトップディレクトリを指定します。";
    QTest::newRow("cache 1015") << int(S::kCachePage) << 1015 << "メインキャッシュのトップディレクトリを指定します。";
    QTest::newRow("cache 1016") << int(S::kCachePage) << 1016 << "ダウンロードするデータが指定した拡張子をもつ場合";
    QTest::newRow("cache 1017") << int(S::kCachePage) << 1017 << "読込み専用キャッシュのトップディレクトリを指定します。";
    QTest::newRow("cache 1018") << int(S::kCachePage) << 1018 << "ここで指定した拡張子を持つデータは、必ずサーバから";
    QTest::newRow("cache 1009") << int(S::kCachePage) << 1009 << "ブラウザやサーバが指定した有効期限を無視して";
    QTest::newRow("cache 1010") << int(S::kCachePage) << 1010 << "ブラウザやサーバが設定した有効期限に従って";
    QTest::newRow("cache 1011") << int(S::kCachePage) << 1011 << "ブラウザやサーバにより有効期限が指定されない場合に";
    QTest::newRow("cache 1014") << int(S::kCachePage) << 1014 << "ブラウザやサーバにより有効期限が指定されない場合に";
    QTest::newRow("cache 1020 none") << int(S::kCachePage) << 1020 << "";
    QTest::newRow("deny 1027") << int(S::kAddrPage) << 1027 << "受信を禁止するURLの先頭部分を指定します。";
    QTest::newRow("deny 1038") << int(S::kAddrPage) << 1038 << "指定した拡張子を持つデータは受信せず";
    QTest::newRow("deny 1039") << int(S::kAddrPage) << 1039 << "指定した拡張子を持つデータを通し";
    QTest::newRow("deny 1028 none") << int(S::kAddrPage) << 1028 << "";
    QTest::newRow("request 1048") << int(S::kReqPage) << 1048
                                  << "チェックすると、このプロキシを通過するHTTPリクエストのURLに含まれるDNSホスト名";
    QTest::newRow("request 1049") << int(S::kReqPage) << 1049 << "チェックすると、このプロキシを通過するHTTPリクエストのURLを16進表記";
    QTest::newRow("request 1050") << int(S::kReqPage) << 1050 << "チェックすると、このプロキシを通過するHTTPリクエストの Referer";
    QTest::newRow("response 1050") << int(S::kResponsePage) << 1050 << "フィルタ対象のレスポンスヘッダを選択します。";
    QTest::newRow("response 1055") << int(S::kResponsePage) << 1055 << "左のリストボックスで選択したヘッダオプションが存在すれば";
    QTest::newRow("server 1040") << int(S::kServerPage) << 1040 << "チェックすると、HTTPSのページも";
    QTest::newRow("server 1041") << int(S::kServerPage) << 1041 << "中身を読まずに、常にトンネルで";
    QTest::newRow("server 1042") << int(S::kServerPage) << 1042 << "Webサーバの証明書を検証するときに";
    QTest::newRow("server 1044") << int(S::kServerPage) << 1044 << "このプロキシの認証局の証明書";
    QTest::newRow("log 1102") << int(S::kLogPage) << 1102 << "リクエストごとに1行を記録するアクセスログ";
    QTest::newRow("response 1051 none") << int(S::kResponsePage) << 1051 << "";
  }

  // Focus on a control puts its text into box 1034 (the empty text for a
  // control without one); focus on the box itself keeps what is there.
  void descriptionFollowsFocus() {
    QFETCH(int, page);
    QFETCH(int, id);
    QFETCH(QString, begins);
    ProxySettings settings;
    settings.SetDenyEntry(0, "http://ads.test/", "gif", 0);
    settings.SetResFilter(0, "Server", "", 0);
    CPalisorCtrlSheet sheet(settings);
    QCOMPARE(sheet.loadAll(), 1);
    ShowActive(&sheet);
    sheet.tabs()->setCurrentIndex(page);
    CPalisorPropertyPage* p = sheet.page(page);
    // Controls that take the focus only with a selection or enabled state.
    for (auto* list : p->findChildren<QListWidget*>()) list->setCurrentRow(0);
    // A disabled widget does not accept the focus, so everything is enabled by force. This comes
    // after the load and the row selection, which may set the enabled state themselves.
    for (auto* w : p->findChildren<QWidget*>()) w->setEnabled(true);
    QWidget* control = p->control(id);
    QVERIFY(control);
    QPlainTextEdit* box = p->descriptionBox();
    // Starting from the box makes the next setFocus() a real change that sends a focus event. The
    // "stale" text then shows whether the page replaced it, which matters most for controls
    // without a text, where the box has to be emptied.
    box->setFocus(Qt::TabFocusReason);
    box->setPlainText("stale");
    control->setFocus(Qt::TabFocusReason);
    // Makes sure the control itself took the focus, otherwise the text compared below could belong
    // to another one.
    QCOMPARE(control->window()->focusWidget(), control);
    const QString shown = box->toPlainText();
    if (begins.isEmpty()) {
      QCOMPARE(shown, QString());
    } else {
      QVERIFY2(shown.startsWith(begins), qPrintable(shown));
      // The help texts carry "\r\n", as the one for 1004 below shows, but the box must hold plain
      // line breaks.
      QVERIFY(!shown.contains('\r'));
    }
    // A user has to be able to click into the box to read or copy, so moving there must not clear
    // the text.
    box->setFocus(Qt::TabFocusReason);
    QCOMPARE(box->toPlainText(), shown);
  }

  void doubleClickBelowTheRowsAdds_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("listId");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("caption");
    using S = CPalisorCtrlSheet;
    QTest::newRow("clients") << int(S::kLogPage) << 1023 << "dialog137" << "アドレスの設定";
    QTest::newRow("read-only dirs") << int(S::kCachePage) << 1017 << "dialog138" << "ディレクトリの設定";
    QTest::newRow("deny urls") << int(S::kAddrPage) << 1027 << "dialog137" << "アドレスの設定";
    QTest::newRow("response fields") << int(S::kResponsePage) << 1050 << "dialog143" << "レスポンスヘッダ設定";
  }

  // A double click in a list with nothing selected opens the dialog that
  // adds an entry, also where no item lies under the pointer.
  void doubleClickBelowTheRowsAdds() {
    QFETCH(int, page);
    QFETCH(int, listId);
    QFETCH(QString, dialog);
    QFETCH(QString, caption);
    ProxySettings settings;
    // Passing nullopt removes entry 0 and the next one takes its place, so repeating it until the
    // setter returns false empties the list, whatever a new ProxySettings starts with. The three
    // loops below do the same for the other lists.
    while (settings.SetClientAddr(0, std::nullopt)) {
    }
    while (settings.SetReadCacheDir(0, std::nullopt)) {
    }
    while (settings.SetDenyEntry(0, std::nullopt, {}, 0)) {
    }
    while (settings.SetResFilter(0, std::nullopt, {}, 0)) {
    }
    CPalisorCtrlSheet sheet(settings);
    QCOMPARE(sheet.loadAll(), 1);
    ShowActive(&sheet);
    sheet.tabs()->setCurrentIndex(page);
    auto* list = sheet.page(page)->control<QListWidget>(listId);
    QVERIFY(list);
    // With no rows there can be neither a selection nor an item under the pointer, which is the
    // case being tested.
    QCOMPARE(list->count(), 0);
    bool seen = false;
    QString shownCaption;
    // Set up before the double click, because the dialog may already run its own event loop inside
    // that call. The callback notes the caption and rejects, so no entry is added.
    WhenModal(
        dialog,
        [&](QDialog* d) {
          shownCaption = d->windowTitle();
          d->reject();
        },
        &seen);
    DoubleClickBelowRows(list);
    // Keeps the event loop running while it waits, so a dialog that opens only after the click has
    // returned is still caught. The caption is compared only once the dialog was seen.
    QTRY_VERIFY_WITH_TIMEOUT(seen, 6000);
    QCOMPARE(shownCaption, caption);
  }

  // The port text of 1004 is the quoted format with "8080" put in.
  void listenPortHelpNamesTheDefault() {
    ProxySettings settings;
    CPalisorCtrlSheet sheet(settings);
    // The whole text is compared, line ends included, so a change in the wording or in the default
    // port shows up here.
    QCOMPARE(sheet.serverPage()->helpText(1004),
             QString("ブラウザからの要求を受付けるTCP/IPポート番号を指定します。ここに設定したもの同じ番号を、"
                     "ブラウザ側のプロキシポート番号に設定するとプロキシを使用できます。\r\n"
                     "【注意】デフォルトのポート番号は8080です。1024～65535の範囲で変更できます。\r\n"));
    // An id without a help text gives an empty string, which is what clears the description box
    // when such a control takes the focus.
    QCOMPARE(sheet.serverPage()->helpText(1006), QString());
  }
};

// Creates the QApplication that the widgets need and runs every test slot. The moc output is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(SheetTest)
#include "sheet_test.moc"
