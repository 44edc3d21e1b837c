#include "core/ProxyService.h"

#include "base/ManualResetEvent.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/ProxySettings.h"
#include "support/FileText.h"
#include "support/FakeClock.h"
#include "support/LoopbackPair.h"
#include "support/TempDir.h"

using namespace korvane;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps messages in the order they were shown. The lock covers the append only; tests read the
// vector without it, after the service call that reports has returned.
class RecordingSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    std::lock_guard<std::mutex> hold(mutex);
    messages.emplace_back(text, icon);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, MessageIcon>> messages;
};

// Each test writes its own profile into a private directory; the service
// gets its own settings store over that profile.
class ProxyServiceTest : public ::testing::Test {
 protected:
  // The time zone is set before any service exists, and tzset makes the C library take it up;
  // otherwise local-time stamps would shift with the machine's zone. The cache directory is
  // created because an unusable one adds a warning, and several tests expect no messages or
  // exactly one.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    loopback::BindLoopbackOnly();
    dir = temp.path();
    fs::create_directories(dir / "cache");
    profile = dir / "korvane.ini";
    logFile = dir / "proxy.log";
    settings.SetProfilePath(profile);
    settings.SetLocalAddressSource([] { return std::string("127.0.0.1"); });
  }

  void WriteProfile(const std::string& listenPort, const std::string& extra = "") {
    std::ofstream out(profile, std::ios::binary);
    out << "[ProxyServer]\nListenPort=" << listenPort << "\nParallelProcess=2\n"
        << "[Cache]\nCacheDir=" << (dir / "cache").string() << "\n"
        << "[Logfile]\nLogfileName=" << logFile.string() << "\n"
        << extra << OtherSections(extra);
  }
  // The headers of the sections a reload needs that `text` does not have.
  static std::string OtherSections(const std::string& text) {
    std::string headers;
    for (const char* section :
         {"[Client]", "[DenyAddr]", "[HttpReqFilter]", "[HttpResFilter]", "[Window]"}) {
      if (text.find(section) == std::string::npos) headers += std::string(section) + "\n";
    }
    return headers;
  }
  std::unique_ptr<ProxyService> MakeService() {
    auto service = std::make_unique<ProxyService>(settings);
    service->SetMessageSink(&sink);
    service->SetRequestHandler([](ProxyWorker& w) {
      w.clientSocket.Send("served", 6);
      return 1;
    });
    return service;
  }

  // Declared first and so destroyed last, after the settings and the sink.
  TempDir temp{"korvane-service"};
  fs::path dir, profile, logFile;
  ProxySettings settings;
  RecordingSink sink;
  // No test hands the clock to the service; having it constructed is enough for the log to use it.
  // It is not advanced, so the expected lines all carry 2026/01/01,00:00:00.
  FakeClock clock{1767225600};  // 2026-01-01 00:00:00 UTC
};

