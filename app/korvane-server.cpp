// korvane-server: the proxy without a desktop. It runs the same service as
// the desktop program, writes what the log view would show to standard output
// and message texts to standard error, and stops cleanly on SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "config/ProxySettings.h"
#include "core/MessageSink.h"
#include "core/NetSocket.h"
#include "core/ProxyService.h"
#include "log/LogView.h"
#include "proxy/RequestProcessor.h"

namespace {

// Message-box texts go to standard error, one block per message.
class StderrMessageSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    std::fprintf(stderr, "korvane-server: %s: %s\n",
                 icon == MessageIcon::kError ? "error" : "warning", text.c_str());
    std::fflush(stderr);
  }
};

// The log view's texts, exactly as appended, to standard output. Called with
// the view lock held, so texts never mix.
class StdoutLogView : public LogView {
 public:
  void AppendText(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: korvane-server [--profile FILE] [--bind ADDRESS] [--quiet]\n"
               "       korvane-server --profile FILE --init-profile CACHEDIR\n"
               "\n"
               "Runs the Korvane caching proxy without a desktop.\n"
               "  --profile FILE   the INI profile to load at start and save at stop\n"
               "                   (default: korvane.ini beside the executable)\n"
               "  --bind ADDRESS   listen on this IPv4 address only (default: every local\n"
               "                   address)\n"
               "  --quiet          do not copy the log view to standard output\n"
               "  --init-profile CACHEDIR\n"
               "                   when FILE does not exist, write it with every default\n"
               "                   and CacheDir=CACHEDIR (created), then exit\n"
               "  --help           this text\n"
               "\n"
               "SIGINT or SIGTERM stops the proxy and saves the profile.\n");
}

// Writes a starter profile: every key at its default, in the profile's own
// order, with CacheDir set so that caching works from the first run.
int InitProfile(const std::filesystem::path& profile, const std::string& cacheDir) {
  std::error_code error;
  if (std::filesystem::exists(profile, error)) return 0;  // never overwrite
  std::filesystem::path cache = std::filesystem::absolute(cacheDir, error).lexically_normal();
  if (!error) std::filesystem::create_directories(cache, error);
  if (error) {
    std::fprintf(stderr, "korvane-server: cannot create %s\n", cacheDir.c_str());
    return 1;
  }
  ProxySettings& settings = GetProxySettings();
  settings.SetLocalAddressSource([] { return std::string(); });
  settings.Load(profile);  // no file: the defaults
  settings.SetCacheDir(cache.string());
  if (!settings.Save(profile)) {
    std::fprintf(stderr, "korvane-server: cannot write %s\n", profile.string().c_str());
    return 1;
  }
  std::fprintf(stderr, "korvane-server: wrote starter profile %s (CacheDir=%s)\n",
               profile.string().c_str(), cache.string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path profile;
  std::string initCacheDir;
  bool initProfile = false;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (arg == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (arg == "--init-profile" && i + 1 < argc) {
      initProfile = true;
      initCacheDir = argv[++i];
    } else if (arg == "--bind" && i + 1 < argc) {
      in_addr address{};
      if (::inet_pton(AF_INET, argv[++i], &address) != 1) {
        std::fprintf(stderr, "korvane-server: '%s' is not an IPv4 address\n", argv[i]);
        return 2;
      }
      NetSocket::SetListenAddress(address.s_addr);
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "korvane-server: unknown argument '%s'\n\n", argv[i]);
      PrintUsage(stderr);
      return 2;
    }
  }
  if (profile.empty()) profile = ProxySettings::DefaultProfilePath();
  if (profile.empty()) {
    std::fprintf(stderr, "korvane-server: cannot find the executable's directory; use --profile\n");
    return 1;
  }
  if (initProfile) return InitProfile(profile, initCacheDir);

  // Block the stop signals before any thread exists: every thread inherits
  // the mask and only the main thread takes them, with sigwait. A shell
  // starts background jobs with SIGINT ignored; an ignored signal would never
  // reach sigwait, so both get their default disposition back first.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A browser or a reader of standard output that goes away must not end
  // the process.
  signal(SIGPIPE, SIG_IGN);

  GetProxySettings().SetProfilePath(profile);
  StderrMessageSink messages;
  StdoutLogView view;
  ProxyService& service = GetProxyService();
  service.SetMessageSink(&messages);
  service.SetRequestHandler(RequestProcessor::HandlerFor(service));
  if (!quiet) AttachLogView(&view);

  if (!service.Start()) {
    service.Stop();
    DetachLogView(&view);
    service.SetMessageSink(nullptr);  // the sink lives on this stack
    return 1;
  }
  std::fprintf(stderr, "korvane-server: listening on port %u (profile %s)\n",
               static_cast<unsigned>(service.pool().ListeningPort()), profile.string().c_str());

  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  std::fprintf(stderr, "korvane-server: stopping\n");
  service.Stop();
  DetachLogView(&view);
  service.SetMessageSink(nullptr);
  return 0;
}
