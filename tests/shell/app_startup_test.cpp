// The program's start-up and exit: the service before any window, the tray
// decision, the marks and buttons, the failed start that leaves no window,
// the placement stored before the profile is saved, and the ways out
// (closing the window, SIGTERM, SIGINT).

#include <signal.h>

#include <memory>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "FakeTrayBackend.h"
#include "RecordingMessageSink.h"
#include "ShellTestKit.h"
#include "shell/CMainFrame.h"
#include "shell/CPalisorApp.h"
#include "shell/CommandId.h"
#include "shell/SignalQuitter.h"
#include "shell/options/CPalisorCtrlSheet.h"

using namespace korvane;

namespace {

// Records every time a main window is shown.
class ShowWatcher : public QObject {
 public:
  ShowWatcher() { qApp->installEventFilter(this); }
  ~ShowWatcher() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<CMainFrame*>(watched)) ++shows;
    return false;
  }
  int shows = 0;
};

bool AnyMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<CMainFrame*>(w)) return true;
  return false;
}

struct AppRig {
  explicit AppRig(bool trayAccepts = true) {
    app = std::make_unique<CPalisorApp>(service, messages, [this, trayAccepts] {
      auto backend = std::make_unique<FakeTrayBackend>(trayAccepts);
      tray = backend.get();
      return backend;
    });
  }
  ProxySettings settings;
  FakeService service{settings};
  RecordingMessageSink messages;
  FakeTrayBackend* tray = nullptr;
  std::unique_ptr<CPalisorApp> app;
};

// Runs the application's event loop, as main does, until something ends it;
// false when it had to be ended by the safety timer instead.
bool RunUntilQuit() {
  bool timedOut = false;
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  safety.start(10000);
  QApplication::exec();
  return !timedOut;
}

}  // namespace

class AppStartupTest : public QObject {
  Q_OBJECT

 private slots:
  void StartUp_data() {
    QTest::addColumn<int>("inTaskTray");
    QTest::addColumn<bool>("trayAccepts");
    QTest::addColumn<bool>("wantInTray");
    QTest::addColumn<int>("wantShows");
    QTest::addColumn<int>("wantMessages");

    QTest::newRow("window, tray available") << 0 << true << false << 1 << 0;
    QTest::newRow("window, no tray") << 0 << false << false << 1 << 0;
    QTest::newRow("tray only: the window never appears") << 1 << true << true << 0 << 0;
    QTest::newRow("tray refused: message, then the window") << 1 << false << false << 1 << 1;
  }
  void StartUp() {
    QFETCH(int, inTaskTray);
    QFETCH(bool, trayAccepts);
    QFETCH(bool, wantInTray);
    QFETCH(int, wantShows);
    QFETCH(int, wantMessages);

    AppRig rig(trayAccepts);
    rig.settings.SetInTaskTray(inTaskTray);
    // Switches away from the defaults, so that the marks show they were read.
    rig.settings.SetCacheActive(0);
    rig.settings.SetUseProxy(1);
    bool windowAtStart = true;
    rig.service.onStart = [&] { windowAtStart = AnyMainWindow() || rig.app->MainFrame(); };

    ShowWatcher watcher;
    QVERIFY(rig.app->InitInstance());
    QCoreApplication::processEvents();
    QCOMPARE(rig.service.starts, 1);
    QVERIFY2(!windowAtStart, "the service starts before any window exists");

    CMainFrame* frame = rig.app->MainFrame();
    QVERIFY(frame);
    QCOMPARE(frame->IsInTray(), wantInTray);
    QCOMPARE(frame->isVisible(), !wantInTray);
    QCOMPARE(watcher.shows, wantShows);
    QCOMPARE(int(rig.messages.messages.size()), wantMessages);
    if (wantMessages)
      QCOMPARE(QString::fromStdString(rig.messages.messages[0].first),
               QString::fromUtf8("タスクトレイに格納できません"));
    if (wantInTray) QCOMPARE(rig.tray->StateLine(), QString::fromUtf8("Korvane : キャッシュ無効"));

    const struct {
      int id;
      bool on;
    } kWant[] = {{kCmdCache, false}, {kCmdOffline, false}, {kCmdProxy, true}, {kCmdUpstream, true}};
    for (const auto& w : kWant) {
      QCOMPARE(frame->MenuAction(w.id)->isChecked(), w.on);
      QCOMPARE(frame->TrayAction(w.id)->isChecked(), w.on);
      QCOMPARE(frame->ToolAction(w.id)->isChecked(), w.on);
    }
    QCOMPARE(inTaskTray, rig.settings.GetInTaskTray());

    rig.app->ExitInstance();
    QCOMPARE(rig.service.stops, 1);
    QVERIFY(!AnyMainWindow());
  }

  // The desktop's own tray, where there is none (no display here): the
  // refusal path, and the window stays.
  void RealTrayWithoutATrayHost() {
    ProxySettings settings;
    settings.SetInTaskTray(1);
    FakeService service(settings);
    RecordingMessageSink messages;
    CPalisorApp app(service, messages);
    QVERIFY(app.InitInstance());
    QVERIFY(!app.MainFrame()->IsInTray());
    QVERIFY(app.MainFrame()->isVisible());
    QCOMPARE(messages.messages.size(), size_t(1));
    QCOMPARE(messages.messages[0].second, MessageIcon::kError);
    app.MainFrame()->MinimizeToTray();
    QCOMPARE(messages.messages.size(), size_t(2));
    QVERIFY(app.MainFrame()->isVisible());
  }

