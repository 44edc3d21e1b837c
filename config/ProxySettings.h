#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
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
// Each profile key is one row of the key table (config/ProfileKeyTable.cpp):
// its section, member, default, limits and form. Load, Save and the
// constructor's defaults all walk that table, in the order Save writes the
// keys; a new key is a member, its Get/Set pair below and one row.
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

  // What Reload did.
  struct ReloadResult {
    bool applied = false;  // every setting took the profile's value
    // Not applied although the file was read: the first section the program
    // writes that the file lacks. Empty when the file was missing or could
    // not be read.
    std::string missingSection;
  };
  // Load again while the proxy runs, but only from a profile that can be read
  // whole and holds every section the program writes (ReloadNeedsSection):
  // an empty, garbled or cut-off file is no set of defaults. Otherwise
  // nothing changes (and the file, now unlike the one loaded, is kept by
  // Save as an outside edit). When applied, every setting takes the
  // profile's value, ListenPort and ParallelProcess too (the caller knows
  // which of them need a new start).
  ReloadResult Reload();

  // A value of the profile that its key cannot take as written: a number
  // outside its limits, or a text that is no number (Timeout=abc gives 10).
  struct ClampedValue {
    std::string section;
    std::string key;
    std::string read;  // the value as the file has it
    int used = 0;      // the value taken instead
  };
  // Those the last Load or applied Reload found, in the order of the keys.
  std::vector<ClampedValue> ClampedAtLoad() const;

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
  //
  // A profile edited outside the program is not overwritten: when the
  // profile's bytes differ from those last loaded or saved (or an earlier
  // Save already kept such an edit), Save keeps the file's text and writes
  // only the keys whose values changed through the setters since (the
  // options sheet, the status page's switch); with none, nothing is written
  // (false). LastSave() tells what was done.
  bool Save();
  bool Save(const std::filesystem::path& path);

  // What the last Save of the profile did.
  struct SaveReport {
    bool keptOutsideEdit = false;  // the file had changed outside: its text was kept
    bool written = false;          // the file was written
    // With keptOutsideEdit: the keys written, each as "[Section] Key" (a
    // list by its count key), in the order of the keys.
    std::vector<std::string> keysWritten;
  };
  SaveReport LastSave() const;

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

  int GetProxyActive() const { return Read(proxyActive); }
  bool SetProxyActive(int value) { return Store(proxyActive, value); }
  std::string GetListenPort() const { return Copy(listenPort); }
  bool SetListenPort(TextArg text) { return Store(listenPort, text, kEmptyRefused); }
  int GetParallelProcess() const { return Read(parallelProcess); }
  bool SetParallelProcess(int value) { return Store(parallelProcess, value); }
  int GetUseProxy() const { return Read(useProxy); }
  bool SetUseProxy(int value) { return Store(useProxy, value); }
  std::string GetProxyAddr() const { return Copy(proxyAddr); }
  bool SetProxyAddr(TextArg text) { return Store(proxyAddr, text, kEmptyRefused); }
  std::string GetProxyPort() const { return Copy(proxyPort); }
  bool SetProxyPort(TextArg text) { return Store(proxyPort, text, kEmptyRefused); }
  int GetResumeDownload() const { return Read(resumeDownload); }
  bool SetResumeDownload(int value) { return Store(resumeDownload, value); }
  int GetHttpRetry() const { return Read(httpRetry); }
  bool SetHttpRetry(int value) { return Store(httpRetry, value); }
  int GetTimeout() const { return Read(timeout); }  // seconds
  bool SetTimeout(int seconds) { return Store(timeout, seconds); }
  int GetRetry() const { return Read(retry); }
  bool SetRetry(int value) { return Store(retry, value); }

  int GetCacheActive() const { return Read(cacheActive); }
  bool SetCacheActive(int value) { return Store(cacheActive, value); }
  int GetOfflineMode() const { return Read(offlineMode); }
  // Tells the offline watcher when the value changes.
  bool SetOfflineMode(int value);
  // Called whenever OfflineMode changes, by SetOfflineMode or a Reload, on
  // the thread that changed it and with no lock held; the argument is the new
  // value. One watcher (the fetch queue's); an empty function: none.
  void SetOfflineWatcher(std::function<void(int)> watcher);
  std::string GetForceCacheExt() const { return Copy(forceCacheExt); }
  bool SetForceCacheExt(TextArg text) { return Store(forceCacheExt, text, kEmptyAccepted); }
  std::string GetNoCacheExt() const { return Copy(noCacheExt); }
  bool SetNoCacheExt(TextArg text) { return Store(noCacheExt, text, kEmptyAccepted); }
  int GetAlwaysSendCache() const { return Read(alwaysSendCache); }
  bool SetAlwaysSendCache(int value) { return Store(alwaysSendCache, value); }
  std::string GetCacheDir() const { return Copy(cacheDir); }
  bool SetCacheDir(TextArg text) { return Store(cacheDir, text, kEmptyAccepted); }
  int GetFreshAgeRate() const { return Read(freshAgeRate); }  // percent
  bool SetFreshAgeRate(int percent) { return Store(freshAgeRate, percent); }

  int GetLogActive() const { return Read(logActive); }
  bool SetLogActive(int value) { return Store(logActive, value); }
  std::string GetLogfileName() const { return Copy(logfileName); }
  bool SetLogfileName(TextArg text) { return Store(logfileName, text, kEmptyRefused); }
  int GetClickAction() const { return Read(clickAction); }
  bool SetClickAction(int value) { return Store(clickAction, value); }

  // Our own keys beyond the original profile; each default keeps the
  // original behaviour when the key is missing.
  // ';'-list of ports a CONNECT tunnel may reach; the empty text (no tunnel
  // at all) is accepted.
  std::string GetTunnelPorts() const { return Copy(tunnelPorts); }
  bool SetTunnelPorts(TextArg text) { return Store(tunnelPorts, text, kEmptyAccepted); }
  // Whether `port` is listed in TunnelPorts.
  bool IsTunnelPortAllowed(int port) const;
  int GetTunnelIdle() const { return Read(tunnelIdle); }  // seconds
  bool SetTunnelIdle(int seconds) { return Store(tunnelIdle, seconds); }
  int GetMaxTunnels() const { return Read(maxTunnels); }
  bool SetMaxTunnels(int value) { return Store(maxTunnels, value); }
  int GetKeepAlive() const { return Read(keepAlive); }
  bool SetKeepAlive(int value) { return Store(keepAlive, value); }
  int GetKeepAliveIdle() const { return Read(keepAliveIdle); }  // seconds
  bool SetKeepAliveIdle(int seconds) { return Store(keepAliveIdle, seconds); }
  int GetConditional() const { return Read(conditional); }
  bool SetConditional(int value) { return Store(conditional, value); }
  int GetCacheLimitMB() const { return Read(cacheLimitMB); }  // 0: none
  bool SetCacheLimitMB(int megabytes) { return Store(cacheLimitMB, megabytes); }
  // Empty: no access log; the empty text is accepted.
  std::string GetAccessLogName() const { return Copy(accessLogName); }
  bool SetAccessLogName(TextArg text) { return Store(accessLogName, text, kEmptyAccepted); }

  // Browsers' requests kept with their query string in the access log
  // (0: the query is left out).
  int GetAccessLogQueries() const { return Read(accessLogQueries); }
  bool SetAccessLogQueries(int value) { return Store(accessLogQueries, value); }

  // Offline and search switches of the cache, each 0 when the key is
  // missing: serve a copy when the origin cannot be reached or fails; keep
  // answers to URLs with a query; queue pages asked for offline and fetch
  // them when online; index stored pages for the full-text search.
  int GetServeStaleOnError() const { return Read(serveStaleOnError); }
  bool SetServeStaleOnError(int value) { return Store(serveStaleOnError, value); }
  int GetQueryCopies() const { return Read(queryCopies); }
  bool SetQueryCopies(int value) { return Store(queryCopies, value); }
  int GetFetchQueue() const { return Read(fetchQueue); }
  bool SetFetchQueue(int value) { return Store(fetchQueue, value); }
  int GetSearchIndex() const { return Read(searchIndex); }
  bool SetSearchIndex(int value) { return Store(searchIndex, value); }

  // HTTPS interception ([Https]): 0 (the default) leaves every CONNECT a
  // tunnel. PassHosts is a ';'-list of hosts never opened (PassHostMatch);
  // ExtraRootsFile a PEM file of roots trusted besides the system's. Both
  // texts accept the empty text (none).
  int GetIntercept() const { return Read(intercept); }
  bool SetIntercept(int value) { return Store(intercept, value); }
  std::string GetPassHosts() const { return Copy(passHosts); }
  bool SetPassHosts(TextArg text) { return Store(passHosts, text, kEmptyAccepted); }
  // Whether `host` (a host name or address, without port) is named by
  // PassHosts.
  bool IsPassHost(std::string_view host) const;
  std::string GetExtraRootsFile() const { return Copy(extraRootsFile); }
  bool SetExtraRootsFile(TextArg text) { return Store(extraRootsFile, text, kEmptyAccepted); }

  int GetConvertHost() const { return Read(convertHost); }
  bool SetConvertHost(int value) { return Store(convertHost, value); }
  int GetConvertURL() const { return Read(convertURL); }
  bool SetConvertURL(int value) { return Store(convertURL, value); }

  int GetInTaskTray() const { return window.InTaskTray(); }
  void SetInTaskTray(int value) { (void)Store(window.inTaskTray_, value); }
  int GetLeft() const { return window.Left(); }
  void SetLeft(int value) { (void)Store(window.left_, value); }
  int GetTop() const { return window.Top(); }
  void SetTop(int value) { (void)Store(window.top_, value); }
  int GetWidth() const { return window.Width(); }
  void SetWidth(int value) { (void)Store(window.width_, value); }
  int GetHeight() const { return window.Height(); }
  void SetHeight(int value) { (void)Store(window.height_, value); }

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
  // One row of the profile's key table (config/ProfileKey.h).
  struct ProfileKey;
  // Every key in the order Save writes them: the one table that gives each
  // key its section, member, default, limits and form.
  static std::span<const ProfileKey> ProfileKeys();
  // Whether a reload refuses a profile without `section`.
  static bool ReloadNeedsSection(std::string_view section);
  // The first section a reload needs that `ini` lacks, or empty.
  static std::string_view MissingSection(const ProfileFile& ini);

  static constexpr bool kEmptyAccepted = true;
  static constexpr bool kEmptyRefused = false;

  static int Read(const std::atomic<int>& member) {
    return member.load(std::memory_order_relaxed);
  }
  bool Store(std::atomic<int>& member, int value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    member.store(value, std::memory_order_relaxed);
    return true;
  }
  std::string Copy(const std::string& member) const;
  // Stores `text` unless it is absent, or empty where the empty text is
  // refused.
  bool Store(std::string& member, TextArg text, bool emptyAllowed);

  std::atomic<int>& NumberOf(const ProfileKey& key);
  const std::atomic<int>& NumberOf(const ProfileKey& key) const;
  void LoadKey(const ProfileFile& ini, const ProfileKey& key);
  void SaveKey(ProfileFile& ini, const ProfileKey& key) const;
  bool LoadLocked(const ProfileFile& ini, std::optional<std::string> fileText);
  bool SaveLocked(const std::filesystem::path& path);
  bool SaveChangedKeys(ProfileFile& ini, const std::filesystem::path& path);
  // The lines `key` writes, as a profile of their own: what a save compares.
  std::string Rendered(const ProfileKey& key) const;
  // The file now holds `fileText`, and every key its present value.
  void NoteSynced(std::optional<std::string> fileText);
  void NoteIfClamped(const ProfileFile& ini, const ProfileKey& key, int used);
  bool GetReadCacheDirLocked(int i, std::string& text) const;

  // The lists, each read and written with its count key by a pair of its own.
  void LoadReadCacheDirs(const ProfileFile& ini, const ProfileKey& row);
  void SaveReadCacheDirs(ProfileFile& ini, const ProfileKey& row) const;
  void LoadClientList(const ProfileFile& ini, const ProfileKey& row);
  void SaveClientList(ProfileFile& ini, const ProfileKey& row) const;
  void LoadDenyList(const ProfileFile& ini, const ProfileKey& row);
  void SaveDenyList(ProfileFile& ini, const ProfileKey& row) const;
  void LoadReqFilters(const ProfileFile& ini, const ProfileKey& row);
  void SaveReqFilters(ProfileFile& ini, const ProfileKey& row) const;
  void LoadResFilters(const ProfileFile& ini, const ProfileKey& row);
  void SaveResFilters(ProfileFile& ini, const ProfileKey& row) const;

  // Guards every member below that is not atomic; writers of the atomics
  // hold it too, so Load and Save see one consistent set.
  mutable std::recursive_mutex lock;

  std::filesystem::path profilePath;            // guarded by lock
  bool loaded = false;                          // guarded by lock
  // What the program last knew the profile to hold, guarded by lock: its
  // bytes (none: there was no file) and each key's lines (Rendered), as
  // last loaded or saved. A save that kept an outside edit sets
  // keepingOutsideEdit until the next load: the file then holds values the
  // program never read, which a whole save would overwrite.
  std::optional<std::string> syncedText;
  std::vector<std::string> syncedKeys;
  bool keepingOutsideEdit = false;
  std::vector<ClampedValue> clamped;  // guarded by lock
  SaveReport lastSave;                // guarded by lock
  std::function<std::vector<std::string>()> localAddressSource;  // guarded by lock
  std::function<void(int)> offlineWatcher;  // guarded by lock

  // The single settings; the constructor gives each its default from the
  // key table. Texts are guarded by lock.
  std::atomic<int> proxyActive;
  std::string listenPort;
  std::atomic<int> parallelProcess;
  std::atomic<int> useProxy;
  std::string proxyAddr;
  std::string proxyPort;
  std::atomic<int> resumeDownload;
  std::atomic<int> httpRetry;
  std::atomic<int> timeout;
  std::atomic<int> retry;
  std::atomic<int> cacheActive;
  std::atomic<int> offlineMode;
  std::string forceCacheExt;
  std::string noCacheExt;
  std::atomic<int> alwaysSendCache;
  std::string cacheDir;
  std::atomic<int> freshAgeRate;
  std::atomic<int> logActive;
  std::string logfileName;
  std::atomic<int> clickAction;
  std::atomic<int> convertHost;
  std::atomic<int> convertURL;
  std::string tunnelPorts;
  std::atomic<int> tunnelIdle;
  std::atomic<int> maxTunnels;
  std::atomic<int> keepAlive;
  std::atomic<int> keepAliveIdle;
  std::atomic<int> conditional;
  std::atomic<int> cacheLimitMB;
  std::string accessLogName;
  std::atomic<int> accessLogQueries;
  std::atomic<int> serveStaleOnError;
  std::atomic<int> queryCopies;
  std::atomic<int> fetchQueue;
  std::atomic<int> searchIndex;
  std::atomic<int> intercept;
  std::string passHosts;
  std::string extraRootsFile;
  WindowSettings window;  // atomics; written under lock

  // guarded by lock; an append of a directory already listed is refused
  IndexedList<std::string> readCacheDirs{
      [](const std::string& a, const std::string& b) { return a == b; }};
  ClientList clientList;        // guarded by lock, own addresses included
  DenyList denyList;            // guarded by lock
  HeaderFilterList reqFilters;  // guarded by lock
  HeaderFilterList resFilters;  // guarded by lock
};

// The one process-wide store, created on first use and alive until the
// process ends. The service loads it at start and saves it at stop; every
// thread reads it through here. Unit tests may construct their own stores.
ProxySettings& GetProxySettings();

}  // namespace korvane
