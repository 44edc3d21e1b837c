#pragma once

#include <functional>
#include <memory>

#include "shell/CMainFrame.h"
#include "shell/TrayBackend.h"

namespace korvane {

class MessageSink;
class ServiceControl;

// The desktop program's start-up and exit around one proxy service:
// InitInstance starts the service before any window exists, then builds the
// main window (which goes into the tray when InTaskTray is on), shows it
// unless it is in the tray, and sets the switch check marks and buttons.
// ExitInstance closes the window (its placement goes into the settings) and
// stops the service, which saves the profile. GUI thread only.
class CPalisorApp {
 public:
  using TrayFactory = std::function<std::unique_ptr<TrayBackend>()>;

  // `makeTray` gives the tray backend; by default the desktop's own tray.
  CPalisorApp(ServiceControl& service, MessageSink& messages, TrayFactory makeTray = {});
  ~CPalisorApp();

  CPalisorApp(const CPalisorApp&) = delete;
  CPalisorApp& operator=(const CPalisorApp&) = delete;

  // The options sheet the frame's command shows; by default the real sheet
  // over the service's settings. Set before InitInstance.
  void SetOptionsFactory(CMainFrame::OptionsFactory factory) { makeOptions_ = std::move(factory); }
  // Called with the frame after it is created and before it is shown (tests
  // redirect the help page here).
  void SetFrameHook(std::function<void(CMainFrame&)> hook) { frameHook_ = std::move(hook); }

  // False when the service did not start or the window could not be built;
  // no window is left then, and the caller still runs ExitInstance.
  bool InitInstance();
  // Destroys the main window, then stops the service. Runs once.
  void ExitInstance();

  CMainFrame* MainFrame() const { return frame_.get(); }

 private:
  ServiceControl& service_;
  MessageSink& messages_;
  TrayFactory makeTray_;
  CMainFrame::OptionsFactory makeOptions_;
  std::function<void(CMainFrame&)> frameHook_;
  std::unique_ptr<CMainFrame> frame_;
  bool exited_ = false;
};

}  // namespace korvane
