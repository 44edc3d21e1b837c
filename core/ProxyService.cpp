#include "core/ProxyService.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "base/Clock.h"
#include "config/ProfileLocation.h"
#include "config/ProxySettings.h"
#include "core/MessageLanguage.h"
#include "log/LogView.h"
#include "net/LocalAuthority.h"
#include "net/NetSocket.h"

namespace korvane {

namespace {

// Every tunnel holds two sockets (and two pipes once it carries bulk data),
// and every connection parked between two requests one: the default soft
// limit of 1024 descriptors would refuse connections long before MaxTunnels.
// The soft limit is raised to what the system allows this process.
// The C library gives every thread that allocates a heap of its own (up to
// eight per processor), and each keeps what it once held: with a worker per
// connection that is most of the process's memory. The workers allocate
// little and briefly (their buffers live as long as they do), so a few heaps
// do; with one, the workers queue for it. Blocks from 128 KiB up are mapped
// and given back whole, at a fixed bound rather than one that rises with
// every large block freed (which leaves such blocks in the heaps for good).
void KeepTheHeapSmall() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 4);
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void RaiseDescriptorLimit() {
  constexpr rlim_t kEnough = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kEnough ||
      limit.rlim_cur >= limit.rlim_max)
    return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kEnough);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The listener binds within this time or has ended (a port in use).

std::string Fill(const char* format, const std::string& a, const std::string& b = {}) {
  std::string out;
  int used = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += used++ == 0 ? a : b;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

const char kCacheDirText[] = MESSAGE_TEXT("MessageSink",
    "メインキャッシュディレクトリ(%s)は存在しないか、メインキャッシュディレクトリとして\n"
    "使用できません。\n\n"
    "起動後に「設定」→「オプション」で表示される設定ダイアログの「キャッシュ」ページで\n"
    "メインキャッシュディレクトリを設定してください。");
const char kLogFileText[] = MESSAGE_TEXT("MessageSink",
    "ログファイル(%s)が開けないため、ログ出力をOFFに設定します。\r\n"
    "正しいパスを設定した後、ログ出力を手動でONに再設定してください。");
const char kAccessLogText[] = MESSAGE_TEXT("MessageSink",
    "アクセスログ(%s)が開けないため、アクセスログを出力しません。\r\n"
    "正しいパスを設定した後、設定を読み込み直すか(korvane-server は SIGHUP)、再起動してください。");
const char kInterceptionText[] = MESSAGE_TEXT("MessageSink",
    "HTTPSの傍受を開始できません。\n\n%s");
const char kWorkersText[] = MESSAGE_TEXT("MessageSink",
    "セッション管理を開始できません。\n\nメモリなどのリソースが不足しているかもしれません。");
const char kListenerText[] = MESSAGE_TEXT("MessageSink",
    "プロキシサーバを開始できません。（既に別のアプリケーションがTCP/IPポート(%s)を使用しています。）\n\n"
    "同じ設定でこのソフトを複数起動できません。\n"
    "また、Iniファイルの[%s]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが\n"
    "使用していないか確認してください。");
const char kListeningText[] = MESSAGE_TEXT("MessageSink",
    "HTTPリクエスト受付けを開始できません。（既に別のアプリケーションがTCP/IPポート(%s)を使用しています。）\n\n"
    "同じ設定でこのソフトを複数起動できません。\n"
    "また、Iniファイルの[%s]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが\n"
    "使用していないか確認してください。");

// The same problems told to the reader of korvane-server's standard error,
// who fixes them in the profile, not in the desktop's Options dialog.
const char kCacheDirTerminalText[] = MESSAGE_TEXT("MessageSink",
    "メインキャッシュディレクトリ(%s)は存在しないか、メインキャッシュディレクトリとして\n"
    "使用できません。\n\n"
    "プロファイル(%s)の[Cache]セクションの CacheDir= に使用できるディレクトリを設定し、\n"
    "korvane-server に SIGHUP を送って設定を読み込み直してください。");
const char kLogFileTerminalText[] = MESSAGE_TEXT("MessageSink",
    "ログファイル(%s)が開けないため、ログ出力をOFFに設定します。\n\n"
    "プロファイル(%s)の[Logfile]セクションの LogfileName= に正しいパスを設定し、\n"
    "korvane-server に SIGHUP を送って設定を読み込み直してください。");
const char kAccessLogTerminalText[] = MESSAGE_TEXT("MessageSink",
    "アクセスログ(%s)が開けないため、アクセスログを出力しません。\n\n"
    "プロファイル(%s)の[Logfile]セクションの AccessLogName= に正しいパスを設定し、\n"
    "korvane-server に SIGHUP を送って設定を読み込み直してください。");
// Binding failures other than a port in use.
const char kAddressMissingText[] = MESSAGE_TEXT("MessageSink",
    "HTTPリクエスト受付けを開始できません。（アドレス %s はこのコンピュータのアドレスではありません。）\n\n"
    "--bind には、このコンピュータのネットワークインタフェースにあるアドレスを指定してください。");
const char kPortDeniedText[] = MESSAGE_TEXT("MessageSink",
    "HTTPリクエスト受付けを開始できません。（TCP/IPポート(%s)で待ち受ける権限がありません。）\n\n"
    "1024 未満のポートで待ち受けるには特別な権限が必要です。\n"
    "Iniファイルの[%s]セクションの ListenPort= に 1024 以上のポート番号を設定してください。");

}  // namespace

