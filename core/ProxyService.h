#pragma once
// The one object that owns the proxy at run time: the settings it loads and
// saves, the log file and the worker pool. Start once, Stop once.
//
// Threads: Start, Stop and StateSummary on the main (GUI) thread; LogEvent and
// LogTransfer from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "core/BackgroundJob.h"
#include "core/MessageSink.h"
#include "core/RequestHandler.h"
#include "core/WorkerPool.h"
#include "log/AccessLog.h"
#include "log/ProxyLog.h"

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

  // Loads the profile, checks CacheDir, opens the log file, starts the workers
  // and the listener. True when the proxy accepts connections.
  bool Start();
  // Stops the listener and the workers, saves the profile (only if Start
  // loaded it), writes the stop line and closes the log file. Safe to call
  // after a failed Start or without Start; a second call does nothing.
  void Stop();

  // Writes `line` to the log file when LogActive is on.
  void LogEvent(std::string_view line);
  // Writes a transfer line when LogActive is on; `kind` 0 "N", 1 "R", else "W".
  void LogTransfer(std::string_view method, std::string_view url, std::string_view status,
                   int kind);
  // "Korvane" plus the state suffix for the tray tip.
  std::string StateSummary() const;

  ProxySettings& settings() { return settings_; }
  ProxyLog& log() { return log_; }
  // The access log ([Logfile] AccessLogName, opened by Start below the
  // profile's directory, closed by Stop); any thread may Write to it.
  AccessLog& accessLog() { return accessLog_; }
  // Opens the log files again by name (after a rotation; SIGHUP).
  void ReopenLogs() { accessLog_.Reopen(); }
  WorkerPool& pool() { return pool_; }

 private:
  void Show(const std::string& text, MessageIcon icon);

  ProxySettings& settings_;
  ProxyLog log_;
  AccessLog accessLog_;
  WorkerPool pool_;
  MessageSink* messageSink_ = nullptr;
  BackgroundJob* backgroundJob_ = nullptr;
  bool loaded_ = false;   // Start loaded the profile, so Stop may save it
  bool stopped_ = false;
};

// The process-wide service (constructed on first use, never started by itself).
ProxyService& GetProxyService();
