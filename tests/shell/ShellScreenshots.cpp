// Writes pictures of the desktop program for a person to look at: the main
// window with some log lines, the open tray menu and the about box. Run under
// a display with a tray host (make screenshot starts both); without a tray the
// tray pictures are left out.
//
// Usage: korvane-shell-screenshots <output folder> [ja|en]
// With "en" the English translation is used and every file name ends in "-en".

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "log/LogView.h"
#include "shell/ApplicationSetup.h"
#include "shell/CAboutDlg.h"
#include "shell/CMainFrame.h"
#include "shell/CPalisorView.h"
#include "shell/MessageBoxSink.h"
#include "shell/ServiceControl.h"
#include "shell/ShellIcons.h"
#include "shell/SystemTrayBackend.h"
#include "shell/TrayIcon.h"

using namespace korvane;

namespace {

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(const QPixmap& pixmap, const QString& path) {
  if (pixmap.isNull() || !pixmap.save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
  }
  std::printf("wrote %s\n", qPrintable(path));
  return true;
}

QPixmap Desktop() { return QGuiApplication::primaryScreen()->grabWindow(0); }

// The share of the pixels inside `area` of the desktop that differ from the
// root window's colour (taken at the bottom left corner, which no window
// covers). A window, or a dead frame a window manager left behind, shows up
// as a large share; an empty desktop as almost none.
double CoveredShare(const QImage& desktop, const QRect& area) {
  const QRect inside = area.intersected(desktop.rect());
  if (inside.isEmpty()) return 0;
  const QRgb root = desktop.pixel(2, desktop.height() - 3);
  long differ = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (desktop.pixel(x, y) != root) ++differ;
  return double(differ) / (double(inside.width()) * inside.height());
}

// Minimises the window as the title bar's button does (the window manager
// iconifies it), and checks that it went into the tray with nothing left on
// the screen, then brings it back from the tray. Three rounds; the pictures
// of the first are kept.
bool MinimiseToTrayRounds(CMainFrame& frame, const QDir& out, const QString& suffix) {
  bool ok = true;
  auto picture = [&](const char* base) { return out.filePath(QString::fromLatin1(base) + suffix + ".png"); };
  for (int round = 1; round <= 3; ++round) {
    Settle(500);
    // Right after an entry left it, the tray can be briefly unavailable on a
    // busy machine; the round waits (bounded) until it takes entries again.
    for (int i = 0; i < 50 && !QSystemTrayIcon::isSystemTrayAvailable(); ++i) Settle(100);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
      std::printf("round %d: the tray is not available\n", round);
    const QRect outline = frame.frameGeometry();
    if (round == 1) ok = Save(Desktop(), picture("tray-1-window")) && ok;
    frame.showMinimized();
    Settle(1200);
    const QImage after = Desktop().toImage();
    if (round == 1) ok = Save(QPixmap::fromImage(after), picture("tray-2-minimised")) && ok;
    const double covered = CoveredShare(after, outline);
    const bool gone = !frame.isVisible() && frame.IsInTray() && covered < 0.02;
    std::printf("minimise to tray, round %d: %s (%.1f%% of the window's place covered; "
                "visible %d, minimised %d, in the tray %d)\n",
                round, gone ? "window gone, icon in the tray" : "FAILED", covered * 100,
                frame.isVisible(), frame.isMinimized(), frame.IsInTray());
    ok = gone && ok;
    frame.SendCommand(32791);  // back from the tray
    Settle(1000);
    if (!frame.isVisible()) {
      std::printf("leave tray, round %d: FAILED, no window (minimised %d, in the tray %d)\n", round,
                  frame.isMinimized(), frame.IsInTray());
      ok = false;
    }
    if (round == 1) ok = Save(Desktop(), picture("tray-3-restored")) && ok;
  }
  return ok;
}

void ShowSomeTraffic() {
  const char request[] =
      "GET http://127.0.0.1:8000/index.html HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: text/html\r\n"
      "Proxy-Connection: keep-alive\r\n\r\n";
  DumpHeader("-- Request header from 127.0.0.1 (%ld bytes)\r\n", request, sizeof request - 1);
  ShowLine("-- Cache file not found: /home/user/cache/127.0.0.1/index.html\r\n");
  ShowLine("-- Connect to server 127.0.0.1:8000\r\n");
  const char response[] =
      "HTTP/1.0 200 OK\r\nServer: test\r\nDate: Sun, 20 Dec 2026 06:30:00 GMT\r\n"
      "Content-type: text/html\r\nContent-Length: 1043\r\n"
      "Last-Modified: Sun, 20 Dec 2026 06:00:00 GMT\r\nConnection: close\r\n\r\n";
  DumpHeader("-- Response header from server (%ld bytes)\r\n", response, sizeof response - 1);
  ShowLine("-- Transfer complete: 1043 bytes, stored in the cache\r\n");
  ShowLine("-- A very long line wraps at the window's width instead of scrolling sideways: "
           "http://127.0.0.1:8000/some/rather/deep/path/with/many/segments/and?query=string&"
           "more=parameters&even=more\r\n");
}

// A refused tray entry is reported and the pictures go on: a modal box
// would wait for a click nobody gives.
class PrintedMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text, MessageIcon) override {
    std::printf("message: %s\n", MessageBoxSink::ShownText(text).toUtf8().constData());
    ++count;
  }
  int count = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> [ja|en]\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const bool english = argc == 3 && QByteArray(argv[2]) == "en";
  ApplicationSetup setup(english);
  const QString suffix = english ? QStringLiteral("-en") : QString();
  auto name = [&](const char* base) { return QString::fromLatin1(base) + suffix + QStringLiteral(".png"); };
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(out.path());

  ProxySettings settings;
  settings.SetLeft(40);
  settings.SetTop(60);
  settings.SetWidth(820);
  settings.SetHeight(520);
  ProxyService service(settings);
  ServiceControl control(service);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  PrintedMessages messages;
  auto backend = std::make_unique<SystemTrayBackend>();
  SystemTrayBackend* tray = backend.get();
  CMainFrame frame(settings, control, messages, std::move(backend));
  if (!frame.Create()) return 1;
  frame.View()->AttachToLog();
  frame.show();
  frame.SyncMenuChecks();
  frame.SyncToolBar();
  ShowSomeTraffic();
  Settle(300);

  bool ok = Save(frame.grab(), out.filePath(name("main-window")));
  ok = Save(Desktop(), out.filePath(name("desktop"))) && ok;

  const bool haveTray = QSystemTrayIcon::isSystemTrayAvailable() &&
                        frame.Tray().ShowInTray(ShellIcons::StateIcon(frame.StateIconId()), frame.StateTip());
  if (haveTray) {
    Settle(800);
    QRect at = tray->Geometry();
    QPoint click = at.isValid() ? at.center() : QPoint(QGuiApplication::primaryScreen()->geometry().right() - 10, 10);
    frame.OnTrayEvent(TrayBackend::Mouse::RightDown, click);
    Settle(400);
    ok = Save(Desktop(), out.filePath(name("tray-menu"))) && ok;
    frame.TrayMenu()->hide();
  } else {
    std::fprintf(stderr, "no tray on this display: tray-menu.png left out\n");
  }

  if (haveTray) {
    frame.Tray().RemoveFromTray();
    ok = MinimiseToTrayRounds(frame, out, suffix) && ok;
  }

  // Offline mode: the tray picture, the buttons and the panes change.
  frame.SendCommand(32776);
  Settle(300);
  ok = Save(frame.grab(), out.filePath(name("main-window-offline"))) && ok;
  if (haveTray) ok = Save(Desktop(), out.filePath(name("desktop-offline"))) && ok;

  QTimer::singleShot(300, [&] {
    if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
      ok = Save(about->grab(), out.filePath(name("about"))) && ok;
      about->accept();
    } else {
      std::fprintf(stderr, "the about box did not open\n");
      ok = false;
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    }
  });
  frame.SendCommand(57664);
  return ok ? 0 : 1;
}
