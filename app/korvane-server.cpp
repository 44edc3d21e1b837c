// korvane-server: the proxy without a desktop. It runs the same service as
// the desktop program, writes what the log view would show to standard output
// and message texts to standard error, and stops cleanly on SIGINT or SIGTERM.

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

#include "config/ProxySettings.h"
#include "core/MessageLanguage.h"
#include "core/MessageSink.h"
#include "core/NetSocket.h"
#include "core/ProxyService.h"
#include "log/LogView.h"
#include "proxy/RequestProcessor.h"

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
  if (std::filesystem::exists(profile, error)) {  // never overwrite
    std::fprintf(stderr, "korvane-server: %s exists; left unchanged\n", profile.string().c_str());
    return 0;
  }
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

  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  std::fprintf(stderr, "korvane-server: stopping\n");
  service.Stop();
  DetachLogView(&view);
  view.Finish(kOutputDrainLimit);
  service.SetMessageSink(nullptr);
  return 0;
}
