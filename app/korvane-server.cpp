// korvane-server: the proxy without a desktop. It runs the same service as
// the desktop program, writes what the log view would show to standard output
// and message texts to standard error, stops cleanly on SIGINT or SIGTERM and
// reloads its profile on SIGHUP.

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/Version.h"
#include "cache/CacheCare.h"
#include "config/ProfileLocation.h"
#include "config/ProxySettings.h"
#include "config/StarterProfile.h"
#include "core/MessageLanguage.h"
#include "core/MessageSink.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "log/LogView.h"
#include "proxy/QueueFetcher.h"
#include "proxy/RequestProcessor.h"

using namespace korvane;

namespace {

// Message-box texts go to standard error, one block per message, in English
// when the locale asks for it.
class StderrMessageSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    const std::string shown = english_ ? MessageLanguage::English(text) : text;
    std::fprintf(stderr, "korvane-server: %s: %s\n",
                 icon == MessageIcon::kError ? "error" : "warning", shown.c_str());
    std::fflush(stderr);
  }

 private:
  const bool english_ = MessageLanguage::WantsEnglish();
};

// The log view's texts, exactly as appended, to standard output. AppendText
// runs with the view lock held, so it only queues the text (in order) for a
// writer thread and never waits for the reader: a reader that falls behind or
// stops (a paused pager, a full pipe) must not hold up the workers or the
// stop. While more than kBacklogLimit bytes wait, further texts are dropped,
// as the view drops a text it cannot take in time.
class StdoutLogView : public LogView {
 public:
  static constexpr std::size_t kBacklogLimit = 4u << 20;
  static constexpr std::chrono::milliseconds kGatherTime{2};

  StdoutLogView() : state_(std::make_shared<State>()) {}
  ~StdoutLogView() override { Finish(std::chrono::milliseconds(0)); }

  // Starts the writer; call with the stop signals already blocked.
  void Start() {
    std::shared_ptr<State> state = state_;
    std::thread([state] { state->Run(); }).detach();
    started_ = true;
  }