  void FailedStartLeavesNoWindow() {
    AppRig rig;
    rig.service.startResult = false;
    ShowWatcher watcher;
    QVERIFY(!rig.app->InitInstance());
    QVERIFY(!rig.app->MainFrame());
    QVERIFY(!AnyMainWindow());
    QCOMPARE(watcher.shows, 0);
    QVERIFY(rig.messages.messages.empty());  // the service has shown its own
    rig.app->ExitInstance();
    rig.app->ExitInstance();
    QCOMPARE(rig.service.stops, 1);  // the exit path still stops the service, once
  }

  // The window's placement is in the settings by the time Stop saves them.
  void PlacementReachesTheSettingsBeforeStop() {
    AppRig rig;
    QVERIFY(rig.app->InitInstance());
    rig.app->MainFrame()->move(210, 140);
    rig.app->MainFrame()->resize(700, 450);
    QRect atStop;
    bool windowAtStop = true;
    rig.service.onStop = [&] {
      atStop = QRect(rig.settings.GetLeft(), rig.settings.GetTop(), rig.settings.GetWidth(),
                     rig.settings.GetHeight());
      windowAtStop = AnyMainWindow();
    };
    rig.app->ExitInstance();
    QCOMPARE(atStop, QRect(210, 140, 700, 450));
    QVERIFY(!windowAtStop);
  }

  // The options sheet is the real one, and its refresh reaches the tray.
  void OptionsSheetRefreshesTheTray() {
    AppRig rig;
    rig.settings.SetInTaskTray(1);
    QVERIFY(rig.app->InitInstance());
    auto* sheet = qobject_cast<CPalisorCtrlSheet*>(rig.app->MainFrame()->OptionsSheet());
    QVERIFY(sheet);
    rig.settings.SetCacheActive(0);
    rig.settings.SetOfflineMode(1);
    emit sheet->refreshTrayRequested();
    QCOMPARE(rig.tray->StateLine(), QString::fromUtf8("Korvane : 無効"));
    QCOMPARE(rig.app->MainFrame()->StateIconId(), int(kIconOfflineNoCache));
    QVERIFY(rig.app->MainFrame()->Pane(3)->isEnabled());
    QVERIFY(!rig.app->MainFrame()->Pane(2)->isEnabled());
    QVERIFY(rig.app->MainFrame()->MenuAction(kCmdOffline)->isChecked());
  }

  void ClosingTheWindowEndsTheProgram() {
    AppRig rig;
    QVERIFY(rig.app->InitInstance());
    QTimer::singleShot(0, rig.app->MainFrame(), [&] {
      rig.app->MainFrame()->MenuAction(kCmdExit)->trigger();
    });
    QVERIFY(RunUntilQuit());
    rig.app->ExitInstance();
    QCOMPARE(rig.service.stops, 1);
  }

  // A signal ends every event loop, a modal dialog's too, so the exit path
  // runs as after closing the window.
  void SignalsEndTheProgram_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("inDialog");
    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGINT") << SIGINT << false;
    QTest::newRow("SIGHUP") << SIGHUP << false;
    QTest::newRow("SIGTERM during a modal dialog") << SIGTERM << true;
  }
  void SignalsEndTheProgram() {
    QFETCH(int, signalNumber);
    QFETCH(bool, inDialog);
    // A test run started under nohup must not leave SIGHUP ignored here.
    if (signalNumber == SIGHUP) ::signal(SIGHUP, SIG_DFL);
    SignalQuitter quitter;
    QVERIFY(quitter.Install());
    SignalQuitter second;
    QVERIFY(!second.Install());  // one per process

    bool dialogEnded = !inDialog;
    QTimer::singleShot(0, [&] {
      if (inDialog) {
        QDialog dialog;
        QTimer::singleShot(0, [signalNumber] { ::raise(signalNumber); });
        dialog.exec();
        dialogEnded = true;
      } else {
        ::raise(signalNumber);
      }
    });
    QVERIFY(RunUntilQuit());
    QCOMPARE(quitter.LastSignal(), signalNumber);
    QTRY_VERIFY(dialogEnded);
  }

  // After the quitter is gone the previous handling is back.
  void QuitterRestoresTheOldHandlers() {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
      SignalQuitter quitter;
      QVERIFY(quitter.Install());
      struct sigaction during {};
      ::sigaction(SIGTERM, nullptr, &during);
      QVERIFY(during.sa_handler != before.sa_handler);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    QCOMPARE(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before.sa_handler));
    SignalQuitter again;
    QVERIFY(again.Install());
  }

  // Started under nohup, SIGHUP is ignored and stays ignored: the program
  // outlives the terminal that started it.
  void AnIgnoredHangupStaysIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ::sigaction(SIGHUP, &ignore, &before);
    {
      SignalQuitter quitter;
      QVERIFY(quitter.Install());
      struct sigaction during {};
      ::sigaction(SIGHUP, nullptr, &during);
      QVERIFY(during.sa_handler == SIG_IGN);
      ::raise(SIGHUP);
      QCoreApplication::processEvents();
      QCOMPARE(quitter.LastSignal(), 0);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    QVERIFY(after.sa_handler == SIG_IGN);
    ::sigaction(SIGHUP, &before, nullptr);
  }
};

QTEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"