ProxyService::ProxyService() : ProxyService(GetProxySettings()) {}

ProxyService::ProxyService(ProxySettings& settings)
    : settings_(settings),
      tunnels_(eventLoop_, [this] { return std::chrono::milliseconds(settings_.GetTunnelIdle() * 1000LL); }) {
  // Read at each line, so a changed AccessLogQueries holds from the next request.
  accessLog_.SetQueryRule([this] { return settings_.GetAccessLogQueries() != 0; });
}

// The pool stops any workers still present; the relay stops the event thread.
ProxyService::~ProxyService() = default;

void ProxyService::SetRequestHandler(RequestHandler handler) {
  pool_.SetRequestHandler(std::move(handler));
}

void ProxyService::SetMessageSink(MessageSink* sink) {
  messageSink_ = sink;
  pool_.SetMessageSink(sink);
}

void ProxyService::Show(const std::string& text, MessageIcon icon) {
  MessageSink::Deliver(messageSink_, text, icon);
}

const char* ProxyService::ForReader(const char* desktopText, const char* terminalText) const {
  const bool terminal =
      messageSink_ != nullptr && messageSink_->audience() == MessageAudience::kTerminal;
  return terminal ? terminalText : desktopText;
}

std::string ProxyService::ListenFailureText(const std::string& port) const {
  switch (pool_.ListenError()) {
    case EADDRNOTAVAIL: return Fill(kAddressMissingText, NetSocket::ListenAddressText());
    case EACCES: return Fill(kPortDeniedText, port, "ProxyServer");
    default: return Fill(kListeningText, port, "ProxyServer");
  }
}

