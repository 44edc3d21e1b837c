#pragma once
// The one object that owns the proxy at run time: the settings it loads and
// saves, the log file, the worker pool and the event thread that relays
// tunnels. Start once, Stop once.
//
// Threads: Start, Stop and StateSummary on the main (GUI) thread; LogEvent and
// LogTransfer from any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "core/BackgroundJob.h"
#include "core/MessageSink.h"
#include "net/EventLoop.h"
#include "net/Interception.h"
#include "core/RequestHandler.h"
#include "net/TunnelRelay.h"
#include "core/WorkerPool.h"
#include "log/AccessLog.h"
#include "log/ProxyLog.h"

namespace korvane {

class ProxySettings;

class ProxyService {
 public:
  // Uses the process-wide store GetProxySettings() unless given another one.
  ProxyService();
  explicit ProxyService(ProxySettings& settings);
  virtual ~ProxyService();
  ProxyService(const ProxyService&) = delete;
  ProxyService& operator=(const ProxyService&) = delete;

  // Installed before Start: what each worker runs per connection, and where
  // start-up and stop problems are shown (stderr when none is set).
  void SetRequestHandler(RequestHandler handler);
  void SetMessageSink(MessageSink* sink);
  // Runs beside the workers from a successful Start to Stop (not owned;
  // null: none).
  void SetBackgroundJob(BackgroundJob* job) { backgroundJob_ = job; }
  // One more such job (not owned), started after that one and stopped
  // before the listener and the workers, so that nothing it does meets a
  // stopping pool.
  void AddBackgroundJob(BackgroundJob* job) { moreJobs_.push_back(job); }

  // Loads the profile, checks CacheDir, opens the log file, starts the workers
  // and the listener. True when the proxy accepts connections.
  bool Start();
  // Stops the listener and the workers, then the event thread (every tunnel
  // closed and reported), saves the profile (only if Start
  // loaded it), writes the stop line and closes the log file. Safe to call
  // after a failed Start or without Start; a second call does nothing.
  void Stop();

  // What Reload did, for the caller to report.
  struct ReloadOutcome {
    bool running = false;      // false: not started (or stopped); nothing was done
    bool profileRead = false;  // false: the profile was not taken; settings unchanged
    // Not taken although read: the section the profile lacks (also written
    // to the log file). Empty when the file could not be read at all.
    std::string missingSection;
    std::string runningPort;   // the port the listener keeps until the next start
    std::string nextPort;      // ListenPort as loaded; differs when the profile changed it
    int runningWorkers = 0;    // the workers started (ParallelProcess at start)
    int nextWorkers = 0;       // ParallelProcess as loaded
    bool logOpen = false;      // the log file is open again
  };
  // While running: reopens the log file (so that a file moved away is
  // replaced by a new one) and loads the profile again. Every setting read at
  // the moment of use applies at once, LogfileName included; the listening
  // port and the number of workers keep their running values until the next
  // start, while the settings (and so the profile saved at stop) keep the
  // loaded ones. A profile that cannot be read leaves every setting as it
  // was. A log file that cannot be opened turns LogActive off, with the same
  // warning as at start.
  ReloadOutcome Reload();

  // Writes `line` to the log file when LogActive is on.
  void LogEvent(std::string_view line);
  // Writes a transfer line when LogActive is on (see ProxyLog::WriteTransfer).
  void LogTransfer(std::string_view method, std::string_view url, std::string_view status,
                   TransferSource source);
  // "Korvane" plus the state suffix for the tray tip.
  std::string StateSummary() const;

  // Tunnels open now (any thread; the status bar and the tray show it).
  [[nodiscard]] int OpenTunnelCount() const { return tunnels_.OpenCount(); }

  ProxySettings& settings() { return settings_; }
  EventLoop& eventLoop() { return eventLoop_; }
  TunnelRelay& tunnels() { return tunnels_; }
  ProxyLog& log() { return log_; }
  // The access log ([Logfile] AccessLogName, a relative name taken like the
  // log file's; opened by Start and again by Reload, closed by Stop); any
  // thread may Write to it.
  AccessLog& accessLog() { return accessLog_; }
  WorkerPool& pool() { return pool_; }
  // The shared state of HTTPS interception, opened by Start when
  // [Https] Intercept is on (a problem is shown then, and interception
  // stays off for the run), else by the first OpenInterception.
  Interception& interception() { return interception_; }
  // Opens interception for this profile when not done yet: the authority
  // beside the profile, the further roots of ExtraRootsFile. true ready.
  bool OpenInterception();
  // The folder that holds the local authority of `profile` (the profile's
  // own folder, made absolute).
  static std::filesystem::path AuthorityFolder(const std::filesystem::path& profile);
  // The authority's certificate as PEM (korvane-ca.pem beside `profile`),
  // making the authority first when there is none: for `--ca-cert` and the
  // desktop program's export. true with `pem`, or false with `problem`.
  static bool AuthorityCertificatePem(const std::filesystem::path& profile, std::string& pem,
                                      std::string& problem);

 private:
  void Show(const std::string& text, MessageIcon icon);
  // The desktop's text, or the terminal's (which names the profile key to
  // fix) when the sink's reader is korvane-server's standard error.
  const char* ForReader(const char* desktopText, const char* terminalText) const;
  // What to say when the listener could not bind `port`, by the reason.
  std::string ListenFailureText(const std::string& port) const;
  // Opens LogfileName (relative to the profile's folder); on failure warns
  // and turns LogActive off.
  void OpenLogFile();
  void OpenAccessLog();
  // Log file lines for the values the last load could not take as written,
  // and for a save that kept a profile edited outside the program.
  void LogClampedValues();
  void LogKeptProfile();

  ProxySettings& settings_;
  ProxyLog log_;
  AccessLog accessLog_;
  WorkerPool pool_;
  // Relays the tunnels; idle browser connections may be parked there too.
  EventLoop eventLoop_;
  TunnelRelay tunnels_;
  Interception interception_;
  MessageSink* messageSink_ = nullptr;
  BackgroundJob* backgroundJob_ = nullptr;
  std::vector<BackgroundJob*> moreJobs_;
  bool loaded_ = false;   // Start loaded the profile, so Stop may save it
  bool stopped_ = false;
  bool started_ = false;  // Start succeeded and Stop has not run
  std::string runningPort_;  // the ListenPort the listener was started with
  int runningWorkers_ = 0;
};

// The process-wide service (constructed on first use, never started by itself).
ProxyService& GetProxyService();

}  // namespace korvane
