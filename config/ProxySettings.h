#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextArg.h"
#include "config/ClientList.h"
#include "config/DenyEntry.h"
#include "config/DenyList.h"
#include "config/FieldClass.h"
#include "config/HeaderFilterEntry.h"
#include "config/HeaderFilterList.h"
#include "config/IndexedList.h"
#include "config/WindowSettings.h"

namespace korvane {

// The whole configuration of the proxy: the single settings named by their
// profile keys, five lists and this computer's own addresses. The lists and
// the window placement are classes of their own (ClientList, DenyList,
// HeaderFilterList, WindowSettings), held here under the one lock; this
// class forwards to them and is the one place that loads and saves the
// profile.
//
// Thread safety: every operation may be called from any thread. Flags and
// integers are single atomic values, read without the lock. Every setter,
// list operation, matching rule, Load and Save holds `lock` (recursive, no
// time limit) for its whole run; text getters return a copy taken under it.
// Under the lock the store calls nothing outside itself but its own list
// classes (which take no lock), text copying, comparison and (Load/Save
// only) file I/O, so no other lock is ever taken while it is held.
//
// Flags are 0 for off and anything else for on; Load stores exactly 0 or 1.
// Setters store what they are given without range checks; the limits of the
// profile apply at Load only.
//
// Texts are UTF-8 byte strings. Case-insensitive comparisons fold ASCII
// letters only; other bytes compare exactly.
class ProfileFile;

class ProxySettings {
 public:
  // The settings as a fresh profile gives them; IsLoaded() is false until
  // Load has run.
  ProxySettings();
  ProxySettings(const ProxySettings&) = delete;
  ProxySettings& operator=(const ProxySettings&) = delete;
  virtual ~ProxySettings();

  // ---- Profile ---------------------------------------------------------

  // "korvane.ini" in the directory of the running executable. Empty when the
  // executable's path cannot be read.
  static std::filesystem::path DefaultProfilePath();

  // The file Load() and Save() use; DefaultProfilePath() until set.
  void SetProfilePath(const std::filesystem::path& path);
  std::filesystem::path GetProfilePath() const;

  // Fills every member from the profile (a missing file, section or key
  // gives the defaults) and finds this computer's own addresses. Always returns true; after
  // it IsLoaded() is true. Load(path) first makes path the profile path.
  bool Load();
  bool Load(const std::filesystem::path& path);

  // Load again while the proxy runs, but only from a profile that exists and
  // can be read: a missing or unreadable profile changes nothing and gives
  // false. Every setting then takes the profile's value, ListenPort and
  // ParallelProcess too (the caller knows which of them need a new start).
  bool Reload();

  // A log file name as the proxy opens it: taken relative to the profile's
  // directory unless it is absolute (ProfileLocation::ResolveAgainstProfile).
  std::string ResolveLogName(std::string_view name) const;

  // Writes every member to the profile, replacing values in place and leaving
  // unrelated lines alone; the new file replaces the old one in one rename,
  // so a failed write leaves the old profile intact, and a read-only profile
  // is not written at all. Refuses (returns false, writes nothing) when Load
  // has never run, so that an unloaded store never overwrites the user's
  // profile with defaults. Otherwise returns whether the file was written.
  // Save(path) writes to path instead of the profile path, without changing
  // it.
  bool Save();
  bool Save(const std::filesystem::path& path);

  // True once Load has run on this store.
  bool IsLoaded() const;

  // Replaces how Load finds this computer's own addresses (by default:
  // FindLocalAddresses). Texts that are no address are dropped. Tests give
  // fixed answers here so that nothing depends on the machine. The second
  // form is for a source that knows one address, or none (the empty text).
  void SetLocalAddressSource(std::function<std::vector<std::string>()> source);
  void SetLocalAddressSource(std::function<std::string()> source);
  // The default source: the address of every network interface of this
  // machine, IPv4 and IPv6 (getifaddrs), each once; empty on failure.
  static std::vector<std::string> FindLocalAddresses();

