#pragma once
// Runs the real service for one end-to-end test: its own settings and profile
// in a temporary directory, a cache directory and a log file there, the
// listener on a port the system picks, the request pipeline as handler with
// a cache care and counters of its own, and the log view captured in memory.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cache/CacheCare.h"
#include "cache/StoreQueue.h"
#include "config/ProxySettings.h"
#include "core/MessageSink.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/HttpDate.h"
#include "log/LogView.h"
#include "proxy/ProxyStats.h"
#include "proxy/QueueFetcher.h"
#include "proxy/RequestProcessor.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {

// Collects every text appended to the log view.
class CapturedLogView : public LogView {
 public:
  void AppendText(std::string_view text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(text);
    }
    changed_.notify_all();
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
  }
  // Waits until `needle` has been appended; false after `limit`.
  bool WaitFor(std::string_view needle,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return text_.find(needle) != std::string::npos; });
  }
  // Waits until `needle` has been appended `count` times; false after `limit`.
  bool WaitForCount(std::string_view needle, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (std::size_t at = text_.find(needle); at != std::string::npos;
           at = text_.find(needle, at + needle.size()))
        ++seen;
      return seen >= count;
    });
  }

 private:
  mutable std::mutex mutex_;  // guards text_
  mutable std::condition_variable changed_;
  std::string text_;
};

class SilentMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text, MessageIcon) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

class ProxyHarness {
 public:
  struct Options {
    int workers = 4;
    bool withCacheDir = true;
    int timeoutSeconds = 10;
    // AccessLogName names access.log in the test's directory.
    bool withAccessLog = false;
    // Extra lines of the [Cache] section (the first section of a name counts,
    // so they cannot go in profileLines), e.g. "SearchIndex=1\n".
    std::string cacheLines;
    // Extra profile lines per section, e.g. {"Client", "ClientAddr0=..."}.
    std::vector<std::pair<std::string, std::string>> profileLines;
  };

  ProxyHarness() : ProxyHarness(Options{}) {}
  explicit ProxyHarness(const Options& options) {
    char pattern[] = "/tmp/korvane-e2e-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    dir_ = made;
    cacheDir_ = dir_ / "cache";
    std::filesystem::create_directory(cacheDir_);
    logFile_ = dir_ / "korvane.log";
    accessLogFile_ = dir_ / "access.log";

    std::ostringstream profile;
    profile << "[ProxyServer]\nListenPort=0\nParallelProcess=" << options.workers
            << "\nTimeout=10\n";
    profile << "[Cache]\nCacheDir=" << (options.withCacheDir ? cacheDir_.string() : "") << "\n"
            << options.cacheLines;
    profile << "[Logfile]\nLogActive=1\nLogfileName=" << logFile_.string() << "\n";
    if (options.withAccessLog) profile << "AccessLogName=" << accessLogFile_.string() << "\n";
    for (const auto& [section, line] : options.profileLines)
      profile << "[" << section << "]\n" << line << "\n";
    std::ofstream(dir_ / "korvane.ini") << profile.str();

    settings_.SetProfilePath(dir_ / "korvane.ini");
    // Nothing leaves the machine: this computer's own address is fixed.
    settings_.SetLocalAddressSource([] { return std::string("127.0.0.2"); });

    SetTimeout(options.timeoutSeconds);
    NetSocket::SetTimeoutSource(&CurrentTimeout);
    AttachLogView(&view_);
    service_.SetMessageSink(&messages_);
    service_.SetBackgroundJob(&care_);
    service_.AddBackgroundJob(&fetcher_);
    // Each connection is known by the browser's port while it is served,
    // so a test client that saw its answer end can wait for the rest of the
    // work on it (the copy published, the log lines written).
    service_.SetRequestHandler(
        [this, handler = RequestProcessor::HandlerFor(service_, care_, stats_)](
            ProxyWorker& worker) {
          std::string address;
          unsigned browserPort = 0;
          worker.clientSocket.GetPeerAddress(address, browserPort);
          {
            std::lock_guard<std::mutex> hold(servingMutex_);
            serving_.insert(browserPort);
          }
          const int result = handler(worker);
          // The copies stored behind their answers are in place too.
          GetStoreQueue().WaitIdle();
          {
            std::lock_guard<std::mutex> hold(servingMutex_);
            serving_.erase(serving_.find(browserPort));
          }
          servingChanged_.notify_all();
          return result;
        });
    {
      std::lock_guard<std::mutex> hold(LiveMutex());
      Live().insert(this);
    }
    LoopbackClient::SetPeerClosedHook(&WaitUntilServedEverywhere);
    started_ = service_.Start();
    EXPECT_TRUE(started_) << "the service did not start";
    port_ = service_.pool().ListeningPort();
  }

  ~ProxyHarness() {
    {
      std::lock_guard<std::mutex> hold(LiveMutex());
      Live().erase(this);
    }
    service_.Stop();
    DetachLogView(&view_);
    NetSocket::SetWaitSlice(std::chrono::milliseconds(500));
    std::error_code ignored;
    // Read-only directories made by a test must not block the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(dir_, ignored);
  }