bool ProxyService::Start() {
  settings_.Load();
  loaded_ = true;

  if (!settings_.CheckCacheDir()) {
    Show(Fill(ForReader(kCacheDirText, kCacheDirTerminalText), settings_.GetCacheDir(),
              settings_.GetProfilePath().string()),
         MessageIcon::kWarning);
  }

  OpenLogFile();
  if (log_.IsOpen()) log_.WriteLine("AplEvent,起動");
  LogClampedValues();

  OpenAccessLog();
  if (settings_.GetIntercept() != 0 && !OpenInterception()) {
    Show(Fill(kInterceptionText, interception_.problem()), MessageIcon::kWarning);
  }

  RaiseDescriptorLimit();
  KeepTheHeapSmall();
  // The event thread runs before any worker can hand it a tunnel.
  runningWorkers_ = settings_.GetParallelProcess();
  if (!eventLoop_.Start() || pool_.StartWorkers(runningWorkers_) == 0) {
    Show(kWorkersText, MessageIcon::kError);
    return false;
  }
  const std::string port = settings_.GetListenPort();
  if (pool_.StartListener(port) == 0) {
    Show(Fill(kListenerText, port, "ProxyServer"), MessageIcon::kError);
    return false;
  }
  // StartListener has bound its socket or given up by now.
  if (pool_.IsListening() == 0) {
    Show(ListenFailureText(port), MessageIcon::kError);
    return false;
  }
  runningPort_ = port;
  started_ = true;
  if (backgroundJob_ != nullptr) backgroundJob_->Start(settings_);
  for (BackgroundJob* job : moreJobs_) job->Start(settings_);
  return true;
}

std::filesystem::path ProxyService::AuthorityFolder(const std::filesystem::path& profile) {
  const std::filesystem::path file = ProfileLocation::ResolveAgainstProfile(
      std::string(LocalAuthority::kCertificateName), profile);
  return file.parent_path();
}

bool ProxyService::AuthorityCertificatePem(const std::filesystem::path& profile, std::string& pem,
                                           std::string& problem) {
  return LocalAuthority::CertificatePemIn(AuthorityFolder(profile).string(),
                                          static_cast<std::int64_t>(Clock::Now()), pem, problem);
}

bool ProxyService::OpenInterception() {
  if (interception_.opened()) {
    // Another file named meanwhile (the options sheet) is read at the next
    // tunnel that may be intercepted.
    const std::string roots = settings_.GetExtraRootsFile();
    if (interception_.ready() && !interception_.RootsFileIs(roots) &&
        !interception_.ReloadRoots(roots)) {
      ShowLine("-- %s\r\n", interception_.problem().c_str());
    }
    return interception_.ready();
  }
  return interception_.Open(AuthorityFolder(settings_.GetProfilePath()).string(),
                            settings_.GetExtraRootsFile(), static_cast<std::int64_t>(Clock::Now()));
}

void ProxyService::OpenLogFile() {
  const std::string logfileName = settings_.ResolveLogName(settings_.GetLogfileName());
  if (!log_.OpenLog(logfileName)) {
    Show(Fill(ForReader(kLogFileText, kLogFileTerminalText), logfileName,
              settings_.GetProfilePath().string()),
         MessageIcon::kWarning);
    settings_.SetLogActive(0);
  }
}

void ProxyService::OpenAccessLog() {
  // Off when the name is empty; a relative name is taken like the log file's.
  const std::string name = settings_.GetAccessLogName();
  if (name.empty()) {
    accessLog_.Close();
    return;
  }
  const std::string resolved = settings_.ResolveLogName(name);
  // The same name again (a rotation): a failed open keeps the old file going.
  const bool opened = resolved == accessLog_.FileName() ? accessLog_.Reopen()
                                                        : accessLog_.Open(resolved, "");
  if (!opened) {
    Show(Fill(ForReader(kAccessLogText, kAccessLogTerminalText), resolved,
              settings_.GetProfilePath().string()),
         MessageIcon::kWarning);
  }
}

