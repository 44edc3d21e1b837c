// The main window: the four switches and their marks, buttons, panes and tray
// picture; the rule that offline mode needs the cache; tray clicks; minimising
// into the tray; placement; the menus and the commands that open things.

#include <memory>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextBrowser>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "FakeTrayBackend.h"
#include "RecordingMessageSink.h"
#include "ShellTestKit.h"
#include "shell/AddressWindow.h"
#include "shell/BrowserLauncher.h"
#include "shell/CAboutDlg.h"
#include "shell/CMainFrame.h"
#include "shell/CommandId.h"
#include "shell/CPalisorView.h"
#include "shell/HelpPage.h"
#include "shell/ShellIcons.h"
#include "shell/TrayIcon.h"
#include "shell/WindowPlacement.h"

using namespace korvane;

namespace {

// The refusal text, compared in two tests. Messages are recorded as std::string, so they go
// through QString::fromStdString before they are compared with it.
const QString kRefused = QString::fromUtf8("タスクトレイに格納できません");

// One frame over its own settings and a fake tray.
struct Rig {
  // Whatever `prepare` sets is in the settings before the frame is constructed, so construction
  // and Create both see it. A test that changes `rig.settings` later plays a change made while the
  // program runs; StatusPanes uses both, 12 connections before and 30 after.
  explicit Rig(bool trayAccepts = true, std::function<void(ProxySettings&)> prepare = {}) {
    if (prepare) prepare(settings);
    auto backend = std::make_unique<FakeTrayBackend>(trayAccepts);
    // The raw pointer is taken before the move, because the local `backend` is empty afterwards.
    // It must not be used once `frame` has been reset; a test that wants the calls made during
    // destruction gives the fake a journal that the test owns.
    tray = backend.get();
    frame = std::make_unique<CMainFrame>(settings, service, messages, std::move(backend));
    // The opener only notes the address, so that no browser starts. Returning true reports
    // success, which keeps the help command from falling back to its own window; tests of that
    // fallback install an opener that returns false. The lambda holds `this`, so a Rig must stay
    // where it was built.
    frame->SetUrlOpener([this](const QUrl& url) {
      opened = url;
      return true;
    });
  }
  // Called without an argument it passes an empty factory, and the frame then has no options
  // sheet.
  bool Create(CMainFrame::OptionsFactory options = {}) { return frame->Create(std::move(options)); }
  // Puts the entry into the tray so that refreshes can be seen.
  void IntoTray() {
    // A failing QVERIFY leaves only this helper, not the test that called it, so the caller runs
    // on with the failure already recorded. Clearing the calls afterwards removes the entry's own
    // "Add", so that a later comparison with a single "Modify" counts refreshes alone.
    QVERIFY(frame->Tray().ShowInTray(QIcon(), QString()));
    tray->calls.clear();
  }

  // The order of the members matters: they are destroyed from the last to the first, and the frame
  // writes its placement into the settings when it is destroyed. Settings, service and messages
  // are handed to the frame and therefore stand before it; the service in turn is built from the
  // settings.
  ProxySettings settings;
  FakeService service{settings};
  RecordingMessageSink messages;
  FakeTrayBackend* tray = nullptr;
  std::unique_ptr<CMainFrame> frame;
  QUrl opened;
};

// Filled by position in the order proxy, cache, offline, upstream: {1, 1, 1, 0} is everything on
// except the upstream proxy.
struct Switches {
  int proxy, cache, offline, upstream;
};

// Writes the settings only. The frame is not told, so a test must follow with a sync, an update or
// a refresh command before it looks at marks, panes or the tray. The upstream switch is the
// setting called UseProxy, which is easily confused with ProxyActive.
void SetSwitches(ProxySettings& s, Switches w) {
  s.SetProxyActive(w.proxy);
  s.SetCacheActive(w.cache);
  s.SetOfflineMode(w.offline);
  s.SetUseProxy(w.upstream);
}

}  // namespace


class MainFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void CreationBuildsEveryPart() {
    Rig rig;
    QVERIFY(rig.Create());
    CMainFrame& f = *rig.frame;
    QCOMPARE(f.windowTitle(), QStringLiteral("Korvane"));
    QCOMPARE(f.centralWidget(), f.View());
    QVERIFY(f.Tray().Window() == &f);
    QVERIFY(!f.IsInTray());  // InTaskTray is off by default
    // Not even an attempt may be made: with InTaskTray off, creation leaves the backend untouched.
    QVERIFY(rig.tray->calls.isEmpty());
    QVERIFY(rig.messages.messages.empty());
  }

  // Each switch command, from the defaults (proxy and cache on, offline and
  // upstream off): the setting flips, the main and tray menus' marks and the
  // button follow, and the tray picture and tip follow except for upstream.
  void Toggles_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("wantIcon");
    QTest::addColumn<QString>("wantTip");
    QTest::addColumn<bool>("refreshes");

    QTest::newRow("cache off") << int(kCmdCache) << int(kIconOnlineNoCache)
                               << QString::fromUtf8("Korvane : キャッシュ無効") << true;
    QTest::newRow("offline on") << int(kCmdOffline) << int(kIconOfflineCache)
                                << QString::fromUtf8("Korvane : オフライン") << true;
    QTest::newRow("proxy off") << int(kCmdProxy) << int(kIconStopped)
                               << QString::fromUtf8("Korvane : 停止中") << true;
    QTest::newRow("upstream on") << int(kCmdUpstream) << int(kIconApplication)
                                 << QString::fromUtf8("Korvane : キャッシュ有効") << false;
  }
  void Toggles() {
    QFETCH(int, command);
    QFETCH(int, wantIcon);
    QFETCH(QString, wantTip);
    QFETCH(bool, refreshes);

    Rig rig;
    QVERIFY(rig.Create());
    rig.IntoTray();
    auto value = [&] {
      switch (command) {
        case kCmdCache: return rig.settings.GetCacheActive();
        case kCmdOffline: return rig.settings.GetOfflineMode();
        case kCmdProxy: return rig.settings.GetProxyActive();
        default: return rig.settings.GetUseProxy();
      }
    };
    const bool before = value() != 0;
    rig.frame->SyncToolBar();
    rig.frame->SyncMenuChecks();

    // Through the tool-bar button, as a click would.
    rig.frame->ToolAction(command)->trigger();
    const bool after = value() != 0;
    QCOMPARE(after, !before);
    QCOMPARE(rig.frame->MenuAction(command)->isChecked(), after);
    QCOMPARE(rig.frame->TrayAction(command)->isChecked(), after);
    QCOMPARE(rig.frame->ToolAction(command)->isChecked(), after);
    QCOMPARE(rig.frame->StateIconId(), wantIcon);
    if (refreshes) {
      QCOMPARE(rig.tray->calls, QStringList{"Modify"});
      QCOMPARE(rig.tray->StateLine(), wantTip);
    } else {
      QVERIFY(rig.tray->calls.isEmpty());
    }

    // And back through the main menu.
    rig.frame->MenuAction(command)->trigger();
    QCOMPARE(value() != 0, before);
    QCOMPARE(rig.frame->ToolAction(command)->isChecked(), before);
  }

  // The picture and tip for every combination of the three switches that matter.
  void StatePictureAndTip_data() {
    QTest::addColumn<int>("proxy");
    QTest::addColumn<int>("cache");
    QTest::addColumn<int>("offline");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("tip");
    const QString stopped = QString::fromUtf8("Korvane : 停止中");
    for (int cache : {0, 1})
      for (int offline : {0, 1})
        QTest::addRow("off %d%d", cache, offline) << 0 << cache << offline << int(kIconStopped) << stopped;
    QTest::newRow("cache") << 1 << 1 << 0 << int(kIconApplication) << QString::fromUtf8("Korvane : キャッシュ有効");
    QTest::newRow("offline") << 1 << 1 << 1 << int(kIconOfflineCache) << QString::fromUtf8("Korvane : オフライン");
    QTest::newRow("no cache") << 1 << 0 << 0 << int(kIconOnlineNoCache) << QString::fromUtf8("Korvane : キャッシュ無効");
    QTest::newRow("offline, no cache") << 1 << 0 << 1 << int(kIconOfflineNoCache) << QString::fromUtf8("Korvane : 無効");
  }
  void StatePictureAndTip() {
    QFETCH(int, proxy);
    QFETCH(int, cache);
    QFETCH(int, offline);
    QFETCH(int, icon);
    QFETCH(QString, tip);
    Rig rig;
    QVERIFY(rig.Create());
    rig.IntoTray();
    SetSwitches(rig.settings, {proxy, cache, offline, 0});
    rig.frame->SendCommand(kCmdRefreshTray);
    QCOMPARE(rig.frame->StateIconId(), icon);
    QCOMPARE(rig.tray->StateLine(), tip);
  }

  // The command-state rules, for every combination of cache and offline:
  // whether each command is enabled (in all three places) and the main
  // menu's marks afterwards.
  void OfflineNeedsTheCache_data() {
    // In short, the cache command is greyed only when cache and offline are both on, and the
    // offline command only when both are off. The marks simply repeat the settings: cache 1 with
    // offline 1 gives a greyed cache command that is still ticked, and offline enabled and ticked.
    QTest::addColumn<int>("cache");
    QTest::addColumn<int>("offline");
    QTest::addColumn<bool>("cacheEnabled");
    QTest::addColumn<bool>("offlineEnabled");
    QTest::addColumn<bool>("cacheMark");
    QTest::addColumn<bool>("offlineMark");

    QTest::newRow("on-line with cache") << 1 << 0 << true << true << true << false;
    QTest::newRow("offline greys the cache, keeps its mark") << 1 << 1 << false << true << true << true;
    QTest::newRow("no cache greys offline, clears its mark") << 0 << 0 << true << false << false << false;
    QTest::newRow("offline without cache: both usable to leave it") << 0 << 1 << true << true << false << true;
  }
  void OfflineNeedsTheCache() {
    QFETCH(int, cache);
    QFETCH(int, offline);
    QFETCH(bool, cacheEnabled);
    QFETCH(bool, offlineEnabled);
    QFETCH(bool, cacheMark);
    QFETCH(bool, offlineMark);

    Rig rig;
    QVERIFY(rig.Create());
    SetSwitches(rig.settings, {1, cache, offline, 0});
    // Marks deliberately wrong before the rule runs.
    rig.frame->MenuAction(kCmdCache)->setChecked(!cacheMark);
    rig.frame->MenuAction(kCmdOffline)->setChecked(!offlineMark);
    rig.frame->SyncToolBar();
    rig.frame->SyncMenuChecks();
    // Runs last, after the syncs, because the enabled states and the final menu marks are read
    // right after it. The menu marks were set to the opposite of the expected values, so they can
    // only be right if the frame wrote them.
    rig.frame->UpdateCommandUI();
    // Menu, tool bar and tray menu are checked one by one, since a command greyed in one place but
    // usable in another would break the rule.
    for (QAction* a : {rig.frame->MenuAction(kCmdCache), rig.frame->ToolAction(kCmdCache),
                       rig.frame->TrayAction(kCmdCache)})
      QCOMPARE(a->isEnabled(), cacheEnabled);
    for (QAction* a : {rig.frame->MenuAction(kCmdOffline), rig.frame->ToolAction(kCmdOffline),
                       rig.frame->TrayAction(kCmdOffline)})
      QCOMPARE(a->isEnabled(), offlineEnabled);
    QCOMPARE(rig.frame->MenuAction(kCmdCache)->isChecked(), cacheMark);
    QCOMPARE(rig.frame->MenuAction(kCmdOffline)->isChecked(), offlineMark);
  }

  // The rule runs by itself when the program is idle and when a menu opens.
  void RuleRunsWhenIdle() {
    Rig rig;
    QVERIFY(rig.Create());
    // Only the setting changes, and nothing here calls UpdateCommandUI. With the cache on by
    // default, the greyed cache button and the lit offline pane below can come only from the
    // frame's own update while the loop runs.
    rig.settings.SetOfflineMode(1);
    // A real event loop that goes idle once before it ends.
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(!rig.frame->ToolAction(kCmdCache)->isEnabled());
    QVERIFY(rig.frame->Pane(3)->isEnabled());
  }

  void LeavingOfflinePressesTheCacheButton() {
    Rig rig;
    QVERIFY(rig.Create());
    SetSwitches(rig.settings, {1, 1, 1, 0});
    rig.frame->SyncToolBar();
    // The button is released on purpose while the cache setting stays 1. Leaving offline mode must
    // press it again from the setting, without altering the setting itself.
    rig.frame->ToolAction(kCmdCache)->setChecked(false);
    rig.frame->ToggleOffline();
    QCOMPARE(rig.settings.GetOfflineMode(), 0);
    QCOMPARE(rig.settings.GetCacheActive(), 1);
    QVERIFY(rig.frame->ToolAction(kCmdCache)->isChecked());
    QVERIFY(rig.frame->MenuAction(kCmdCache)->isEnabled());
  }

  // Left clicks on the tray entry by ClickAction, from a given state.
  void ClickActions_data() {
    // The click obeys the same rule as the commands. Action 1 switches offline only if offline is
    // usable, so cache 0 with offline 0 stays as it is; action 2 switches the cache only if that
    // is usable, so cache 1 with offline 1 stays too. Numbers without a meaning are ignored, and
    // only action 0 takes the entry out of the tray.
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("cache");
    QTest::addColumn<int>("offline");
    QTest::addColumn<int>("wantCache");
    QTest::addColumn<int>("wantOffline");
    QTest::addColumn<bool>("wantInTray");

    QTest::newRow("0 leaves the tray") << 0 << 1 << 0 << 1 << 0 << false;
    QTest::newRow("1 turns offline on") << 1 << 1 << 0 << 1 << 1 << true;
    QTest::newRow("1 turns offline off") << 1 << 1 << 1 << 1 << 0 << true;
    QTest::newRow("1 without cache does nothing") << 1 << 0 << 0 << 0 << 0 << true;
    QTest::newRow("2 turns the cache off") << 2 << 1 << 0 << 0 << 0 << true;
    QTest::newRow("2 turns the cache on") << 2 << 0 << 0 << 1 << 0 << true;
    QTest::newRow("2 while offline does nothing") << 2 << 1 << 1 << 1 << 1 << true;
    QTest::newRow("3 does nothing") << 3 << 1 << 0 << 1 << 0 << true;
    QTest::newRow("7 does nothing") << 7 << 1 << 0 << 1 << 0 << true;
  }
  void ClickActions() {
    QFETCH(int, action);
    QFETCH(int, cache);
    QFETCH(int, offline);
    QFETCH(int, wantCache);
    QFETCH(int, wantOffline);
    QFETCH(bool, wantInTray);

    // These have to be set before Create, because InTaskTray is what makes the frame start in the
    // tray with its window hidden, the state in which each row begins.
    Rig rig(true, [&](ProxySettings& s) {
      s.SetInTaskTray(1);
      s.SetClickAction(action);
      s.SetCacheActive(cache);
      s.SetOfflineMode(offline);
    });
    QVERIFY(rig.Create());
    QVERIFY(rig.frame->IsInTray());
    QVERIFY(!rig.frame->isVisible());
    rig.tray->Press(TrayBackend::Mouse::LeftDown);
    QCOMPARE(rig.settings.GetCacheActive(), wantCache);
    QCOMPARE(rig.settings.GetOfflineMode(), wantOffline);
    QCOMPARE(rig.frame->IsInTray(), wantInTray);
    QCOMPARE(rig.frame->isVisible(), !wantInTray);
    // Leaving the tray by a click is also stored: InTaskTray goes to 0, while the other rows keep
    // their 1.
    QCOMPARE(rig.settings.GetInTaskTray(), wantInTray ? 1 : 0);
    // Releases, double clicks and the like change nothing.
    rig.tray->Press(TrayBackend::Mouse::Other);
    QCOMPARE(rig.settings.GetCacheActive(), wantCache);
    QCOMPARE(rig.settings.GetOfflineMode(), wantOffline);
  }

  void RightClickOpensTheTrayMenuAtTheCursor() {
    Rig rig(true, [](ProxySettings& s) { s.SetInTaskTray(1); });
    QVERIFY(rig.Create());
    rig.tray->Press(TrayBackend::Mouse::RightDown, QPoint(500, 400));
    QMenu* menu = rig.frame->TrayMenu();
    // Waits for the menu instead of expecting it at once, so the test holds whether the menu opens
    // within the press or from the event loop.
    QTRY_VERIFY(menu->isVisible());
    const QRect at = menu->geometry();
    // The menu hangs to the left of the cursor: its right edge lies at the click. QRect::right()
    // is left + width - 1, hence the + 1; a menu covering x 300 to 499 has right() 499 and matches
    // 500 exactly. Two pixels either way are allowed, but the top must be exactly 400.
    QVERIFY2(std::abs(at.right() + 1 - 500) <= 2, qPrintable(QString::number(at.right())));
    QCOMPARE(at.top(), 400);
    // An open popup would otherwise still be up when the frame is destroyed and the next test
    // begins.
    menu->hide();
  }

  // Status panes: pane 0's idle text, pane 1's count, and the four
  // indicators, enabled and showing their text exactly when their switch is on.
  // Open tunnels are counted beside the connections, in the pane and in the
  // tray tip, and both go back to their old texts when none is open.
  void TunnelCountBesideConnections() {
    Rig rig(true, [](ProxySettings& s) { s.SetParallelProcess(8); });
    QVERIFY(rig.Create());
    rig.IntoTray();
    const QString plainTip = rig.frame->StateTip();
    rig.service.tunnels = 3;
    rig.frame->UpdateCommandUI();
    QCOMPARE(rig.frame->Pane(1)->text(), QStringLiteral("Max 8 connections, 3 tunnels"));
    QCOMPARE(rig.frame->StateTip(), plainTip + QString::fromUtf8("、トンネル 3 本"));
    QCOMPARE(rig.tray->calls, QStringList{QStringLiteral("Modify")});
    QCOMPARE(rig.tray->StateLine(), plainTip + QString::fromUtf8("、トンネル 3 本"));
    rig.service.tunnels = 0;
    rig.frame->UpdateCommandUI();
    QCOMPARE(rig.frame->Pane(1)->text(), QStringLiteral("Max 8 connections"));
    QCOMPARE(rig.frame->StateTip(), plainTip);
    QCOMPARE(rig.tray->StateLine(), plainTip);
  }

  void StatusPanes_data() {
    QTest::addColumn<int>("proxy");
    QTest::addColumn<int>("cache");
    QTest::addColumn<int>("offline");
    QTest::addColumn<int>("upstream");
    QTest::newRow("defaults") << 1 << 1 << 0 << 0;
    QTest::newRow("all on") << 1 << 1 << 1 << 1;
    QTest::newRow("all off") << 0 << 0 << 0 << 0;
    QTest::newRow("upstream only") << 0 << 0 << 0 << 1;
  }
  void StatusPanes() {
    QFETCH(int, proxy);
    QFETCH(int, cache);
    QFETCH(int, offline);
    QFETCH(int, upstream);
    // The pane shows the count that was set when the frame was made: 12 is set before creation, 30
    // after it, and the text below still says 12.
    Rig rig(true, [](ProxySettings& s) { s.SetParallelProcess(12); });
    QVERIFY(rig.Create());
    rig.settings.SetParallelProcess(30);  // takes effect at the next start only
    SetSwitches(rig.settings, {proxy, cache, offline, upstream});
    rig.frame->UpdateCommandUI();
    QCOMPARE(rig.frame->Pane(0)->text(), QString::fromUtf8("ﾚﾃﾞｨ"));
    QCOMPARE(rig.frame->Pane(1)->text(), QStringLiteral("Max 12 connections"));
    // Each indicator is tied to one switch by its pane number. A pane that is off must be empty as
    // well as disabled, so "Proxy" greyed out would fail; for the row "upstream only" pane 4 alone
    // has text.
    const struct {
      int pane;
      bool on;
      const char* text;
    } kWant[] = {{2, cache != 0, "ｷｬｯｼｭ"},
                 {3, offline != 0, "OFFLINE"},
                 {4, upstream != 0, "上位ﾌﾟﾛｷｼ"},
                 {5, proxy != 0, "Proxy"}};
    for (const auto& w : kWant) {
      QLabel* pane = rig.frame->Pane(w.pane);
      QCOMPARE(pane->isEnabled(), w.on);
      QCOMPARE(pane->text(), w.on ? QString::fromUtf8(w.text) : QString());
    }
  }

  void PromptsAndTooltips() {
    Rig rig;
    QVERIFY(rig.Create());
    // The prompt is shared by the button and the main menu item of a command, so it is compared on
    // both; the shorter tool tip is compared on the button only.
    const struct {
      int id;
      const char* status;
      const char* tip;
    } kWant[] = {
        {kCmdCache, "キャッシュ機能の有効/無効", "ｷｬｯｼｭ有効/無効"},
        {kCmdOffline, "オフラインモードのON/OFF", "ｵﾌﾗｲﾝﾓｰﾄﾞON/OFF"},
        {kCmdUpstream, "上位のプロキシに接続する/しない", "上位ﾌﾟﾛｷｼに接続"},
        {kCmdProxy, "プロキシ動作のON/OFF", "ﾌﾟﾛｷｼON/OFF"},
        {kCmdAbout, "ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝおよび著作権を表示", "ﾊﾞｰｼﾞｮﾝ情報"},
    };
    for (const auto& w : kWant) {
      QCOMPARE(rig.frame->ToolAction(w.id)->statusTip(), QString::fromUtf8(w.status));
      QCOMPARE(rig.frame->ToolAction(w.id)->toolTip(), QString::fromUtf8(w.tip));
      QCOMPARE(rig.frame->MenuAction(w.id)->statusTip(), QString::fromUtf8(w.status));
    }
    QCOMPARE(rig.frame->MenuAction(kCmdExit)->statusTip(), QString::fromUtf8("プロキシを終了する"));
    QCOMPARE(rig.frame->MenuAction(kCmdHelp)->statusTip(), QString::fromUtf8("ヘルプ表示する"));
    // The tray's about item is a command of its own, with a prompt that differs from the one of
    // the main menu's about item.
    QCOMPARE(rig.frame->TrayAction(kCmdTrayAbout)->statusTip(), QString::fromUtf8("バージョン情報の表示"));
    QVERIFY(rig.frame->TrayAction(kCmdLeaveTray)->statusTip().isEmpty());
  }

  // The menus as the user sees them: titles, items and their order.
  void MenuTexts() {
    Rig rig;
    QVERIFY(rig.Create());
    // Turns a menu into one line of text: "-" for a separator, the number and text for an item,
    // and "title[...]" for a submenu, its items joined by "|". A lambda cannot name itself, so it
    // is passed in as `self`, and the return type is spelled out because it cannot be deduced
    // through the recursion.
    auto describe = [](QMenu* menu, auto& self) -> QStringList {
      QStringList out;
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) out << "-";
        else if (a->menu()) out << a->text() + "[" + self(a->menu(), self).join("|") + "]";
        else out << QString::number(a->data().toInt()) + " " + a->text();
      }
      return out;
    };
    QStringList bar;
    for (QAction* top : rig.frame->menuBar()->actions())
      bar << top->text() + "[" + describe(top->menu(), describe).join("|") + "]";
    // The command numbers are part of the expected text, so renumbering a command fails here just
    // as renaming or moving one does. The tab inside an item separates its text from the shortcut
    // shown beside it.
    QCOMPARE(bar.join("\n"), QString::fromUtf8(
        "ﾌﾟﾛｷｼ(&P)[32774 ｷｬｯｼｭ(&C)|32776 ｵﾌﾗｲﾝﾓｰﾄﾞ(&O)|-|32792 状況ページを開く(&W)|-|57665 終了(&X)]\n"
        "編集(&E)[57643 元に戻す(&U)\tCtrl+Z|-|57635 切り取り(&T)\tCtrl+X|57634 ｺﾋﾟｰ(&C)\tCtrl+C|57637 貼り付け(&P)\tCtrl+V]\n"
        "表示(&V)[59392 ﾂｰﾙ ﾊﾞｰ(&T)|59393 ｽﾃｰﾀｽ ﾊﾞｰ(&S)]\n"
        "設定(&S)[32782 ﾌﾟﾛｷｼ動作(&P)|32781 上位ﾌﾟﾛｷｼに接続(&U)|-|32783 ｵﾌﾟｼｮﾝ(&O)]\n"
        "ﾍﾙﾌﾟ(&H)[32789 目次(&C)|-|57664 ﾊﾞｰｼﾞｮﾝ情報(&A)...]"));
    QCOMPARE(describe(rig.frame->TrayMenu(), describe).join("|"), QString::fromUtf8(
        "32791 タスクトレイから外す(&T)|-|32774 ｷｬｯｼｭ(&C)|32776 ｵﾌﾗｲﾝﾓｰﾄﾞ(&O)|"
        "設定(&S)[32782 ﾌﾟﾛｷｼ動作(&P)|32781 上位ﾌﾟﾛｷｼに接続(&U)|-|32783 ｵﾌﾟｼｮﾝ(&O)]|-|"
        "32786 ﾊﾞｰｼﾞｮﾝ情報(&A)|57665 終了(&X)"));
    QStringList tools;
    // Buttons are compared by command number and order alone; their texts are left out.
    for (QAction* a : rig.frame->ToolBar()->actions())
      tools << (a->isSeparator() ? QStringLiteral("-") : QString::number(a->data().toInt()));
    QCOMPARE(tools.join(" "), QStringLiteral("32774 32776 - 32781 32782 - 57635 57634 57637 - 57664"));
    for (int id : {kCmdCache, kCmdOffline, kCmdUpstream, kCmdProxy})
      QVERIFY(!rig.frame->ToolAction(id)->icon().isNull());
  }

  void MinimiseIntoTheTray() {
    Rig rig;
    QVERIFY(rig.Create());
    rig.frame->show();
    rig.frame->MinimizeToTray();
    QVERIFY(rig.frame->IsInTray());
    QVERIFY(!rig.frame->isVisible());
    QCOMPARE(rig.settings.GetInTaskTray(), 1);
    QCOMPARE(rig.tray->StateLine(), QString::fromUtf8("Korvane : キャッシュ有効"));

    rig.frame->TrayAction(kCmdLeaveTray)->trigger();
    QVERIFY(!rig.frame->IsInTray());
    QVERIFY(rig.frame->isVisible());
    QVERIFY(!rig.frame->isMinimized());
    QCOMPARE(rig.settings.GetInTaskTray(), 0);
  }

  // The window system's minimise (the title bar's button) ends in the tray
  // with the window hidden and no longer minimised (cleared before hiding:
  // cleared after, it would map the hidden window again, a dead frame under
  // a window manager). Back from the tray it is a normal window.
  void MinimiseFromTheWindowSystem() {
    Rig rig;
    QVERIFY(rig.Create());
    rig.frame->show();
    // The second round starts from a window that has already been in the tray and back, which
    // catches a minimised or hidden state left over from the first.
    for (int round = 0; round < 2; ++round) {
      rig.frame->showMinimized();
      // The minimise arrives as a window state change, so the frame may answer it only once the
      // event loop runs; the checks that follow rely on this wait.
      QTRY_VERIFY(rig.frame->IsInTray());
      QVERIFY2(!rig.frame->isVisible(), round == 0 ? "round 0" : "round 1");
      QVERIFY(!rig.frame->isMinimized());
      QCOMPARE(rig.settings.GetInTaskTray(), 1);
      rig.frame->SendCommand(kCmdLeaveTray);
      QVERIFY(rig.frame->isVisible());
      QVERIFY(!rig.frame->isMinimized());
      QVERIFY(!rig.frame->IsInTray());
      // The next round may minimise only a window that is really on the screen again.
      QVERIFY(QTest::qWaitForWindowExposed(rig.frame.get()));
    }
  }

  // The refused minimise leaves the window as it was before, a maximised one
  // maximised.
  void MinimiseWithARefusingTray_data() {
    QTest::addColumn<bool>("maximised");
    QTest::newRow("normal") << false;
    QTest::newRow("maximised") << true;
  }
  void MinimiseWithARefusingTray() {
    QFETCH(bool, maximised);
    Rig rig(false);
    QVERIFY(rig.Create());
    if (maximised) rig.frame->showMaximized();
    else rig.frame->show();
    // Waits until the window has reached its starting state. Minimising sooner could lose the
    // maximised state that the test expects to find again.
    QTRY_COMPARE(rig.frame->isMaximized(), maximised);
    rig.frame->showMinimized();
    // The window system's minimise arrives as a state change; the frame
    // answers it once the change is through.
    QTRY_COMPARE(rig.messages.messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(rig.messages.messages[0].first), kRefused);
    QCOMPARE(rig.messages.messages[0].second, MessageIcon::kError);
    QTRY_VERIFY(!rig.frame->isMinimized());
    QVERIFY(rig.frame->isVisible());
    QCOMPARE(rig.frame->isMaximized(), maximised);
    // A refused minimise must not be remembered, or the next start would try the tray although the
    // user never got there.
    QCOMPARE(rig.settings.GetInTaskTray(), 0);
  }

  void StartInTheTrayWithARefusingTray() {
    Rig rig(false, [](ProxySettings& s) { s.SetInTaskTray(1); });
    // A refusal does not make Create fail. It reports the message and shows the window itself,
    // which is why there is no show() in this test.
    QVERIFY(rig.Create());
    QCOMPARE(rig.messages.messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(rig.messages.messages[0].first), kRefused);
    QVERIFY(!rig.frame->IsInTray());
    QVERIFY(rig.frame->isVisible());
    QCOMPARE(rig.settings.GetInTaskTray(), 1);  // kept as the user chose it
  }

  void PlacementIsStoredAtDestruction() {
    Rig rig;
    QVERIFY(rig.Create());
    rig.frame->show();
    rig.frame->move(123, 77);
    rig.frame->resize(640, 410);
    QStringList journal;
    // Set before IntoTray, so that the journal also receives the "Add"; IntoTray clears the fake's
    // own list of calls, not this one. The frame is destroyed explicitly below, while the journal
    // still exists.
    rig.tray->journal = &journal;
    rig.IntoTray();
    // Destruction both stores the placement and takes the entry out of the tray, so everything is
    // checked after this line, and `rig.frame` and `rig.tray` are not touched again.
    rig.frame.reset();
    QCOMPARE(rig.settings.GetLeft(), 123);
    QCOMPARE(rig.settings.GetTop(), 77);
    QCOMPARE(rig.settings.GetWidth(), 640);
    QCOMPARE(rig.settings.GetHeight(), 410);
    QCOMPARE(journal, QStringList({"Add", "Delete"}));  // it left the tray
  }

  void PlacementIsRestoredAtCreation_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<bool>("placed");
    // A width or height of zero or less means that no size is stored, and one bad value is enough:
    // 500 by 0 is left to the system just as 0 by 300 is.
    QTest::newRow("kept") << QRect(100, 60, 500, 300) << true;
    QTest::newRow("zero width: the system chooses") << QRect(100, 60, 0, 300) << false;
    QTest::newRow("zero height: the system chooses") << QRect(100, 60, 500, 0) << false;
    QTest::newRow("negative size: the system chooses") << QRect(100, 60, -5, 300) << false;
  }
  void PlacementIsRestoredAtCreation() {
    QFETCH(QRect, stored);
    QFETCH(bool, placed);
    Rig rig(true, [&](ProxySettings& s) {
      s.SetLeft(stored.left());
      s.SetTop(stored.top());
      s.SetWidth(stored.width());
      s.SetHeight(stored.height());
    });
    QVERIFY(rig.Create());
    rig.frame->show();
    if (placed) {
      QCOMPARE(rig.frame->pos(), stored.topLeft());
      QCOMPARE(rig.frame->size(), stored.size());
    } else {
      QVERIFY(rig.frame->width() > 0 && rig.frame->height() > 0);
    }
    // Round trip: what is stored again is what was opened.
    const QPoint at = rig.frame->pos();
    const QSize size = rig.frame->size();
    rig.frame.reset();
    QCOMPARE(QPoint(rig.settings.GetLeft(), rig.settings.GetTop()), at);
    QCOMPARE(QSize(rig.settings.GetWidth(), rig.settings.GetHeight()), size);
  }

  // A run spent in the tray never puts the window on the screen: the stored
  // placement stays as it was, including "left to the system".
  void TrayOnlyRunKeepsThePlacement() {
    Rig rig(true, [](ProxySettings& s) {
      s.SetInTaskTray(1);
      s.SetLeft(300);
      s.SetTop(200);
      s.SetWidth(0);
      s.SetHeight(0);
    });
    QVERIFY(rig.Create());
    QVERIFY(rig.frame->IsInTray());
    // The window was never shown in this run. Storing its geometry here would replace the zero
    // size, and the next start would no longer leave the placement to the system.
    rig.frame.reset();
    QCOMPARE(QRect(rig.settings.GetLeft(), rig.settings.GetTop(), rig.settings.GetWidth(),
                   rig.settings.GetHeight()),
             QRect(300, 200, 0, 0));
  }

  // Placements against a desktop of two screens side by side, the primary at
  // the origin.
  void FitOnScreens_data() {
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("want");
    const QRect primary(0, 0, 1920, 1050);
    QTest::newRow("inside the primary") << QRect(100, 100, 800, 600) << QRect(100, 100, 800, 600);
    // The second screen begins at x 1920, so this window lies wholly on it, from 2000 to 2800, and
    // is not pulled back to the primary.
    QTest::newRow("on the second screen") << QRect(2000, 50, 800, 600) << QRect(2000, 50, 800, 600);
    // It covers x 1800 to 2600, with the first 120 pixels of its title on the primary. Crossing an
    // edge is no reason to move a window.
    QTest::newRow("partly off the right edge, title reachable")
        << QRect(1800, 100, 800, 600) << QRect(1800, 100, 800, 600);
    // Only the coordinate that is out of range changes: x goes from -1700 to 0 while y stays at
    // 200. The next row does the same with y.
    QTest::newRow("left of every screen") << QRect(-1700, 200, 800, 600) << QRect(0, 200, 800, 600);
    QTest::newRow("above every screen") << QRect(300, -900, 800, 600) << QRect(300, 0, 800, 600);
    // The window is pushed back just far enough to fit the primary: x becomes 1920 - 800 = 1120
    // and y becomes 1050 - 600 = 450. The size is kept.
    QTest::newRow("a clamped coordinate far off")
        << QRect(2048, 2048, 800, 600) << QRect(1120, 450, 800, 600);
    // From -780 with a width of 800, only 20 pixels reach the screen, too little to take hold of,
    // so the window is moved in although it is not entirely outside.
    QTest::newRow("only a sliver of the title on screen")
        << QRect(-780, 100, 800, 600) << QRect(0, 100, 800, 600);
    // The only row in which the size changes: 2500 by 1200 cannot fit, so it is cut to the
    // primary's 1920 by 1050 and placed at the origin.
    QTest::newRow("larger than the primary, off screen")
        << QRect(5000, 0, 2500, 1200) << QRect(0, 0, 1920, 1050);
    // Most of the window is visible here, but its title is not, and without the title the user
    // could not drag it back; y goes from -30 to 0.
    QTest::newRow("title above the screen, body on it")
        << QRect(100, -30, 800, 600) << QRect(100, 0, 800, 600);
  }
  void FitOnScreens() {
    QFETCH(QRect, wanted);
    QFETCH(QRect, want);
    const QRect primary(0, 0, 1920, 1050);
    const QRect second(1920, 0, 1280, 1024);
    QCOMPARE(WindowPlacement::FitOnScreens(wanted, {primary, second}, primary), want);
  }

  void OptionsCommandShowsTheSheet() {
    Rig rig;
    int shown = 0;
    QVERIFY(rig.Create([&](CMainFrame* frame) {
      auto* sheet = new QDialog(frame);
      QObject::connect(sheet, &QDialog::finished, [] {});
      // The options command runs the sheet modally, so the test cannot close it after the trigger
      // returns. This timer, a child of the sheet, fires from the sheet's own event loop, counts
      // the showing and rejects it. The visibility check keeps it from counting while the sheet is
      // hidden.
      QTimer* closer = new QTimer(sheet);
      closer->setInterval(0);
      QObject::connect(closer, &QTimer::timeout, sheet, [sheet, &shown] {
        if (sheet->isVisible()) {
          ++shown;
          sheet->reject();
        }
      });
      closer->start();
      return sheet;
    }));
    QVERIFY(rig.frame->OptionsSheet());
    QCOMPARE(rig.frame->OptionsSheet()->parent(), rig.frame.get());
    rig.frame->MenuAction(kCmdOptions)->trigger();
    // The count is already right when trigger() returns, with no events processed in between, so
    // the sheet was shown and closed inside the command.
    QCOMPARE(shown, 1);
    rig.frame->TrayAction(kCmdOptions)->trigger();
    QCOMPARE(shown, 2);
  }

  void OptionsCommandWithoutSheetDoesNothing() {
    Rig rig;
    QVERIFY(rig.Create());
    QVERIFY(!rig.frame->OptionsSheet());
    // The command still counts as handled when there is nothing to show.
    QVERIFY(rig.frame->SendCommand(kCmdOptions));
  }

  void HelpOpensTheShippedPage() {
    QTemporaryDir dir;
    Rig rig;
    QVERIFY(rig.Create());
    // The folder "help" does not exist yet inside the temporary directory; the frame has to create
    // it and write the page there before opening it.
    rig.frame->SetHelpDirectory(dir.path() + "/help");
    rig.frame->MenuAction(kCmdHelp)->trigger();
    QVERIFY(rig.opened.isLocalFile());
    QFile page(rig.opened.toLocalFile());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    QVERIFY(html.startsWith("<!DOCTYPE html>"));
    QVERIFY(html.contains("Korvane Version 1.20"));
    QCOMPARE(html, HelpPage::Content());
    // The opener reported success, so the built-in window must not appear as well.
    QVERIFY(!rig.frame->HelpWindow());
    // An unwritable place: nothing is opened, and the page shows in the
    // program's own window instead.
    rig.opened = QUrl();
    // An empty directory name serves as the place that cannot be written. The recorded address was
    // cleared just before, so an empty one afterwards proves that the opener was not asked again.
    rig.frame->SetHelpDirectory(QString());
    rig.frame->SendCommand(kCmdHelp);
    QVERIFY(rig.opened.isEmpty());
    QVERIFY(rig.frame->HelpWindow());
    QVERIFY(rig.frame->HelpWindow()->isVisible());
    auto* browser = rig.frame->HelpWindow()->findChild<QTextBrowser*>();
    QVERIFY(browser);
    QVERIFY(browser->toPlainText().contains("Korvane Version 1.20"));
  }

  // No program opens the page (no desktop, no browser): the program's own
  // window shows it, once, however often the command comes.
  void HelpWithoutABrowserShowsItsOwnWindow() {
    QTemporaryDir dir;
    Rig rig;
    QVERIFY(rig.Create());
    int asked = 0;
    rig.frame->SetUrlOpener([&](const QUrl&) {
      ++asked;
      return false;
    });
    rig.frame->SetHelpDirectory(dir.path());
    for (int i = 0; i < 2; ++i) rig.frame->SendCommand(kCmdHelp);
    // The browser is tried again at each command, even after it failed once, while the window is
    // reused: two requests, one text browser.
    QCOMPARE(asked, 2);
    QVERIFY(rig.frame->HelpWindow()->isVisible());
    QCOMPARE(rig.frame->findChildren<QTextBrowser*>().size(), 1);
    QCOMPARE(rig.frame->HelpWindow()->windowTitle(), QString::fromUtf8("Korvane ﾍﾙﾌﾟ"));
  }

  // The paste button and the paste menu item follow the clipboard together.
  void PasteButtonAndMenuItemAgree() {
    Rig rig;
    QVERIFY(rig.Create());
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Text, nothing, text: the commands have to go off and come on again, not merely start out
    // right.
    for (const QString& content : {QStringLiteral("some text"), QString(), QStringLiteral("more")}) {
      if (content.isEmpty()) clipboard->clear();
      else clipboard->setText(content);
      // Lets a clipboard change that is delivered through the event loop reach the frame before
      // the states are read.
      QCoreApplication::processEvents();
      const bool can = rig.frame->View()->canPaste();
      QCOMPARE(can, !content.isEmpty());  // the view takes plain text
      QCOMPARE(rig.frame->MenuAction(kCmdPaste)->isEnabled(), can);
      QCOMPARE(rig.frame->ToolAction(kCmdPaste)->isEnabled(), can);
      // Opening the menu asks again and still agrees with the button.
      rig.frame->UpdatePasteState();
      QCOMPARE(rig.frame->MenuAction(kCmdPaste)->isEnabled(), rig.frame->ToolAction(kCmdPaste)->isEnabled());
    }
  }

  // The tool bar's show/hide item in its context menu reads as the menu does.
  void ToolBarToggleReadsWell() {
    Rig rig;
    QVERIFY(rig.Create());
    QCOMPARE(rig.frame->ToolBar()->windowTitle(), QString::fromUtf8("ﾂｰﾙ ﾊﾞｰ"));
    QCOMPARE(rig.frame->ToolBar()->toggleViewAction()->text(), QString::fromUtf8("ﾂｰﾙ ﾊﾞｰ"));
  }

  void StatusPageOpensTheProxysOwnAddress() {
    Rig rig;
    rig.settings.SetListenPort("8123");
    QVERIFY(rig.Create());
    QCOMPARE(rig.frame->MenuAction(kCmdStatusPage)->statusTip(),
             QString::fromUtf8("プロキシの状況ページをブラウザで開く"));
    rig.frame->MenuAction(kCmdStatusPage)->trigger();
    QCOMPARE(rig.opened, QUrl("http://localhost:8123/"));
  }

  // No browser for the status page: a window shows its address, and its
  // button puts the address on the clipboard.
  void StatusPageWithoutABrowserShowsTheAddress() {
    Rig rig;
    rig.settings.SetListenPort("8124");
    rig.frame->SetUrlOpener([](const QUrl&) { return false; });
    QVERIFY(rig.Create());
    QVERIFY(!rig.frame->StatusAddressWindow());
    rig.frame->MenuAction(kCmdStatusPage)->trigger();
    AddressWindow* window = rig.frame->StatusAddressWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->Address(), QStringLiteral("http://localhost:8124/"));
    QGuiApplication::clipboard()->clear();
    window->CopyButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://localhost:8124/"));
    // Closed and asked again: the same window comes back.
    window->hide();
    rig.frame->MenuAction(kCmdStatusPage)->trigger();
    QCOMPARE(rig.frame->StatusAddressWindow(), window);
    QVERIFY(window->isVisible());
  }

  // The desktop's opener starts but finds no browser (it ends with an
  // error): the status page's address and the help still show, in the
  // program's own windows.
  void OpenerThatFindsNoBrowser() {
    ProxySettings settings;
    settings.SetListenPort("8125");
    FakeService service{settings};
    RecordingMessageSink messages;
    CMainFrame frame(settings, service, messages, std::make_unique<FakeTrayBackend>(true));
    QTemporaryDir helpDir;
    frame.SetHelpDirectory(helpDir.path());
    frame.Browser()->SetProgram(QStringLiteral("false"));
    QVERIFY(frame.Create());
    frame.MenuAction(kCmdStatusPage)->trigger();
    QTRY_VERIFY(frame.StatusAddressWindow() && frame.StatusAddressWindow()->isVisible());
    QCOMPARE(frame.StatusAddressWindow()->Address(), QStringLiteral("http://localhost:8125/"));
    QVERIFY(!frame.HelpWindow());
    frame.MenuAction(kCmdHelp)->trigger();
    QTRY_VERIFY(frame.HelpWindow() && frame.HelpWindow()->isVisible());
  }

  // An opener that works shows no window of the program's own.
  void OpenerThatWorks() {
    ProxySettings settings;
    FakeService service{settings};
    RecordingMessageSink messages;
    CMainFrame frame(settings, service, messages, std::make_unique<FakeTrayBackend>(true));
    frame.Browser()->SetProgram(QStringLiteral("true"));
    QVERIFY(frame.Create());
    QSignalSpy failed(frame.Browser(), &BrowserLauncher::failed);
    frame.MenuAction(kCmdStatusPage)->trigger();
    // The opener's end is waited for, through the event loop.
    auto* process = frame.Browser()->findChild<QProcess*>();
    QVERIFY(process);
    QVERIFY(process->waitForFinished(10000));
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 0);
    QVERIFY(!frame.StatusAddressWindow());
  }

  // The usual keys: Ctrl+Q ends the program, F1 opens the help.
  void QuitAndHelpKeys() {
    Rig rig;
    QVERIFY(rig.Create());
    QCOMPARE(rig.frame->MenuAction(kCmdExit)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(rig.frame->MenuAction(kCmdHelp)->shortcut(), QKeySequence(Qt::Key_F1));
    rig.frame->show();
    rig.frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.frame.get()));
    rig.frame->View()->setFocus();
    QTest::keyClick(rig.frame->View(), Qt::Key_F1);
    QVERIFY(rig.opened.isLocalFile());
    QSignalSpy closed(rig.frame.get(), &CMainFrame::closed);
    QTest::keyClick(rig.frame->View(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(closed.count(), 1);
  }

  // What the cache saved, in the status bar's tip and under the state in the
  // tray tip: the hit ratio, the bytes from the cache today and since start.
  void SavingsInTheTips() {
    Rig rig;
    QVERIFY(rig.Create());
    rig.IntoTray();
    QCOMPARE(rig.frame->statusBar()->toolTip(),
             QString::fromUtf8("キャッシュ命中率 -\nキャッシュから 今日 0 B、起動後 0 B"));
    rig.service.counts = {3, 1, 3 * 1024 * 1024 / 2};
    rig.frame->UpdateSavings();
    const QString lines = QString::fromUtf8("キャッシュ命中率 75%\nキャッシュから 今日 1.5 MB、起動後 1.5 MB");
    QCOMPARE(rig.frame->statusBar()->toolTip(), lines);
    QCOMPARE(rig.tray->tip, QString::fromUtf8("Korvane : キャッシュ有効\n") + lines);
    QCOMPARE(rig.tray->calls, QStringList{QStringLiteral("Modify")});
    // Nothing new: the tray is not touched again.
    rig.frame->UpdateSavings();
    QCOMPARE(rig.tray->calls.size(), 1);
  }

  // Back from the tray the window is as it went in (maximised stays
  // maximised) and the log view shows its newest line.
  void LeavingTheTrayRestoresTheWindow() {
    Rig rig;
    QVERIFY(rig.Create());
    rig.frame->resize(500, 300);
    rig.frame->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(rig.frame.get()));
    rig.frame->MinimizeToTray();
    QVERIFY(!rig.frame->isVisible());
    QStringList lines;
    for (int i = 0; i < 400; ++i) lines << QStringLiteral("-- line %1\r\n").arg(i);
    rig.frame->View()->AppendBatch(lines);
    rig.frame->View()->verticalScrollBar()->setValue(0);
    rig.frame->LeaveTray();
    QVERIFY(rig.frame->isVisible());
    QVERIFY(rig.frame->isMaximized());
    QScrollBar* bar = rig.frame->View()->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 0);

    // A normal window comes back normal.
    rig.frame->showNormal();
    rig.frame->MinimizeToTray();
    rig.frame->LeaveTray();
    QVERIFY(!rig.frame->isMaximized());
  }

  // A theme change redraws the tool pictures in the new colours.
  void ToolPicturesFollowThePalette() {
    Rig rig;
    QVERIFY(rig.Create());
    QPalette dark = rig.frame->palette();
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xec));
    const QImage before = rig.frame->ToolAction(kCmdCut)->icon().pixmap(16).toImage();
    rig.frame->setPalette(dark);
    const QImage after = rig.frame->ToolAction(kCmdCut)->icon().pixmap(16).toImage();
    QVERIFY(after != before);
    QCOMPARE(after, ShellIcons::ToolIcon(kCmdCut, rig.frame->palette()).pixmap(16).toImage());
  }

  void AboutBoxFromBothMenus() {
    for (bool fromTray : {false, true}) {
      Rig rig;
      QVERIFY(rig.Create());
      QString caption, version, purpose;
      bool icon = false;
      // Queued before the trigger, because the about box is modal and the trigger returns only
      // after it has closed. The lambda runs inside the box's event loop, copies what it needs and
      // presses OK; the comparisons use the copies, as the box is gone by then.
      QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        QVERIFY(about);
        caption = about->windowTitle();
        version = about->VersionLabel()->text();
        purpose = about->PurposeLabel()->text();
        icon = !about->IconLabel()->pixmap().isNull();
        QCOMPARE(about->OkButton()->text(), QStringLiteral("OK"));
        about->OkButton()->click();
      });
      (fromTray ? rig.frame->TrayAction(kCmdTrayAbout) : rig.frame->ToolAction(kCmdAbout))->trigger();
      QCOMPARE(caption, QString::fromUtf8("ﾊﾞｰｼﾞｮﾝ情報(Korvane)"));
      QCOMPARE(version, QStringLiteral("Korvane Version 1.20"));
      QCOMPARE(purpose, QStringLiteral("Personal HTTP/1.1 proxy server"));
      QVERIFY(icon);
    }
  }

  void EditCommandsWorkOnTheView() {
    Rig rig;
    QVERIFY(rig.Create());
    CPalisorView* view = rig.frame->View();
    view->AppendOnGuiThread(QStringLiteral("-- hello\n"));
    // Copy and cut depend on a selection, and nothing is selected after the append. They must
    // become usable through selectAll() alone, with no update call in between.
    QVERIFY(!rig.frame->MenuAction(kCmdCopy)->isEnabled());
    view->selectAll();
    QVERIFY(rig.frame->MenuAction(kCmdCopy)->isEnabled());
    QVERIFY(rig.frame->ToolAction(kCmdCut)->isEnabled());
    rig.frame->ToolAction(kCmdCut)->trigger();
    QCOMPARE(view->toPlainText(), QString());
    // One undo has to bring back the whole text that the cut removed.
    rig.frame->MenuAction(kCmdUndo)->trigger();
    QCOMPARE(view->toPlainText(), QStringLiteral("-- hello\n"));
  }

  // Ctrl+S writes the view's text with CR LF line ends, Ctrl+O shows a file,
  // Ctrl+N empties the view; a file that cannot be written is reported.
  void KeyboardFileCommands() {
    QTemporaryDir dir;
    Rig rig;
    QVERIFY(rig.Create());
    QString chosen;
    // Replaces the file dialog. `chosen` is read when a command runs, so changing it redirects the
    // next one, and an empty name stands for a cancelled dialog. The argument is ignored, since
    // open and save use the same name here.
    rig.frame->SetFileChooser([&](bool) { return chosen; });
    CPalisorView* view = rig.frame->View();
    view->AppendOnGuiThread(QStringLiteral("-- one\n-- two\n"));

    chosen = dir.filePath("saved.log");
    rig.frame->KeyAction(kCmdFileSave)->trigger();
    QFile saved(chosen);
    // Opened without the text flag, so that the CR LF pairs are compared as they are on the disk.
    // Opening the same file in the view further down must turn them back into single line feeds.
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("-- one\r\n-- two\r\n"));

    QCOMPARE(rig.frame->KeyAction(kCmdFileNew)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    rig.frame->KeyAction(kCmdFileNew)->trigger();
    QCOMPARE(view->toPlainText(), QString());

    rig.frame->KeyAction(kCmdFileOpen)->trigger();
    QCOMPARE(view->toPlainText(), QStringLiteral("-- one\n-- two\n"));

    // The folder does not exist, so the save fails. One warning is expected, and the text in the
    // view stays, as the last comparison shows.
    chosen = dir.filePath("no/such/folder/x.log");
    rig.frame->KeyAction(kCmdFileSave)->trigger();
    QCOMPARE(rig.messages.messages.size(), size_t(1));
    QCOMPARE(rig.messages.messages[0].second, MessageIcon::kWarning);
    chosen.clear();  // cancelled: nothing happens
    rig.frame->KeyAction(kCmdFileOpen)->trigger();
    QCOMPARE(view->toPlainText(), QStringLiteral("-- one\n-- two\n"));
  }

  // The edit keys reach the view whether it handles them itself (Ctrl+Z) or
  // the window's command does (Alt+Backspace).
  void EditKeys() {
    Rig rig;
    QVERIFY(rig.Create());
    rig.frame->show();
    rig.frame->activateWindow();
    // Shortcuts and typed keys need an active window and the focus in the view; without this wait
    // the keys could go nowhere.
    QVERIFY(QTest::qWaitForWindowActive(rig.frame.get()));
    CPalisorView* view = rig.frame->View();
    view->setFocus();
    QTest::keyClicks(view, QStringLiteral("abc"));
    QCOMPARE(view->toPlainText(), QStringLiteral("abc"));
    // A single undo removes all three letters, because typing without a pause forms one step;
    // Ctrl+Z below does the same with "xyz".
    QTest::keyClick(view, Qt::Key_Backspace, Qt::AltModifier);
    QCOMPARE(view->toPlainText(), QString());
    QTest::keyClicks(view, QStringLiteral("xyz"));
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view->toPlainText(), QString());
  }

  void ViewCommandsHideAndShowBars() {
    Rig rig;
    QVERIFY(rig.Create());
    // isVisible() is false for a child of a hidden window, so without this the bars would count as
    // hidden from the start.
    rig.frame->show();
    QVERIFY(rig.frame->ToolBar()->isVisible());
    rig.frame->MenuAction(kCmdViewToolBar)->trigger();
    QVERIFY(!rig.frame->ToolBar()->isVisible());
    QVERIFY(!rig.frame->MenuAction(kCmdViewToolBar)->isChecked());
    rig.frame->MenuAction(kCmdViewStatusBar)->trigger();
    QVERIFY(!rig.frame->statusBar()->isVisible());
    // The same command brings the bar back, and its mark has to return with it.
    rig.frame->MenuAction(kCmdViewStatusBar)->trigger();
    QVERIFY(rig.frame->statusBar()->isVisible());
    QVERIFY(rig.frame->MenuAction(kCmdViewStatusBar)->isChecked());
  }
};

// Supplies main() with the application object that the widgets need. The class with Q_OBJECT
// stands in a source file, so the generated moc file has to be included after it.
QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