  // The socket time-out in seconds; with `slice` the wait slice too (the
  // time-out is seconds x 2 slices).
  static void SetTimeout(int seconds,
                         std::chrono::milliseconds slice = std::chrono::milliseconds(500)) {
    TimeoutValue().store(seconds);
    NetSocket::SetWaitSlice(slice);
  }

  uint16_t port() const { return port_; }
  bool started() const { return started_; }
  ProxySettings& settings() { return settings_; }
  ProxyService& service() { return service_; }
  CapturedLogView& view() { return view_; }
  CacheCare& care() { return care_; }
  QueueFetcher& fetcher() { return fetcher_; }
  ProxyStats& stats() { return stats_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& cacheDir() const { return cacheDir_; }

  // Waits (at most 10 s) until the connection from the browser port `port`
  // is no longer being served; false after the 10 s.
  [[nodiscard]] bool WaitUntilServed(uint16_t port) {
    std::unique_lock<std::mutex> hold(servingMutex_);
    return servingChanged_.wait_for(hold, std::chrono::seconds(10),
                                    [&] { return serving_.count(port) == 0; });
  }

  // The log file's lines after their date and time stamp.
  std::vector<std::string> LogFileTexts() const {
    std::vector<std::string> texts;
    std::ifstream in(logFile_);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "YYYY/MM/DD,HH:MM:SS," is 20 bytes.
      texts.push_back(line.size() >= 20 ? line.substr(20) : line);
    }
    return texts;
  }

  // The access log's lines, without their LF.
  std::vector<std::string> AccessLogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(accessLogFile_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::filesystem::path& accessLogFile() const { return accessLogFile_; }

  // Where the stored copy of `hostAndPath` ("127.0.0.1:8081/dir/name", see
  // HostLevel) lives.
  std::filesystem::path DataFile(const std::string& hostAndPath) const {
    return cacheDir_ / hostAndPath;
  }
  std::filesystem::path HeaderFile(const std::string& hostAndPath) const {
    return cacheDir_ / (hostAndPath + ".Hhd");
  }

 private:
  // Every harness alive in this process (an upstream test runs two).
  static std::mutex& LiveMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<ProxyHarness*>& Live() {
    static std::set<ProxyHarness*> live;
    return live;
  }
  static void WaitUntilServedEverywhere(uint16_t port) {
    std::lock_guard<std::mutex> hold(LiveMutex());
    // A hook has nobody to tell of a time-out: the test's own checks see it.
    for (ProxyHarness* harness : Live()) (void)harness->WaitUntilServed(port);
  }

  static std::atomic<int>& TimeoutValue() {
    static std::atomic<int> value{10};
    return value;
  }
  static int CurrentTimeout() { return TimeoutValue().load(); }

  std::filesystem::path dir_;
  std::filesystem::path cacheDir_;
  std::filesystem::path logFile_;
  std::filesystem::path accessLogFile_;
  ProxySettings settings_;
  CapturedLogView view_;
  SilentMessages messages_;
  // Outlive the service, which stops the care's thread.
  CacheCare care_;
  ProxyStats stats_;
  ProxyService service_{settings_};
  QueueFetcher fetcher_{service_, care_};
  uint16_t port_ = 0;
  bool started_ = false;
  std::mutex servingMutex_;
  std::condition_variable servingChanged_;
  std::multiset<unsigned> serving_;  // browser ports of the connections being served
};

// The cache tree's host level for copies from `origin`: its address and
// its port (never the scheme's default, since tests bind port 0).
inline std::string HostLevel(const OriginServer& origin) {
  return "127.0.0.1:" + std::to_string(origin.port());
}

inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A body of `n` bytes that differs at every position modulo 251, so a splice
// at the wrong offset shows.
inline std::string PatternBody(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i % 251) % 26 + (i / 251) % 3);
  return s;
}

}  // namespace korvane::ktest

namespace korvane::ktest {

// Puts a stored copy of `hostAndPath` into `cacheDir` as the store would
// leave it: the raw header block and the body.
inline void StoreCopy(const std::filesystem::path& cacheDir, const std::string& hostAndPath,
                      std::string_view header, std::string_view body) {
  WriteFileText(cacheDir / (hostAndPath + ".Hhd"), header);
  WriteFileText(cacheDir / hostAndPath, body);
}

inline bool Contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

// An origin that answers every request with a small 200.
inline OriginServer::Script AlwaysOk() {
  return [](const OriginRequest&, int) { return OriginReply::Ok("from origin"); };
}

inline std::string HttpDate(std::time_t t) {
  char text[40];
  FormatHttpDate(t, text, sizeof text);
  return text;
}

inline std::string GetRequest(const std::string& url, std::string_view extraFields = "",
                              std::string_view method = "GET") {
  return std::string(method) + " " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extraFields) + "\r\n";
}

}  // namespace korvane::ktest
