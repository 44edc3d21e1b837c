#include "shell/CPalisorApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include "config/ProxySettings.h"

#include "shell/CPalisorView.h"
#include "shell/ServiceControl.h"
#include "shell/SystemTrayBackend.h"
#include "shell/options/CPalisorCtrlSheet.h"

namespace korvane {

CPalisorApp::CPalisorApp(ServiceControl& service, MessageSink& messages, TrayFactory makeTray)
    : service_(service), messages_(messages), makeTray_(std::move(makeTray)) {
  if (!makeTray_) makeTray_ = [] { return std::make_unique<SystemTrayBackend>(); };
  makeOptions_ = [this](CMainFrame* frame) -> QDialog* {
    auto* sheet = new CPalisorCtrlSheet(service_.Settings(), frame);
    QObject::connect(sheet, &CPalisorCtrlSheet::refreshTrayRequested, frame,
                     &CMainFrame::RefreshTrayState);
    return sheet;
  };
}

CPalisorApp::~CPalisorApp() { ExitInstance(); }

bool CPalisorApp::InitInstance() {
  // The socket layer needs no start-up here; the service comes first, so a
  // port that is taken ends the program before any window appears.
  if (!service_.Start()) return false;

  frame_ = std::make_unique<CMainFrame>(service_.Settings(), service_, messages_, makeTray_());
  if (!frame_->Create(makeOptions_)) {
    frame_.reset();
    return false;
  }
  if (frameHook_) frameHook_(*frame_);
  // Closing the window ends the program: every event loop returns and the
  // exit path runs.
  QObject::connect(
      frame_.get(), &CMainFrame::closed, QCoreApplication::instance(),
      [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  frame_->View()->AttachToLog();
  // A desktop logout may end the program without a close: the session
  // manager's request to commit data saves the profile with the placement.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QObject::connect(gui, &QGuiApplication::commitDataRequest, frame_.get(),
                     [this](QSessionManager&) {
                       frame_->StorePlacement();
                       service_.Settings().Save();
                     });

  if (!frame_->IsInTray()) {
    frame_->show();
    frame_->repaint();
  }
  frame_->SyncMenuChecks();
  frame_->SyncToolBar();
  return true;
}

void CPalisorApp::ExitInstance() {
  if (exited_) return;
  exited_ = true;
  frame_.reset();
  service_.Stop();
}

}  // namespace korvane