  void AppendText(std::string_view text) override {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      if (state_->queued.size() + text.size() > kBacklogLimit) return;
      state_->queued.append(text);
      // Only a writer asleep on an empty queue needs waking; a busy one takes
      // this text with its next batch.
      wake = state_->writerWaiting;
      state_->writerWaiting = false;
    }
    if (wake) state_->changed.notify_all();
  }

  // After DetachLogView: lets the writer put out what is queued, waiting at
  // most `limit` for a reader that is behind; a writer still blocked then is
  // left to the process exit.
  void Finish(std::chrono::milliseconds limit) {
    if (!started_) return;
    started_ = false;
    std::unique_lock<std::mutex> hold(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    state_->changed.wait_for(hold, limit, [this] { return state_->ended; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string queued;  // guarded by mutex
    bool writerWaiting = false;  // guarded by mutex: asleep until a text comes
    bool stopping = false;
    bool ended = false;

    void Run() {
      std::unique_lock<std::mutex> hold(mutex);
      for (;;) {
        writerWaiting = true;
        changed.wait(hold, [this] { return !queued.empty() || stopping; });
        writerWaiting = false;
        if (queued.empty()) break;
        std::string batch;
        batch.swap(queued);
        hold.unlock();
        WriteAll(batch);
        hold.lock();
        // Texts come in bursts, several per request: gathering them for a
        // moment makes one write and one wake-up of them, not one each.
        changed.wait_for(hold, kGatherTime, [this] { return stopping; });
      }
      ended = true;
      changed.notify_all();
    }
    static void WriteAll(const std::string& text) {
      const char* p = text.data();
      std::size_t left = text.size();
      while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // reader gone: the text is lost, the proxy goes on
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
  };

  std::shared_ptr<State> state_;  // shared with the writer, which may outlive main
  bool started_ = false;
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: korvane-server [--profile FILE] [--bind ADDRESS] [--quiet]\n"
               "       korvane-server [--profile FILE] --init-profile CACHEDIR\n"
               "       korvane-server --version | --help\n"
               "\n"
               "Runs the Korvane caching proxy without a desktop.\n"
               "  --profile FILE   the INI profile to load at start and save at stop\n"
               "  --bind ADDRESS   listen on this IPv4 or IPv6 address only (default: every\n"
               "                   local IPv4 and IPv6 address)\n"
               "  --quiet          do not copy the log view to standard output\n"
               "  --init-profile CACHEDIR\n"
               "                   when the profile does not exist, write it with the starter\n"
               "                   values and CacheDir=CACHEDIR (created), then exit\n"
               "  --version        the version, then exit\n"
               "  --help           this text, then exit\n"
               "\n"
               "Files:\n"
               "  profile   FILE; else korvane.ini beside the executable when it exists;\n"
               "            else $XDG_CONFIG_HOME/korvane/korvane.ini (~/.config/...),\n"
               "            written at the first start with\n"
               "            CacheDir=$XDG_CACHE_HOME/korvane (~/.cache/korvane)\n"
               "  log file  LogfileName in [Logfile]; a relative name is taken in the\n"
               "            profile's folder\n"
               "\n"
               "Signals: SIGINT or SIGTERM stops the proxy and saves the profile; SIGHUP\n"
               "reopens the log file and loads the profile again (a new ListenPort or\n"
               "ParallelProcess waits for the next start).\n"
               "Status page: http://localhost:PORT/ (PORT is ListenPort), or http://korvane/\n"
               "in a browser that uses the proxy; /cache lists the stored copies and\n"
               "/metrics gives the counters in the Prometheus text format.\n");
}

// Writes a starter profile (StarterProfile) at `profile`; says what happened
// on standard error. Returns the exit status for --init-profile.
int InitProfile(const std::filesystem::path& profile, const std::filesystem::path& cacheDir) {
  const std::string cache = StarterProfile::CacheDirValue(cacheDir).string();
  switch (StarterProfile::Write(profile, cacheDir)) {
    case StarterProfile::Result::kWritten:
      std::fprintf(stderr, "korvane-server: wrote starter profile %s (CacheDir=%s)\n",
                   profile.string().c_str(), cache.c_str());
      return 0;
    case StarterProfile::Result::kExists:
      std::fprintf(stderr, "korvane-server: %s exists; left unchanged\n", profile.string().c_str());
      return 0;
    case StarterProfile::Result::kCacheDirFailed:
      std::fprintf(stderr, "korvane-server: cannot create %s\n", cache.c_str());
      return 1;
    case StarterProfile::Result::kProfileWriteFailed:
      break;
  }
  std::fprintf(stderr, "korvane-server: cannot write %s\n", profile.string().c_str());
  return 1;
}

// Reloads on SIGHUP and says on standard error what took effect.
void ReloadAndReport(ProxyService& service, const std::filesystem::path& profile) {
  const ProxyService::ReloadOutcome outcome = service.Reload();
  if (!outcome.running) return;
  if (outcome.profileRead) {
    std::fprintf(stderr, "korvane-server: reloaded profile %s\n", profile.string().c_str());
  } else if (!outcome.missingSection.empty()) {
    std::fprintf(stderr,
                 "korvane-server: profile %s has no [%s] section; the running settings are "
                 "kept and the file is not overwritten at exit\n",
                 profile.string().c_str(), outcome.missingSection.c_str());
  } else {
    std::fprintf(stderr, "korvane-server: cannot read profile %s; the running settings are kept\n",
                 profile.string().c_str());
  }
  if (outcome.nextPort != outcome.runningPort) {
    std::fprintf(stderr,
                 "korvane-server: ListenPort changed to %s; still listening on %s until the "
                 "next start\n",
                 outcome.nextPort.c_str(), outcome.runningPort.c_str());
  }
  if (outcome.nextWorkers != outcome.runningWorkers) {
    std::fprintf(stderr,
                 "korvane-server: ParallelProcess changed to %d; %d workers run until the next "
                 "start\n",
                 outcome.nextWorkers, outcome.runningWorkers);
  }
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path profile;
  std::filesystem::path initCacheDir;
  bool initProfile = false;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korvane-server %s\n", kKorvaneVersion);
      return 0;
    } else if (arg == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (arg == "--init-profile" && i + 1 < argc) {
      initProfile = true;
      initCacheDir = argv[++i];
    } else if (arg == "--bind" && i + 1 < argc) {
      if (!NetSocket::SetListenAddress(std::string(argv[++i]))) {
        std::fprintf(stderr, "korvane-server: '%s' is not an IPv4 or IPv6 address\n", argv[i]);
        return 2;
      }
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "korvane-server: unknown argument '%s'\n\n", argv[i]);
      PrintUsage(stderr);
      return 2;
    }
  }
  bool firstStart = false;
  std::filesystem::path firstCacheDir;
  if (profile.empty()) {
    const ProfileLocation::Choice choice = ProfileLocation::ChooseForThisProcess();
    profile = choice.profile;
    firstStart = choice.mustCreate;
    firstCacheDir = choice.cacheDir;
  }
  if (profile.empty()) {
    std::fprintf(stderr, "korvane-server: neither HOME nor XDG_CONFIG_HOME is set; use --profile\n");
    return 1;
  }
  if (initProfile) return InitProfile(profile, initCacheDir);
  // The first start without a profile in the user's folder writes one, so
  // that the cache works at once and the settings have a place to go.
  if (firstStart && !firstCacheDir.empty() && InitProfile(profile, firstCacheDir) != 0) {
    std::fprintf(stderr, "korvane-server: going on with the defaults\n");
  }

  // Block the stop and reload signals before any thread exists: every
  // thread inherits the mask and only the main thread takes them, with
  // sigwait, so no work ever runs in a signal handler. A shell starts
  // background jobs with SIGINT ignored (nohup ignores SIGHUP); an ignored
  // signal would never reach sigwait, so each gets its default disposition
  // back first.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    signal(sig, SIG_DFL);
    sigaddset(&handled, sig);
  }
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  // A browser or a reader of standard output that goes away must not end
  // the process.
  signal(SIGPIPE, SIG_IGN);

  GetProxySettings().SetProfilePath(profile);
  StderrMessageSink messages;
  StdoutLogView view;
  ProxyService& service = GetProxyService();
  service.SetMessageSink(&messages);
  service.SetRequestHandler(RequestProcessor::HandlerFor(service));
  service.SetBackgroundJob(&GetCacheCare());
  // Lives as long as the service (never destroyed, like it).
  static QueueFetcher* const fetcher = new QueueFetcher(service, GetCacheCare());
  service.AddBackgroundJob(fetcher);
  if (!quiet) {
    view.Start();
    AttachLogView(&view);
  }

  // What is still queued for standard output gets this long to go out.
  constexpr std::chrono::milliseconds kOutputDrainLimit{1000};
  if (!service.Start()) {
    service.Stop();
    DetachLogView(&view);
    view.Finish(kOutputDrainLimit);
    service.SetMessageSink(nullptr);  // the sink lives on this stack
    return 1;
  }
  std::fprintf(stderr, "korvane-server: listening on port %u (profile %s)\n",
               static_cast<unsigned>(service.pool().ListeningPort()), profile.string().c_str());

  for (;;) {
    int received = 0;
    if (sigwait(&handled, &received) != 0) continue;
    if (received != SIGHUP) break;
    ReloadAndReport(service, profile);
  }
  std::fprintf(stderr, "korvane-server: stopping\n");
  service.Stop();
  DetachLogView(&view);
  view.Finish(kOutputDrainLimit);
  service.SetMessageSink(nullptr);
  return 0;
}