ProxyService::ReloadOutcome ProxyService::Reload() {
  ReloadOutcome outcome;
  if (!started_) return outcome;
  outcome.running = true;
  const ProxySettings::ReloadResult reloaded = settings_.Reload();
  outcome.profileRead = reloaded.applied;
  outcome.missingSection = reloaded.missingSection;
  if (outcome.profileRead && !settings_.CheckCacheDir()) {
    Show(Fill(ForReader(kCacheDirText, kCacheDirTerminalText), settings_.GetCacheDir(),
              settings_.GetProfilePath().string()),
         MessageIcon::kWarning);
  }
  // OpenLog replaces the old descriptor under the line lock, so no line is
  // lost between the two files.
  OpenLogFile();
  OpenAccessLog();  // a rotated access log, or a new AccessLogName
  outcome.logOpen = log_.IsOpen();
  if (outcome.profileRead) LogClampedValues();
  if (outcome.profileRead && !interception_.ReloadRoots(settings_.GetExtraRootsFile())) {
    ShowLine("-- %s\r\n", interception_.problem().c_str());
  }
  if (!outcome.missingSection.empty()) {
    LogEvent("AplEvent,Profile not reloaded: section [" + outcome.missingSection +
             "] is missing; the running settings are kept");
  }
  outcome.runningPort = runningPort_;
  outcome.nextPort = settings_.GetListenPort();
  outcome.runningWorkers = runningWorkers_;
  outcome.nextWorkers = settings_.GetParallelProcess();
  return outcome;
}

void ProxyService::Stop() {
  if (stopped_) return;
  stopped_ = true;
  started_ = false;
  for (BackgroundJob* job : moreJobs_) job->Stop();
  pool_.StopListener();
  pool_.StopWorkers();
  // After the workers, so that no tunnel is handed over any more; every
  // open tunnel is closed and its end reported.
  eventLoop_.Stop(WorkerPool::StopLimit());
  if (backgroundJob_ != nullptr) backgroundJob_->Stop();
  // A store that was never loaded holds only defaults: saving it would wipe
  // the user's profile.
  if (loaded_) {
    settings_.Save();
    LogKeptProfile();
  }
  accessLog_.Close();
  if (log_.IsOpen()) {
    log_.WriteLine("AplEvent,停止");
    log_.CloseLog();
  }
}

void ProxyService::LogClampedValues() {
  for (const ProxySettings::ClampedValue& value : settings_.ClampedAtLoad()) {
    LogEvent("AplEvent,Profile value [" + value.section + "] " + value.key + "=" + value.read +
             " cannot be taken; " + std::to_string(value.used) + " is used");
  }
}

void ProxyService::LogKeptProfile() {
  const ProxySettings::SaveReport saved = settings_.LastSave();
  if (!saved.keptOutsideEdit) return;
  // The log file is comma-separated: the keys are set apart by blanks.
  std::string keys;
  for (const std::string& key : saved.keysWritten) keys += (keys.empty() ? "" : " ") + key;
  LogEvent("AplEvent,Profile changed outside the program since it was loaded: its text is kept" +
           (saved.written ? "; written: " + keys : std::string("; nothing written")));
}

void ProxyService::LogEvent(std::string_view line) {
  if (settings_.GetLogActive() != 0) log_.WriteLine(line);
}

void ProxyService::LogTransfer(std::string_view method, std::string_view url,
                               std::string_view status, TransferSource source) {
  if (settings_.GetLogActive() != 0) log_.WriteTransfer(method, url, status, source);
}

std::string ProxyService::StateSummary() const {
  // Whole texts, so that the desktop can show them translated.
  if (settings_.GetProxyActive() == 0) return MESSAGE_TEXT("MessageSink", "Korvane : 停止中");
  const bool cache = settings_.GetCacheActive() != 0;
  const bool offline = settings_.GetOfflineMode() != 0;
  if (cache)
    return offline ? MESSAGE_TEXT("MessageSink", "Korvane : オフライン")
                   : MESSAGE_TEXT("MessageSink", "Korvane : キャッシュ有効");
  return offline ? MESSAGE_TEXT("MessageSink", "Korvane : 無効")
                 : MESSAGE_TEXT("MessageSink", "Korvane : キャッシュ無効");
}

ProxyService& GetProxyService() {
  // Never destroyed: a worker thread that outlived the stop limit may still
  // reach the service while the process exits.
  static ProxyService* const service = new ProxyService;
  return *service;
}

}  // namespace korvane
