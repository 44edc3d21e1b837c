// The desktop program: the proxy service with its main window, log view and
// tray entry.

#include <QApplication>

#include "cache/CacheCare.h"
#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "proxy/RequestProcessor.h"
#include "shell/ApplicationSetup.h"
#include "shell/CPalisorApp.h"
#include "shell/MessageBoxSink.h"
#include "shell/ServiceControl.h"
#include "shell/SignalQuitter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ApplicationSetup setup;

  SignalQuitter quitter;
  quitter.Install();

  MessageBoxSink messages;
  ProxyService& service = GetProxyService();
  service.SetMessageSink(&messages);
  service.SetRequestHandler(RequestProcessor::HandlerFor(service));
  service.SetBackgroundJob(&GetCacheCare());

  ServiceControl control(service);
  CPalisorApp shell(control, messages);
  int result = 1;
  // A signal that arrived during start-up (while a message box was open, say)
  // has ended that box's loop already; the program then ends at once.
  if (shell.InitInstance() && quitter.LastSignal() == 0) result = QApplication::exec();
  // The window goes first (its placement into the settings), then the service
  // stops and saves the profile.
  shell.ExitInstance();
  return result;
}