  // True when `path` (or CacheDir, when none is given) names an existing
  // directory that may serve as a cache: not empty, and "<path>/." exists.
  // A root directory fails. Slashes are appended only when the last byte is
  // not one.
  bool CheckCacheDir(TextArg path = std::nullopt) const;

  // ---- Single settings -------------------------------------------------
  // Text setters return false and keep the old value when given no text;
  // SetListenPort, SetProxyAddr, SetProxyPort and SetLogfileName refuse the
  // empty text as well. Flag and integer setters always store and return
  // true.

  // This computer's own addresses as Load found them, in text form.
  std::vector<std::string> GetLocalAddresses() const;

  int GetProxyActive() const { return proxyActive.load(std::memory_order_relaxed); }
  bool SetProxyActive(int value);
  std::string GetListenPort() const;
  bool SetListenPort(TextArg text);
  int GetParallelProcess() const { return parallelProcess.load(std::memory_order_relaxed); }
  bool SetParallelProcess(int value);
  int GetUseProxy() const { return useProxy.load(std::memory_order_relaxed); }
  bool SetUseProxy(int value);
  std::string GetProxyAddr() const;
  bool SetProxyAddr(TextArg text);
  std::string GetProxyPort() const;
  bool SetProxyPort(TextArg text);
  int GetResumeDownload() const { return resumeDownload.load(std::memory_order_relaxed); }
  bool SetResumeDownload(int value);
  int GetHttpRetry() const { return httpRetry.load(std::memory_order_relaxed); }
  bool SetHttpRetry(int value);
  int GetTimeout() const { return timeout.load(std::memory_order_relaxed); }  // seconds
  bool SetTimeout(int seconds);
  int GetRetry() const { return retry.load(std::memory_order_relaxed); }
  bool SetRetry(int value);

  int GetCacheActive() const { return cacheActive.load(std::memory_order_relaxed); }
  bool SetCacheActive(int value);
  int GetOfflineMode() const { return offlineMode.load(std::memory_order_relaxed); }
  bool SetOfflineMode(int value);
  std::string GetForceCacheExt() const;
  bool SetForceCacheExt(TextArg text);  // the empty text is accepted
  std::string GetNoCacheExt() const;
  bool SetNoCacheExt(TextArg text);  // the empty text is accepted
  int GetAlwaysSendCache() const { return alwaysSendCache.load(std::memory_order_relaxed); }
  bool SetAlwaysSendCache(int value);
  std::string GetCacheDir() const;
  bool SetCacheDir(TextArg text);  // the empty text is accepted
  int GetFreshAgeRate() const { return freshAgeRate.load(std::memory_order_relaxed); }  // percent
  bool SetFreshAgeRate(int percent);

  int GetLogActive() const { return logActive.load(std::memory_order_relaxed); }
  bool SetLogActive(int value);
  std::string GetLogfileName() const;
  bool SetLogfileName(TextArg text);
  int GetClickAction() const { return clickAction.load(std::memory_order_relaxed); }
  bool SetClickAction(int value);

