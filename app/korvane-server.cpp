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
#include <initializer_list>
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

// Whether standard error speaks English: for every locale that is not
// Japanese.
bool English() {
  static const bool english = !MessageLanguage::WantsJapaneseOnTerminal();
  return english;
}

// One line "korvane-server: TEXT" on standard error: `format` (a Japanese
// source text of the translation file) in the locale's language, each "%s"
// filled in order.
std::string Localised(const char* source) {
  return English() ? MessageLanguage::EnglishFormat(source) : std::string(source);
}

void Say(const char* format, std::initializer_list<std::string> fills) {
  const std::string shown = Localised(format);
  std::string line = "korvane-server: ";
  const std::string* next = fills.begin();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '%' && i + 1 < shown.size() && shown[i + 1] == 's') {
      if (next != fills.end()) line += *next++;
      ++i;
    } else {
      line += shown[i];
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Message-box texts go to standard error, one block per message, in the
// locale's language; their advice names the profile keys (kTerminal).
class StderrMessageSink : public MessageSink {
 public:
  MessageAudience audience() const override { return MessageAudience::kTerminal; }
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    const std::string shown = English() ? MessageLanguage::English(text) : text;
    const char* label = icon == MessageIcon::kError ? MESSAGE_TEXT("MessageSink", "エラー")
                                                    : MESSAGE_TEXT("MessageSink", "警告");
    Say("%s: %s", {Localised(label), shown});
  }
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
  // A batch buffer larger than this is given back once written.
  static constexpr std::size_t kKeptRoom = 1u << 20;
  // Room the buffers keep while the writer sleeps for want of texts: the
  // burst that grew them is over.
  static constexpr std::size_t kIdleRoom = 16u << 10;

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
    std::string writing;  // the writer's: the batch being written
    bool writerWaiting = false;  // guarded by mutex: asleep until a text comes
    bool stopping = false;
    bool ended = false;

    void Run() {
      std::unique_lock<std::mutex> hold(mutex);
      for (;;) {
        if (queued.empty()) GiveBackRoom();
        writerWaiting = true;
        changed.wait(hold, [this] { return !queued.empty() || stopping; });
        writerWaiting = false;
        if (queued.empty()) break;
        // The two buffers trade places and keep their room: under a steady
        // stream of texts neither is made anew, and no append waits on the
        // system for fresh memory.
        writing.clear();
        writing.swap(queued);
        hold.unlock();
        WriteAll(writing);
        if (writing.capacity() > kKeptRoom) std::string().swap(writing);
        hold.lock();
        // Texts come in bursts, several per request: gathering them for a
        // moment makes one write and one wake-up of them, not one each.
        changed.wait_for(hold, kGatherTime, [this] { return stopping; });
      }
      ended = true;
      changed.notify_all();
    }
    // With the mutex held.
    void GiveBackRoom() {
      if (queued.capacity() > kIdleRoom) std::string().swap(queued);
      if (writing.capacity() > kIdleRoom) std::string().swap(writing);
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
               "       korvane-server [--profile FILE] --ca-cert\n"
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
               "  --ca-cert        print the certificate of the local authority of HTTPS\n"
               "                   interception (PEM; made beside the profile when there is\n"
               "                   none yet), then exit\n"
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
      Say(MESSAGE_TEXT("MessageSink", "スタータープロファイル %s を書き込みました (CacheDir=%s)"),
          {profile.string(), cache});
      return 0;
    case StarterProfile::Result::kExists:
      Say(MESSAGE_TEXT("MessageSink", "%s は既にあります。変更しません"), {profile.string()});
      return 0;
    case StarterProfile::Result::kCacheDirFailed:
      Say(MESSAGE_TEXT("MessageSink", "%s を作成できません"), {cache});
      return 1;
    case StarterProfile::Result::kProfileWriteFailed:
      break;
  }
  Say(MESSAGE_TEXT("MessageSink", "%s に書き込めません"), {profile.string()});
  return 1;
}

