// The desktop program: the proxy service with its main window, log view and
// tray entry.

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "base/Version.h"
#include "cache/CacheCare.h"
#include "config/ProfileLocation.h"
#include "config/ProxySettings.h"
#include "config/StarterProfile.h"
#include "core/ProxyService.h"
#include "proxy/QueueFetcher.h"
#include "proxy/RequestProcessor.h"
#include "shell/ApplicationSetup.h"
#include "shell/CPalisorApp.h"
#include "shell/MessageBoxSink.h"
#include "shell/ServiceControl.h"
#include "shell/SignalQuitter.h"

using namespace korvane;

namespace {

void PrintUsage() {
  std::printf(
      "Usage: korvane [Qt options]\n"
      "       korvane --version | --help\n"
      "\n"
      "The Korvane caching proxy with its desktop window and tray icon.\n"
      "  --version   the version, then exit\n"
      "  --help      this text, then exit\n"
      "Qt's own options (-platform NAME, -display DISPLAY, ...) are accepted too.\n"
      "\n"
      "Files:\n"
      "  profile   korvane.ini beside the executable when it exists; else\n"
      "            $XDG_CONFIG_HOME/korvane/korvane.ini (~/.config/...), written at\n"
      "            the first start with CacheDir=$XDG_CACHE_HOME/korvane\n"
      "            (~/.cache/korvane)\n"
      "  log file  LogfileName in [Logfile]; a relative name is taken in the\n"
      "            profile's folder\n"
      "\n"
      "SIGINT, SIGTERM or SIGHUP (the terminal closed; unless started with nohup)\n"
      "ends the program as its 終了 command does.\n"
      "Status page: http://localhost:PORT/ (PORT is ListenPort).\n");
}

// --version and --help answer before any window system is needed.
bool AnswersAtOnce(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("korvane %s\n", kKorvaneVersion);
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return true;
    }
  }
  return false;
}

// The profile is found as korvane-server finds it; the first start writes a
// starter profile in the user's folder.
void ChooseProfile(ProxySettings& settings) {
  const ProfileLocation::Choice choice = ProfileLocation::ChooseForThisProcess();
  if (choice.profile.empty()) return;  // no home: the profile beside the executable
  settings.SetProfilePath(choice.profile);
  if (!choice.mustCreate || choice.cacheDir.empty()) return;
  if (StarterProfile::Write(choice.profile, choice.cacheDir) != StarterProfile::Result::kWritten) {
    std::fprintf(stderr, "korvane: cannot write the starter profile %s\n",
                 choice.profile.string().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersAtOnce(argc, argv)) return 0;
  QApplication app(argc, argv);
  ApplicationSetup setup;
  ChooseProfile(GetProxySettings());

  SignalQuitter quitter;
  quitter.Install();

  MessageBoxSink messages;
  ProxyService& service = GetProxyService();
  service.SetMessageSink(&messages);
  service.SetRequestHandler(RequestProcessor::HandlerFor(service));
  service.SetBackgroundJob(&GetCacheCare());
  // Lives as long as the service (never destroyed, like it).
  static QueueFetcher* const fetcher = new QueueFetcher(service, GetCacheCare());
  service.AddBackgroundJob(fetcher);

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