  // Our own keys beyond the original profile; each default keeps the
  // original behaviour when the key is missing.
  std::string GetTunnelPorts() const;  // ';'-list of ports a CONNECT tunnel may reach
  bool SetTunnelPorts(TextArg text);   // the empty text is accepted (no tunnel at all)
  // Whether `port` is listed in TunnelPorts.
  bool IsTunnelPortAllowed(int port) const;
  int GetTunnelIdle() const { return tunnelIdle.load(std::memory_order_relaxed); }  // seconds
  bool SetTunnelIdle(int seconds);
  int GetMaxTunnels() const { return maxTunnels.load(std::memory_order_relaxed); }
  bool SetMaxTunnels(int value);
  int GetKeepAlive() const { return keepAlive.load(std::memory_order_relaxed); }
  bool SetKeepAlive(int value);
  int GetKeepAliveIdle() const { return keepAliveIdle.load(std::memory_order_relaxed); }  // seconds
  bool SetKeepAliveIdle(int seconds);
  int GetConditional() const { return conditional.load(std::memory_order_relaxed); }
  bool SetConditional(int value);
  int GetCacheLimitMB() const { return cacheLimitMB.load(std::memory_order_relaxed); }  // 0: none
  bool SetCacheLimitMB(int megabytes);
  int GetServeStaleOnError() const { return serveStaleOnError.load(std::memory_order_relaxed); }
  bool SetServeStaleOnError(int value);
  int GetQueryCopies() const { return queryCopies.load(std::memory_order_relaxed); }
  bool SetQueryCopies(int value);
  int GetFetchQueue() const { return fetchQueue.load(std::memory_order_relaxed); }
  bool SetFetchQueue(int value);
  int GetSearchIndex() const { return searchIndex.load(std::memory_order_relaxed); }
  bool SetSearchIndex(int value);
  std::string GetAccessLogName() const;  // empty: no access log
  bool SetAccessLogName(TextArg text);   // the empty text is accepted

  int GetConvertHost() const { return convertHost.load(std::memory_order_relaxed); }
  bool SetConvertHost(int value);
  int GetConvertURL() const { return convertURL.load(std::memory_order_relaxed); }
  bool SetConvertURL(int value);

  int GetInTaskTray() const { return window.InTaskTray(); }
  void SetInTaskTray(int value);
  int GetLeft() const { return window.Left(); }
  void SetLeft(int value);
  int GetTop() const { return window.Top(); }
  void SetTop(int value);
  int GetWidth() const { return window.Width(); }
  void SetWidth(int value);
  int GetHeight() const { return window.Height(); }
  void SetHeight(int value);

  // ---- Lists -----------------------------------------------------------
  // Indices count from 0; an index is valid when 0 <= i < count. A get
  // fills its outputs and returns true only for a valid index.
  //
  // Set rule, common to the five set operations (IndexedList); the text,
  // url or name decides:
  //  - none (std::nullopt / nullptr): remove entry i, later entries move
  //    down; false when i is not valid;
  //  - i at or beyond the end: append at the end (at index count, not at i)
  //    and return true; the client, read-only directory and both filter
  //    lists first compare the new text or name exactly with every entry and
  //    append nothing (false) when an equal one exists; the deny list appends
  //    without that test;
  //  - i valid: replace entry i (every member of a record), no duplicate
  //    test, true.
  // A negative index is invalid: nothing is read, removed or replaced.
  // Client entries are IPv4 or IPv6 addresses or CIDR ranges (ClientList).

  bool GetClientAddr(int i, std::string& text) const;
  bool SetClientAddr(int i, TextArg text);
  int ClientAddrCount() const;

  bool GetReadCacheDir(int i, std::string& text) const;
  bool SetReadCacheDir(int i, TextArg text);
  int ReadCacheDirCount() const;
  // A copy of the whole list in search order, taken in one step.
  std::vector<std::string> ReadCacheDirs() const;

  bool GetDenyEntry(int i, std::string& url, std::string& extensions, int& passListed) const;
  bool GetDenyEntry(int i, DenyEntry& entry) const;
  bool SetDenyEntry(int i, TextArg url, std::string_view extensions, int passListed);
  int DenyEntryCount() const;

  bool GetReqFilter(int i, std::string& name, std::string& value, int& deleteField) const;
  bool GetReqFilter(int i, HeaderFilterEntry& entry) const;
  bool SetReqFilter(int i, TextArg name, std::string_view value, int deleteField);
  int ReqFilterCount() const;

  bool GetResFilter(int i, std::string& name, std::string& value, int& deleteField) const;
  bool GetResFilter(int i, HeaderFilterEntry& entry) const;
  bool SetResFilter(int i, TextArg name, std::string_view value, int deleteField);
  int ResFilterCount() const;

  // ---- Matching rules --------------------------------------------------