TEST_F(ProxyServiceTest, StartServesConnectionsAndStopWritesBothEventLines) {
  WriteProfile("0");
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  EXPECT_TRUE(sink.messages.empty());
  std::uint16_t port = service->pool().ListeningPort();
  ASSERT_NE(0, port);
  int fd = loopback::ConnectRaw(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ("served", loopback::ReadAll(fd));
  ::close(fd);
  service->LogTransfer("GET", "http://h/", "200", TransferSource::kStored);
  service->Stop();
  service->Stop();  // a second Stop does nothing
  EXPECT_EQ(
      "2026/01/01,00:00:00,AplEvent,起動\r\n"
      "2026/01/01,00:00:00,GET,http://h/,200,W\r\n"
      "2026/01/01,00:00:00,AplEvent,停止\r\n",
      ReadTextFile(logFile));
}

// Records when the service starts and stops it, and whether the listener
// was up by then.
class RecordingJob : public BackgroundJob {
 public:
  // Holds a reference to the caller's pointer variable, not a copy of the pointer, so that
  // variable must outlive the job.
  explicit RecordingJob(ProxyService*& service) : service_(service) {}
  void Start(ProxySettings&) override {
    events.push_back(service_->pool().IsListening() ? "start listening" : "start early");
  }
  void Stop() override {
    // A worker count of zero means the workers had already ended when the job was told to stop, so
    // the job may outlast any request that depends on it.
    events.push_back(service_->pool().workerCount() == 0 ? "stop after workers" : "stop early");
  }
  std::vector<std::string> events;

 private:
  ProxyService*& service_;
};

TEST_F(ProxyServiceTest, BackgroundJobRunsFromListeningToAfterTheWorkersAndAccessLogOpens) {
  WriteProfile("0", "AccessLogName=access.log\n");
  auto service = MakeService();
  ProxyService* raw = service.get();
  RecordingJob job(raw);
  service->SetBackgroundJob(&job);
  ASSERT_TRUE(service->Start());
  EXPECT_TRUE(sink.messages.empty());
  // A relative name is taken below the profile's directory.
  EXPECT_EQ((dir / "access.log").string(), service->accessLog().FileName());
  // Only the URL is set, so the line searched for below also pins how the untouched fields are
  // written: "NONE/000 0 -".
  AccessRecord record;
  record.url = "http://h/";
  service->accessLog().Write(record);
  service->Stop();
  EXPECT_FALSE(service->accessLog().IsOpen());
  EXPECT_EQ((std::vector<std::string>{"start listening", "stop after workers"}), job.events);
  EXPECT_NE(std::string::npos, ReadTextFile(dir / "access.log").find(" NONE/000 0 - http://h/ "));
}

TEST_F(ProxyServiceTest, AccessLogThatCannotOpenWarnsAndStarts) {
  WriteProfile("0", "AccessLogName=" + (dir / "no-such-dir" / "a.log").string() + "\n");
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  // ASSERT rather than EXPECT, because the next lines index the first message and would read past
  // an empty vector.
  ASSERT_EQ(1u, sink.messages.size());
  EXPECT_EQ(MessageIcon::kWarning, sink.messages[0].second);
  EXPECT_NE(std::string::npos, sink.messages[0].first.find("アクセスログ("));
  EXPECT_FALSE(service->accessLog().IsOpen());
  service->Stop();
}

TEST_F(ProxyServiceTest, PortInUseFailsStartWithTheListeningMessage) {
  // This socket stays open until the test ends, which keeps the port occupied while Start tries to
  // bind it.
  NetSocket taken;
  ASSERT_EQ(1, taken.Listen(0, 1));
  const std::string port = std::to_string(taken.LocalPort());
  WriteProfile(port);
  auto service = MakeService();
  EXPECT_FALSE(service->Start());
  ASSERT_EQ(1u, sink.messages.size());
  const auto& [text, icon] = sink.messages[0];
  EXPECT_EQ(MessageIcon::kError, icon);
  EXPECT_EQ(0u, text.find("HTTPリクエスト受付けを開始できません。（既に別のアプリケーションがTCP/IPポート(" +
                          port + ")を使用しています。）"))
      << text;
  EXPECT_NE(std::string::npos, text.find("Iniファイルの[ProxyServer]セクションの ListenPort="));
  // The exit path still runs Stop: settings saved, stop line written.
  service->Stop();
  // The start line is present although Start failed, so the log is opened before the port is
  // bound. A failed Start also leaves enough state for Stop to write its line, unlike a service
  // that was never started.
  std::string log = ReadTextFile(logFile);
  EXPECT_NE(std::string::npos, log.find("AplEvent,起動"));
  EXPECT_NE(std::string::npos, log.find("AplEvent,停止"));
  EXPECT_NE(std::string::npos, ReadTextFile(profile).find("ListenPort=" + port));
}

TEST_F(ProxyServiceTest, LogFileInAMissingDirectoryTurnsLoggingOffForGood) {
  const fs::path missing = dir / "no-such-dir" / "x.log";
  WriteProfile("0", "");
  {
    // Override the log file name in place.
    std::string text = ReadTextFile(profile);
    // The first match is the LogfileName value: CacheDir shares the directory but ends in "cache",
    // so it does not contain the full log path.
    text.replace(text.find(logFile.string()), logFile.string().size(), missing.string());
    std::ofstream(profile, std::ios::binary) << text;
  }
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  ASSERT_EQ(1u, sink.messages.size());
  EXPECT_EQ(MessageIcon::kWarning, sink.messages[0].second);
  EXPECT_EQ("ログファイル(" + missing.string() +
                ")が開けないため、ログ出力をOFFに設定します。\r\n"
                "正しいパスを設定した後、ログ出力を手動でONに再設定してください。",
            sink.messages[0].first);
  // The switch is turned off in the settings themselves, so Stop saves LogActive=0 and the choice
  // carries over to the next start.
  EXPECT_EQ(0, settings.GetLogActive());
  service->Stop();
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_NE(std::string::npos, ReadTextFile(profile).find("LogActive=0"));
}

TEST_F(ProxyServiceTest, LogActiveOffStillWritesTheTwoEventLinesOnly) {
  WriteProfile("0", "LogActive=0\n");
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  service->LogEvent("ProxyEvent,Request from unknown addr,,0");
  service->LogTransfer("GET", "http://h/", "-", TransferSource::kCache);
  service->Stop();
  EXPECT_EQ(
      "2026/01/01,00:00:00,AplEvent,起動\r\n"
      "2026/01/01,00:00:00,AplEvent,停止\r\n",
      ReadTextFile(logFile));
}

TEST_F(ProxyServiceTest, EmptyCacheDirWarnsAndStartsAnyway) {
  {
    // Written by hand because WriteProfile always fills in CacheDir.
    std::ofstream out(profile, std::ios::binary);
    out << "[ProxyServer]\nListenPort=0\nParallelProcess=1\n[Cache]\nCacheDir=\n"
        << "[Logfile]\nLogfileName=" << logFile.string() << "\n";
  }
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  ASSERT_EQ(1u, sink.messages.size());
  EXPECT_EQ(MessageIcon::kWarning, sink.messages[0].second);
  // The empty parentheses are where the directory name goes; here the name is empty.
  EXPECT_EQ(0u, sink.messages[0].first.find(
                    "メインキャッシュディレクトリ()は存在しないか、メインキャッシュディレクトリとして\n"
                    "使用できません。"));
  EXPECT_EQ(1, service->pool().IsListening());
  service->Stop();
}

TEST_F(ProxyServiceTest, StopWithoutStartLeavesTheProfileAlone) {
  // The comment line and the missing sections make the byte-for-byte check strict: a save that
  // reordered, completed or dropped text would show.
  const std::string original = "[ProxyServer]\nListenPort=9999\n; the user's own notes\n";
  std::ofstream(profile, std::ios::binary) << original;
  auto service = MakeService();
  service->Stop();
  EXPECT_EQ(original, ReadTextFile(profile));
}

TEST_F(ProxyServiceTest, StopEndsALongTransferAtOnce) {
  WriteProfile("0");
  auto service = std::make_unique<ProxyService>(settings);
  service->SetMessageSink(&sink);
  // Shared and captured by value, so the event lives as long as any copy of the handler that may
  // still signal it.
  auto inside = std::make_shared<ManualResetEvent>();
  service->SetRequestHandler([inside](ProxyWorker& w) {
    inside->Set();
    char buf[64];
    // The client sends nothing and keeps its end open until after Stop, so this loop can end only
    // when Stop makes Receive return zero or less.
    while (w.clientSocket.Receive(buf, sizeof buf) > 0) {
    }
    return 1;
  });
  ASSERT_TRUE(service->Start());
  int fd = loopback::ConnectRaw(service->pool().ListeningPort());
  // Without this wait Stop could run before a worker had entered the handler, and the test would
  // time an idle shutdown instead.
  ASSERT_TRUE(inside->Wait(5s));
  auto start = std::chrono::steady_clock::now();
  service->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(sink.messages.empty());
  ::close(fd);
}

// A relative LogfileName is taken beside the profile, whatever the working
// directory is.
TEST_F(ProxyServiceTest, RelativeLogNameLandsBesideTheProfile) {
  {
    std::ofstream out(profile, std::ios::binary);
    // No "logs" directory is created here, and POSIX refuses to open a path through a missing
    // directory even when ".." follows, so the name has to be reduced to proxy.log before the file
    // is opened.
    out << "[ProxyServer]\nListenPort=0\nParallelProcess=1\n[Cache]\nCacheDir="
        << (dir / "cache").string() << "\n[Logfile]\nLogfileName=logs/../proxy.log\n";
  }
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  service->Stop();
  EXPECT_EQ(
      "2026/01/01,00:00:00,AplEvent,起動\r\n"
      "2026/01/01,00:00:00,AplEvent,停止\r\n",
      ReadTextFile(logFile));
  EXPECT_EQ("logs/../proxy.log", settings.GetLogfileName());  // saved as written
}

// Reload while running: settings read at the moment of use change at once,
// the log file is opened again (a moved-away file is replaced by a new one
// under the new name), the port and the workers stay until the next start
// while the profile keeps their new values.
TEST_F(ProxyServiceTest, ReloadAppliesTheProfileButKeepsPortAndWorkers) {
  WriteProfile("0");
  auto service = MakeService();
  EXPECT_FALSE(service->Reload().running);  // not started: nothing to do
  ASSERT_TRUE(service->Start());
  const std::uint16_t port = service->pool().ListeningPort();
  fs::rename(logFile, dir / "proxy.log.1");  // what a log rotation does
  {
    std::ofstream out(profile, std::ios::binary);
    out << "[ProxyServer]\nListenPort=1\nParallelProcess=5\nTimeout=300\n"
        << "[Cache]\nCacheDir=" << (dir / "cache").string() << "\nOfflineMode=1\n"
        << "[Logfile]\nLogfileName=renamed.log\n" << OtherSections("");
  }
  const ProxyService::ReloadOutcome outcome = service->Reload();
  EXPECT_TRUE(outcome.running);
  EXPECT_TRUE(outcome.profileRead);
  EXPECT_TRUE(outcome.logOpen);
  EXPECT_EQ("0", outcome.runningPort);
  EXPECT_EQ("1", outcome.nextPort);
  EXPECT_EQ(2, outcome.runningWorkers);
  EXPECT_EQ(5, outcome.nextWorkers);
  EXPECT_EQ(300, settings.GetTimeout());
  EXPECT_EQ(1, settings.GetOfflineMode());
  EXPECT_TRUE(sink.messages.empty());
  // Still listening where it was.
  EXPECT_EQ(port, service->pool().ListeningPort());
  int fd = loopback::ConnectRaw(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ("served", loopback::ReadAll(fd));
  ::close(fd);

  service->LogTransfer("GET", "http://h/", "200", TransferSource::kNetwork);
  service->Stop();
  EXPECT_EQ("2026/01/01,00:00:00,AplEvent,起動\r\n", ReadTextFile(dir / "proxy.log.1"));
  EXPECT_EQ(
      "2026/01/01,00:00:00,GET,http://h/,200,N\r\n"
      "2026/01/01,00:00:00,AplEvent,停止\r\n",
      ReadTextFile(dir / "renamed.log"));
  const std::string saved = ReadTextFile(profile);
  EXPECT_NE(std::string::npos, saved.find("ListenPort=1\n")) << saved;
  EXPECT_NE(std::string::npos, saved.find("ParallelProcess=5\n")) << saved;
}

// A profile that is gone, or cannot be read, changes no setting; the log
// file is still opened again.
TEST_F(ProxyServiceTest, ReloadOfAnUnreadableProfileKeepsTheRunningSettings) {
  WriteProfile("0", "[Client]\nClientAddrNum=1\nClientAddr0=10.0.0.1\n");
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  ASSERT_EQ(1, settings.ClientAddrCount());
  const fs::path moved = dir / "moved.ini";
  fs::rename(profile, moved);
  // A directory cannot be read as a file even by root, so this fails for every user, which
  // removing read permission would not.
  fs::create_directory(profile);  // in the profile's place, nothing readable
  fs::rename(logFile, dir / "proxy.log.1");

  const ProxyService::ReloadOutcome outcome = service->Reload();
  EXPECT_TRUE(outcome.running);
  EXPECT_FALSE(outcome.profileRead);
  EXPECT_TRUE(outcome.logOpen);
  EXPECT_EQ(1, settings.ClientAddrCount());
  EXPECT_EQ(logFile.string(), settings.GetLogfileName());
  // Equal ports mean that no change is waiting for the next start.
  EXPECT_EQ(outcome.runningPort, outcome.nextPort);
  EXPECT_TRUE(fs::exists(logFile));  // a new file for the next lines

  fs::remove(profile);
  EXPECT_FALSE(service->Reload().profileRead);  // no file at all
  EXPECT_EQ(1, settings.ClientAddrCount());
  service->Stop();
}

// A log file that cannot be opened at reload is reported as at start and
// turns logging off; the settings of the profile apply all the same.
TEST_F(ProxyServiceTest, ReloadWithALogFileThatCannotBeOpenedTurnsLoggingOff) {
  WriteProfile("0");
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  const fs::path missing = dir / "no-such-dir" / "x.log";
  {
    std::string text = ReadTextFile(profile);
    text.replace(text.find(logFile.string()), logFile.string().size(), missing.string());
    std::ofstream(profile, std::ios::binary) << text;
  }
  const ProxyService::ReloadOutcome outcome = service->Reload();
  EXPECT_TRUE(outcome.profileRead);
  EXPECT_FALSE(outcome.logOpen);
  EXPECT_EQ(0, settings.GetLogActive());
  ASSERT_EQ(1u, sink.messages.size());
  EXPECT_EQ(MessageIcon::kWarning, sink.messages[0].second);
  EXPECT_EQ(0u, sink.messages[0].first.find("ログファイル(" + missing.string() + ")が開けない"));
  service->Stop();
  // The old file gets no stop line: the failed reopening left the service without a log file, so
  // even the lines that ignore LogActive have nowhere to go.
  EXPECT_EQ("2026/01/01,00:00:00,AplEvent,起動\r\n", ReadTextFile(logFile));
}

// A profile edited while the proxy runs: the stop keeps its text, writes
// only what the program changed (as the options sheet does, through the
// setters) and says so in the log file.
TEST_F(ProxyServiceTest, StopKeepsAProfileEditedWhileRunning) {
  WriteProfile("0");
  auto service = MakeService();
  ASSERT_TRUE(service->Start());
  std::string edited = "; by hand\n" + ReadTextFile(profile);
  edited.replace(edited.find("ParallelProcess=2"), 17, "ParallelProcess=3");
  std::ofstream(profile, std::ios::binary | std::ios::trunc) << edited;
  settings.SetOfflineMode(1);
  service->Stop();
  std::string want = edited;
  const std::string cacheDir = "CacheDir=" + (dir / "cache").string() + "\n";
  want.replace(want.find(cacheDir), cacheDir.size(), cacheDir + "OfflineMode=1\n");
  EXPECT_EQ(want, ReadTextFile(profile));
  EXPECT_NE(std::string::npos,
            ReadTextFile(logFile).find(
                ",AplEvent,Profile changed outside the program since it was loaded: its text is "
                "kept; written: [Cache] OfflineMode\r\n"));
}

// The proxy switch decides first: when it is 0 the other two do not matter. With the proxy on,
// cache and offline mode combine, so offline 1 gives the offline text with cache 1 but the
// disabled text with cache 0.
TEST_F(ProxyServiceTest, StateSummaryFollowsTheSwitches) {
  const struct {
    int proxy, cache, offline;
    const char* want;
  } kCases[] = {
      {0, 1, 1, "Korvane : 停止中"},     {0, 0, 0, "Korvane : 停止中"},
      {1, 1, 1, "Korvane : オフライン"}, {1, 1, 0, "Korvane : キャッシュ有効"},
      {1, 0, 1, "Korvane : 無効"},       {1, 0, 0, "Korvane : キャッシュ無効"},
  };
  // Never started, and built once for all cases, so each summary must come from the settings as
  // they are at the moment of the call.
  ProxyService service(settings);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    settings.SetProxyActive(c.proxy);
    settings.SetCacheActive(c.cache);
    settings.SetOfflineMode(c.offline);
    EXPECT_EQ(c.want, service.StateSummary());
  }
}

}  // namespace