// --ca-cert: the authority's certificate on standard output.
int PrintAuthorityCertificate(const std::filesystem::path& profile) {
  std::string pem;
  std::string problem;
  if (!ProxyService::AuthorityCertificatePem(profile, pem, problem)) {
    std::fprintf(stderr, "korvane-server: %s\n", problem.c_str());
    return 1;
  }
  std::fwrite(pem.data(), 1, pem.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Each value the last load could not take as written, once, with the value
// used instead.
void ReportClampedValues() {
  for (const ProxySettings::ClampedValue& value : GetProxySettings().ClampedAtLoad()) {
    Say(MESSAGE_TEXT("MessageSink", "[%s] %s=%s は使えないため、%s を使います"),
        {value.section, value.key, value.read, std::to_string(value.used)});
  }
}

// Reloads on SIGHUP and says on standard error what took effect.
void ReloadAndReport(ProxyService& service, const std::filesystem::path& profile) {
  const ProxyService::ReloadOutcome outcome = service.Reload();
  if (!outcome.running) return;
  if (outcome.profileRead) {
    Say(MESSAGE_TEXT("MessageSink", "プロファイル %s を読み込み直しました"), {profile.string()});
    ReportClampedValues();
  } else if (!outcome.missingSection.empty()) {
    Say(MESSAGE_TEXT("MessageSink",
                     "プロファイル %s に [%s] セクションがありません。実行中の設定を保ち、終了時にもファイルを上書きしません"),
        {profile.string(), outcome.missingSection});
  } else {
    Say(MESSAGE_TEXT("MessageSink", "プロファイル %s を読めません。実行中の設定を保ちます"),
        {profile.string()});
  }
  if (outcome.nextPort != outcome.runningPort) {
    Say(MESSAGE_TEXT("MessageSink", "ListenPort が %s に変わりました。次の起動までは %s で待ち受けます"),
        {outcome.nextPort, outcome.runningPort});
  }
  if (outcome.nextWorkers != outcome.runningWorkers) {
    Say(MESSAGE_TEXT("MessageSink",
                     "ParallelProcess が %s に変わりました。次の起動までは %s 個のワーカーで動きます"),
        {std::to_string(outcome.nextWorkers), std::to_string(outcome.runningWorkers)});
  }
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path profile;
  std::filesystem::path initCacheDir;
  bool initProfile = false;
  bool printCaCert = false;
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
        Say(MESSAGE_TEXT("MessageSink", "'%s' は IPv4 アドレスでも IPv6 アドレスでもありません"), {argv[i]});
        return 2;
      }
    } else if (arg == "--ca-cert") {
      printCaCert = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      Say(MESSAGE_TEXT("MessageSink", "不明な引数 '%s'"), {argv[i]});
      std::fputc('\n', stderr);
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
    Say(MESSAGE_TEXT("MessageSink", "HOME も XDG_CONFIG_HOME も設定されていません。--profile を指定してください"), {});
    return 1;
  }
  if (initProfile) return InitProfile(profile, initCacheDir);
  if (printCaCert) return PrintAuthorityCertificate(profile);
  // The first start without a profile in the user's folder writes one, so
  // that the cache works at once and the settings have a place to go.
  if (firstStart && !firstCacheDir.empty() && InitProfile(profile, firstCacheDir) != 0) {
    Say(MESSAGE_TEXT("MessageSink", "既定の設定で続けます"), {});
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
  const bool started = service.Start();
  ReportClampedValues();
  if (!started) {
    service.Stop();
    DetachLogView(&view);
    view.Finish(kOutputDrainLimit);
    service.SetMessageSink(nullptr);  // the sink lives on this stack
    return 1;
  }
  Say(MESSAGE_TEXT("MessageSink", "ポート %s で待ち受けています (プロファイル %s)"),
      {std::to_string(service.pool().ListeningPort()), profile.string()});

  for (;;) {
    int received = 0;
    if (sigwait(&handled, &received) != 0) continue;
    if (received != SIGHUP) break;
    ReloadAndReport(service, profile);
  }
  Say(MESSAGE_TEXT("MessageSink", "停止します"), {});
  service.Stop();
  if (const ProxySettings::SaveReport saved = GetProxySettings().LastSave(); saved.keptOutsideEdit) {
    Say(saved.written ? MESSAGE_TEXT("MessageSink",
                                     "%s は読み込み後に変更されていたため、そのまま残し、ここで変更した設定だけを書き込みました")
                      : MESSAGE_TEXT("MessageSink", "%s は読み込み後に変更されていたため、そのまま残しました"),
        {profile.string()});
  }
  DetachLogView(&view);
  view.Finish(kOutputDrainLimit);
  service.SetMessageSink(nullptr);
  return 0;
}