  // The free function ExtensionListMatch (config/ExtensionListMatch.h).
  static bool ExtensionListMatch(std::string_view extension, std::string_view list);

  // ExtensionListMatch of the extension with ForceCacheExt / NoCacheExt.
  bool IsForceCacheExt(std::string_view extension) const;
  bool IsNoCacheExt(std::string_view extension) const;

  // DenyList::IsDenied on the deny list: true when it refuses the request.
  bool IsUrlDenied(std::string_view url, std::string_view extension) const;

  // ClientList::IsAllowed: true when a browser at `address` (IPv4, IPv6 or
  // IPv4-mapped IPv6 text) may use the proxy. An empty client list admits
  // only this computer (every loopback address and its own addresses);
  // otherwise an entry must hold the address, and an entry holding one of
  // this computer's addresses admits it under all of them.
  bool IsClientAllowed(std::string_view address) const;

  // HeaderFilterList's classifiers.
  static FieldClass ClassifyRequestField(TextArg name);
  static FieldClass ClassifyResponseField(TextArg name);

 private:
  bool LoadLocked(const ProfileFile& ini);
  bool SaveLocked(const std::filesystem::path& path) const;
  bool GetReadCacheDirLocked(int i, std::string& text) const;

  // Guards every member below that is not atomic; writers of the atomics
  // hold it too, so Load and Save see one consistent set.
  mutable std::recursive_mutex lock;

  std::filesystem::path profilePath;            // guarded by lock
  bool loaded = false;                          // guarded by lock
  std::function<std::vector<std::string>()> localAddressSource;  // guarded by lock

  std::atomic<int> proxyActive{1};
  std::string listenPort{"8080"};  // guarded by lock
  std::atomic<int> parallelProcess{8};
  std::atomic<int> useProxy{0};
  std::string proxyAddr;           // guarded by lock
  std::string proxyPort{"8080"};   // guarded by lock
  std::atomic<int> resumeDownload{1};
  std::atomic<int> httpRetry{1};
  std::atomic<int> timeout{120};
  std::atomic<int> retry{10};
  std::atomic<int> cacheActive{1};
  std::atomic<int> offlineMode{0};
  std::string forceCacheExt{"jpg;gif;jpeg;"};  // guarded by lock
  std::string noCacheExt{"cgi;"};             // guarded by lock
  std::atomic<int> alwaysSendCache{1};
  std::string cacheDir;                       // guarded by lock
  // guarded by lock; an append of a directory already listed is refused
  IndexedList<std::string> readCacheDirs{
      [](const std::string& a, const std::string& b) { return a == b; }};
  std::atomic<int> freshAgeRate{20};
  std::atomic<int> logActive{1};
  std::string logfileName{"Palisor.log"};     // guarded by lock
  std::atomic<int> clickAction{0};
  ClientList clientList;                      // guarded by lock, own addresses included
  DenyList denyList;                          // guarded by lock
  std::atomic<int> convertHost{0};
  std::atomic<int> convertURL{0};
  HeaderFilterList reqFilters;  // guarded by lock
  HeaderFilterList resFilters;  // guarded by lock
  std::string tunnelPorts{"443;"};  // guarded by lock
  std::atomic<int> tunnelIdle{600};
  std::atomic<int> maxTunnels{256};
  std::atomic<int> keepAlive{0};
  std::atomic<int> keepAliveIdle{15};
  std::atomic<int> conditional{0};
  std::atomic<int> cacheLimitMB{0};
  std::atomic<int> serveStaleOnError{0};
  std::atomic<int> queryCopies{0};
  std::atomic<int> fetchQueue{0};
  std::atomic<int> searchIndex{0};
  std::string accessLogName;  // guarded by lock
  WindowSettings window;  // atomics; written under lock
};

// The one process-wide store, created on first use and alive until the
// process ends. The service loads it at start and saves it at stop; every
// thread reads it through here. Unit tests may construct their own stores.
ProxySettings& GetProxySettings();

}  // namespace korvane