namespace {

// With interception on, the start makes the local authority beside the
// profile; a key that others can read is refused with a warning that says
// how to mend it, interception stays off and the file is left as it was.
TEST_F(ProxyServiceTest, InterceptionOpensTheAuthorityAtStartOrWarnsOfAnOpenKey) {
  for (const bool openKey : {false, true}) {
    SCOPED_TRACE(openKey);
    fs::remove(dir / "korvane-ca.key");
    fs::remove(dir / "korvane-ca.pem");
    if (openKey) {
      std::ofstream(dir / "korvane-ca.key") << "not read\n";
      fs::permissions(dir / "korvane-ca.key", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    }
    sink.messages.clear();
    WriteProfile("0", "[Https]\nIntercept=1\n");
    auto service = MakeService();
    ASSERT_TRUE(service->Start());
    EXPECT_EQ(!openKey, service->interception().ready());
    if (openKey) {
      ASSERT_EQ(1u, sink.messages.size());
      EXPECT_EQ(MessageIcon::kWarning, sink.messages[0].second);
      EXPECT_NE(std::string::npos, sink.messages[0].first.find("chmod 600"));
      EXPECT_EQ("not read\n", ReadTextFile(dir / "korvane-ca.key"));
      EXPECT_FALSE(fs::exists(dir / "korvane-ca.pem"));
    } else {
      EXPECT_TRUE(sink.messages.empty());
      EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
                fs::status(dir / "korvane-ca.key").permissions());
      EXPECT_TRUE(fs::exists(dir / "korvane-ca.pem"));
    }
    service->Stop();
  }
}

}  // namespace
