#include "config/ProxySettings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <utility>

#include "base/AsciiCase.h"
#include "config/ExtensionListMatch.h"
#include "config/ProfileFile.h"
#include "config/ProfileLocation.h"

namespace korvane {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Section names of the profile.
constexpr std::string_view kProxyServer = "ProxyServer";
constexpr std::string_view kCache = "Cache";
constexpr std::string_view kLogfile = "Logfile";
constexpr std::string_view kClient = "Client";
constexpr std::string_view kDenyAddr = "DenyAddr";
constexpr std::string_view kHttpReqFilter = "HttpReqFilter";
constexpr std::string_view kHttpResFilter = "HttpResFilter";
constexpr std::string_view kWindow = "Window";

// How many entries of each list the profile may bring in.
constexpr std::uint32_t kMaxReadCacheDirs = 100;
constexpr std::uint32_t kMaxClientAddrs = 100;
constexpr std::uint32_t kMaxDenyEntries = 1000;
constexpr std::uint32_t kMaxResFilters = 100;


// A profile number brought into [min, max], both compared as unsigned
// numbers: a negative number in the file is a very large one here.
int Limited(std::uint32_t value, std::uint32_t min, std::uint32_t max) {
  if (value >= max) return static_cast<int>(max);
  if (value <= min) return static_cast<int>(min);
  return static_cast<int>(value);
}

std::string Indexed(std::string_view key, std::size_t i) {
  return std::string(key) + std::to_string(i);
}

std::string Number(int value) { return std::to_string(value); }

// A list of texts kept as `countKey`=n and `key`0 .. `key`n-1. Reading takes
// at most `max`, drops empty texts and hands each other one to `append`.
template <typename Append>
void ReadTextList(const ProfileFile& ini, std::string_view section, std::string_view countKey,
                  std::string_view key, std::uint32_t max, Append append) {
  const int n = Limited(ini.GetInt(section, countKey, 0), 0, max);
  for (int i = 0; i < n; ++i) {
    auto text = ini.GetString(section, Indexed(key, i), "");
    if (!text.empty()) append(std::move(text));
  }
}

// Writes entries 0 .. count-1, each got by `get(i, text)`.
template <typename Get>
void WriteTextList(ProfileFile& ini, std::string_view section, std::string_view countKey,
                   std::string_view key, int count, Get get) {
  ini.WriteString(section, countKey, std::to_string(count));
  std::string text;
  for (int i = 0; i < count && get(i, text); ++i) ini.WriteString(section, Indexed(key, i), text);
}

std::string Switch(int value) { return value != 0 ? "1" : "0"; }

}  // namespace

ProxySettings::ProxySettings() : profilePath(DefaultProfilePath()) {}

ProxySettings::~ProxySettings() = default;

ProxySettings& GetProxySettings() {
  // Never destroyed: worker threads that outlive main's return must not find
  // the store gone.
  static ProxySettings* const settings = new ProxySettings();
  return *settings;
}

// ---- Profile -------------------------------------------------------------

std::filesystem::path ProxySettings::DefaultProfilePath() {
  const std::filesystem::path dir = ProfileLocation::ExecutableDir();
  if (dir.empty()) return {};
  return dir / ProfileLocation::kProfileName;
}

std::string ProxySettings::ResolveLogName(std::string_view name) const {
  return ProfileLocation::ResolveAgainstProfile(name, GetProfilePath());
}

void ProxySettings::SetProfilePath(const std::filesystem::path& path) {
  Guard guard(lock);
  profilePath = path;
}

std::filesystem::path ProxySettings::GetProfilePath() const {
  Guard guard(lock);
  return profilePath;
}

bool ProxySettings::IsLoaded() const {
  Guard guard(lock);
  return loaded;
}

void ProxySettings::SetLocalAddressSource(std::function<std::vector<std::string>()> source) {
  Guard guard(lock);
  localAddressSource = std::move(source);
}

void ProxySettings::SetLocalAddressSource(std::function<std::string()> source) {
  if (!source) {
    SetLocalAddressSource(std::function<std::vector<std::string>()>());
    return;
  }
  SetLocalAddressSource([one = std::move(source)]() -> std::vector<std::string> {
    std::string address = one();
    if (address.empty()) return {};
    return {std::move(address)};
  });
}

std::vector<std::string> ProxySettings::FindLocalAddresses() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return {};
  std::vector<IpAddress> found;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    std::optional<IpAddress> address;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      address = IpAddress::FromV4Bytes(reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      address = IpAddress::FromV6Bytes(in6->sin6_addr.s6_addr);
    }
    if (address && std::find(found.begin(), found.end(), *address) == found.end()) {
      found.push_back(*address);
    }
  }
  ::freeifaddrs(interfaces);
  std::vector<std::string> texts;
  for (const auto& address : found) texts.push_back(address.ToString());
  return texts;
}

bool ProxySettings::Load(const std::filesystem::path& path) {
  SetProfilePath(path);
  return Load();
}

namespace {

// This computer's own addresses as `source` (or the system) names them.
// Asking the system may take a while: callers run it outside the lock.
std::vector<IpAddress> OwnAddresses(const std::function<std::vector<std::string>()>& source) {
  std::vector<IpAddress> own;
  for (const auto& text : source ? source() : ProxySettings::FindLocalAddresses()) {
    if (auto address = IpAddress::Parse(text)) own.push_back(*address);
  }
  return own;
}

}  // namespace

bool ProxySettings::Load() {
  std::function<std::vector<std::string>()> source;
  {
    Guard guard(lock);
    source = localAddressSource;
  }
  std::vector<IpAddress> own = OwnAddresses(source);
  Guard guard(lock);
  clientList.SetOwnAddresses(std::move(own));
  ProfileFile ini;
  // An unreadable profile reads like a missing one: every setting takes its
  // default.
  (void)ini.Read(profilePath);
  return LoadLocked(ini);
}

bool ProxySettings::Reload() {
  std::function<std::vector<std::string>()> source;
  std::filesystem::path path;
  {
    Guard guard(lock);
    source = localAddressSource;
    path = profilePath;
  }
  // Read before anything changes: a profile that is gone or cannot be read
  // must not turn the running settings into defaults.
  ProfileFile ini;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || !ini.Read(path)) return false;
  std::vector<IpAddress> own = OwnAddresses(source);
  Guard guard(lock);
  if (profilePath != path) return false;  // moved meanwhile: what was read is not the profile
  clientList.SetOwnAddresses(std::move(own));
  return LoadLocked(ini);
}

bool ProxySettings::LoadLocked(const ProfileFile& ini) {

  const auto flag = [&](std::string_view section, std::string_view key, std::uint32_t fallback) {
    return ini.GetInt(section, key, fallback) != 0 ? 1 : 0;
  };
  const auto number = [&](std::string_view section, std::string_view key, std::uint32_t fallback) {
    return static_cast<int>(ini.GetInt(section, key, fallback));
  };
  const auto limited = [&](std::string_view section, std::string_view key, std::uint32_t fallback,
                           std::uint32_t min, std::uint32_t max) {
    return Limited(ini.GetInt(section, key, fallback), min, max);
  };

  proxyActive = flag(kProxyServer, "ProxyActive", 1);
  listenPort = ini.GetString(kProxyServer, "ListenPort", "8080");
  parallelProcess = limited(kProxyServer, "ParallelProcess", 8, 1, 64);
  useProxy = flag(kProxyServer, "UseProxy", 0);
  proxyAddr = ini.GetString(kProxyServer, "ProxyAddr", "");
  proxyPort = ini.GetString(kProxyServer, "ProxyPort", "8080");
  resumeDownload = flag(kProxyServer, "ResumeDownload", 1);
  httpRetry = flag(kProxyServer, "HttpRetry", 1);
  timeout = limited(kProxyServer, "Timeout", 120, 10, 900);
  retry = limited(kProxyServer, "Retry", 10, 1, 255);
  clickAction = limited(kProxyServer, "ClickAction", 0, 0, 3);
  tunnelPorts = ini.GetString(kProxyServer, "TunnelPorts", "443;");
  tunnelIdle = limited(kProxyServer, "TunnelIdle", 600, 10, 86400);
  maxTunnels = limited(kProxyServer, "MaxTunnels", 256, 1, 4096);
  keepAlive = flag(kProxyServer, "KeepAlive", 0);
  keepAliveIdle = limited(kProxyServer, "KeepAliveIdle", 15, 1, 3600);

  cacheActive = flag(kCache, "CacheActive", 1);
  offlineMode = flag(kCache, "OfflineMode", 0);
  forceCacheExt = ini.GetString(kCache, "ForceCacheExt", "jpg;gif;jpeg;");
  noCacheExt = ini.GetString(kCache, "NoCacheExt", "cgi;");
  alwaysSendCache = flag(kCache, "AlwaysSendCache", 1);
  freshAgeRate = number(kCache, "FreshAgeRate", 20);
  cacheDir = ini.GetString(kCache, "CacheDir", "");
  readCacheDirs.Clear();
  ReadTextList(ini, kCache, "ReadCacheDirNum", "ReadCacheDir", kMaxReadCacheDirs,
               [&](std::string text) { readCacheDirs.Append(std::move(text)); });
  conditional = flag(kCache, "Conditional", 0);
  cacheLimitMB = limited(kCache, "CacheLimitMB", 0, 0, 1048576);
  serveStaleOnError = flag(kCache, "ServeStaleOnError", 0);
  queryCopies = flag(kCache, "QueryCopies", 0);
  fetchQueue = flag(kCache, "FetchQueue", 0);
  searchIndex = flag(kCache, "SearchIndex", 0);

  logfileName = ini.GetString(kLogfile, "LogfileName", "Palisor.log");
  logActive = flag(kLogfile, "LogActive", 1);
  accessLogName = ini.GetString(kLogfile, "AccessLogName", "");

  clientList.Clear();
  ReadTextList(ini, kClient, "ClientAddrNum", "ClientAddr", kMaxClientAddrs,
               [&](std::string text) { clientList.Append(std::move(text)); });

  {
    const int n = limited(kDenyAddr, "DenyUrlNum", 0, 0, kMaxDenyEntries);
    denyList.Clear();
    for (int i = 0; i < n; ++i) {
      DenyEntry entry(ini.GetString(kDenyAddr, Indexed("DenyUrl", i), ""),
                      ini.GetString(kDenyAddr, Indexed("DenyExt", i), ""),
                      flag(kDenyAddr, Indexed("DenyExcept", i), 0));
      // A record with an empty url would refuse every request.
      if (!entry.url.empty()) denyList.Append(std::move(entry));
    }
  }

  convertHost = flag(kHttpReqFilter, "ConvertHost", 0);
  convertURL = flag(kHttpReqFilter, "ConvertURL", 0);
  reqFilters.Clear();
  // Only the Referer switch is kept for requests; the other keys of the
  // section are written for the record but never read back.
  if (ascii::EqualsIgnoreCase(ini.GetString(kHttpReqFilter, "ReqHeader00", ""), "referer")) {
    reqFilters.Append(HeaderFilterEntry("Referer", 1, ""));
  }

  {
    const int n = limited(kHttpResFilter, "ResConvNum", 0, 0, kMaxResFilters);
    resFilters.Clear();
    for (int i = 0; i < n; ++i) {
      auto name = ini.GetString(kHttpResFilter, Indexed("ResHeader", i), "");
      if (ClassifyResponseField(name) != FieldClass::FieldFilterable || name.empty()) continue;
      resFilters.Append(HeaderFilterEntry(std::move(name),
                                          flag(kHttpResFilter, Indexed("ResDel", i), 0),
                                          ini.GetString(kHttpResFilter, Indexed("ResVal", i), "")));
    }
  }

  window.SetInTaskTray(flag(kWindow, "InTaskTray", 0));
  // Window origins are signed: only the far right and bottom are limited.
  window.SetLeft(WindowSettings::LimitOrigin(number(kWindow, "Left", 0)));
  window.SetTop(WindowSettings::LimitOrigin(number(kWindow, "Top", 0)));
  window.SetWidth(number(kWindow, "Width", 0));
  window.SetHeight(number(kWindow, "Height", 0));

  loaded = true;
  return true;
}

bool ProxySettings::Save() {
  Guard guard(lock);
  return SaveLocked(profilePath);
}

bool ProxySettings::Save(const std::filesystem::path& path) {
  Guard guard(lock);
  return SaveLocked(path);
}

bool ProxySettings::SaveLocked(const std::filesystem::path& path) const {
  // A store that never read the profile holds only defaults; writing them
  // would wipe the user's settings.
  if (!loaded || path.empty()) return false;
  ProfileFile ini;
  if (!ini.Read(path)) return false;

  ini.WriteString(kProxyServer, "ProxyActive", Switch(proxyActive));
  ini.WriteString(kProxyServer, "ListenPort", listenPort);
  ini.WriteString(kProxyServer, "ParallelProcess", Number(parallelProcess));
  ini.WriteString(kProxyServer, "UseProxy", Switch(useProxy));
  ini.WriteString(kProxyServer, "ProxyAddr", proxyAddr);
  ini.WriteString(kProxyServer, "ProxyPort", proxyPort);
  ini.WriteString(kProxyServer, "ResumeDownload", Switch(resumeDownload));
  ini.WriteString(kProxyServer, "HttpRetry", Switch(httpRetry));
  ini.WriteString(kProxyServer, "Timeout", Number(timeout));
  ini.WriteString(kProxyServer, "Retry", Number(retry));
  ini.WriteString(kProxyServer, "ClickAction", Number(clickAction));
  ini.WriteString(kProxyServer, "TunnelPorts", tunnelPorts);
  ini.WriteString(kProxyServer, "TunnelIdle", Number(tunnelIdle));
  ini.WriteString(kProxyServer, "MaxTunnels", Number(maxTunnels));
  ini.WriteString(kProxyServer, "KeepAlive", Switch(keepAlive));
  ini.WriteString(kProxyServer, "KeepAliveIdle", Number(keepAliveIdle));

  ini.WriteString(kCache, "CacheActive", Switch(cacheActive));
  ini.WriteString(kCache, "OfflineMode", Switch(offlineMode));
  ini.WriteString(kCache, "ForceCacheExt", forceCacheExt);
  ini.WriteString(kCache, "NoCacheExt", noCacheExt);
  ini.WriteString(kCache, "AlwaysSendCache", Switch(alwaysSendCache));
  ini.WriteString(kCache, "FreshAgeRate", Number(freshAgeRate));
  ini.WriteString(kCache, "CacheDir", cacheDir);
  WriteTextList(ini, kCache, "ReadCacheDirNum", "ReadCacheDir", readCacheDirs.Count(),
                [&](int i, std::string& text) { return GetReadCacheDirLocked(i, text); });
  ini.WriteString(kCache, "Conditional", Switch(conditional));
  ini.WriteString(kCache, "CacheLimitMB", Number(cacheLimitMB));

  ini.WriteString(kLogfile, "LogActive", Switch(logActive));
  ini.WriteString(kLogfile, "LogfileName", logfileName);
  ini.WriteString(kLogfile, "AccessLogName", accessLogName);

  WriteTextList(ini, kClient, "ClientAddrNum", "ClientAddr", clientList.Count(),
                [&](int i, std::string& text) { return clientList.Get(i, text); });

  const auto& denied = denyList.Records();
  ini.WriteString(kDenyAddr, "DenyUrlNum", std::to_string(denied.size()));
  for (std::size_t i = 0; i < denied.size(); ++i) {
    ini.WriteString(kDenyAddr, Indexed("DenyUrl", i), denied[i].url);
    ini.WriteString(kDenyAddr, Indexed("DenyExt", i), denied[i].extensions);
    ini.WriteString(kDenyAddr, Indexed("DenyExcept", i), Switch(denied[i].passListed));
  }

  ini.WriteString(kHttpReqFilter, "ConvertHost", Switch(convertHost));
  ini.WriteString(kHttpReqFilter, "ConvertURL", Switch(convertURL));
  const auto& requestFields = reqFilters.Records();
  ini.WriteString(kHttpReqFilter, "ReqConvNum", std::to_string(requestFields.size()));
  for (std::size_t i = 0; i < requestFields.size(); ++i) {
    // One fixed key for the name: the request side keeps a single switch.
    ini.WriteString(kHttpReqFilter, "ReqHeader00", requestFields[i].name);
    ini.WriteString(kHttpReqFilter, Indexed("ReqDel", i), Switch(requestFields[i].deleteField));
    ini.WriteString(kHttpReqFilter, Indexed("ReqVal", i), requestFields[i].value);
  }
  // Load reads the switch from ReqHeader00 alone, whatever the count says: a
  // name left there from an earlier save would switch it on again at the
  // next start.
  if (requestFields.empty() && ini.GetString(kHttpReqFilter, "ReqHeader00")) {
    ini.WriteString(kHttpReqFilter, "ReqHeader00", "");
  }

  const auto& responseFields = resFilters.Records();
  ini.WriteString(kHttpResFilter, "ResConvNum", std::to_string(responseFields.size()));
  for (std::size_t i = 0; i < responseFields.size(); ++i) {
    ini.WriteString(kHttpResFilter, Indexed("ResHeader", i), responseFields[i].name);
    ini.WriteString(kHttpResFilter, Indexed("ResDel", i), Switch(responseFields[i].deleteField));
    ini.WriteString(kHttpResFilter, Indexed("ResVal", i), responseFields[i].value);
  }

  ini.WriteString(kWindow, "InTaskTray", Switch(window.InTaskTray()));
  ini.WriteString(kWindow, "Left", Number(window.Left()));
  ini.WriteString(kWindow, "Top", Number(window.Top()));
  ini.WriteString(kWindow, "Width", Number(window.Width()));
  ini.WriteString(kWindow, "Height", Number(window.Height()));

  return ini.Write(path);
}

bool ProxySettings::CheckCacheDir(TextArg path) const {
  std::string dir = path ? std::string(path.value()) : GetCacheDir();
  if (dir.empty() || dir.find('\0') != std::string::npos) return false;
  if (dir.back() != '/') dir += '/';
  // The directory's own "." entry exists only for a directory.
  dir += '.';
  struct stat found {};
  if (::stat(dir.c_str(), &found) != 0 || !S_ISDIR(found.st_mode)) return false;
  // The root of the file system is no place for a cache tree.
  struct stat root {};
  if (::stat("/", &root) == 0 && root.st_dev == found.st_dev && root.st_ino == found.st_ino) {
    return false;
  }
  return true;
}

// ---- Single settings -----------------------------------------------------

namespace {

// Stores `text` into `member` unless it is absent, or empty where the empty
// text is refused.
bool StoreText(std::string& member, TextArg text, bool emptyAllowed) {
  if (!text) return false;
  if (!emptyAllowed && text.value().empty()) return false;
  try {
    member.assign(text.value());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ProxySettings::GetLocalAddresses() const {
  Guard guard(lock);
  std::vector<std::string> texts;
  for (const auto& address : clientList.OwnAddresses()) texts.push_back(address.ToString());
  return texts;
}

#define KORVANE_INT_SETTER(Name, member)  \
  bool ProxySettings::Set##Name(int value) { \
    Guard guard(lock);                      \
    member = value;                         \
    return true;                            \
  }
#define KORVANE_WINDOW_SETTER(Name)         \
  void ProxySettings::Set##Name(int value) { \
    Guard guard(lock);                      \
    window.Set##Name(value);                \
  }
#define KORVANE_TEXT_SETTING(Name, member, emptyAllowed)   \
  std::string ProxySettings::Get##Name() const {          \
    Guard guard(lock);                                    \
    return member;                                        \
  }                                                       \
  bool ProxySettings::Set##Name(TextArg text) {           \
    Guard guard(lock);                                    \
    return StoreText(member, text, emptyAllowed);         \
  }

KORVANE_INT_SETTER(ProxyActive, proxyActive)
KORVANE_TEXT_SETTING(ListenPort, listenPort, false)
KORVANE_INT_SETTER(ParallelProcess, parallelProcess)
KORVANE_INT_SETTER(UseProxy, useProxy)
KORVANE_TEXT_SETTING(ProxyAddr, proxyAddr, false)
KORVANE_TEXT_SETTING(ProxyPort, proxyPort, false)
KORVANE_INT_SETTER(ResumeDownload, resumeDownload)
KORVANE_INT_SETTER(HttpRetry, httpRetry)
KORVANE_INT_SETTER(Timeout, timeout)
KORVANE_INT_SETTER(Retry, retry)
KORVANE_INT_SETTER(CacheActive, cacheActive)
KORVANE_INT_SETTER(OfflineMode, offlineMode)
KORVANE_TEXT_SETTING(ForceCacheExt, forceCacheExt, true)
KORVANE_TEXT_SETTING(NoCacheExt, noCacheExt, true)
KORVANE_INT_SETTER(AlwaysSendCache, alwaysSendCache)
KORVANE_TEXT_SETTING(CacheDir, cacheDir, true)
KORVANE_INT_SETTER(FreshAgeRate, freshAgeRate)
KORVANE_INT_SETTER(LogActive, logActive)
KORVANE_TEXT_SETTING(LogfileName, logfileName, false)
KORVANE_INT_SETTER(ClickAction, clickAction)
KORVANE_TEXT_SETTING(TunnelPorts, tunnelPorts, true)
KORVANE_INT_SETTER(TunnelIdle, tunnelIdle)
KORVANE_INT_SETTER(MaxTunnels, maxTunnels)
KORVANE_INT_SETTER(KeepAlive, keepAlive)
KORVANE_INT_SETTER(KeepAliveIdle, keepAliveIdle)
KORVANE_INT_SETTER(Conditional, conditional)
KORVANE_INT_SETTER(CacheLimitMB, cacheLimitMB)
KORVANE_INT_SETTER(ServeStaleOnError, serveStaleOnError)
KORVANE_INT_SETTER(QueryCopies, queryCopies)
KORVANE_INT_SETTER(FetchQueue, fetchQueue)
KORVANE_INT_SETTER(SearchIndex, searchIndex)
KORVANE_TEXT_SETTING(AccessLogName, accessLogName, true)
KORVANE_INT_SETTER(ConvertHost, convertHost)
KORVANE_INT_SETTER(ConvertURL, convertURL)
KORVANE_WINDOW_SETTER(InTaskTray)
KORVANE_WINDOW_SETTER(Left)
KORVANE_WINDOW_SETTER(Top)
KORVANE_WINDOW_SETTER(Width)
KORVANE_WINDOW_SETTER(Height)

bool ProxySettings::IsTunnelPortAllowed(int port) const {
  Guard guard(lock);
  std::string_view list(tunnelPorts);
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    std::string_view item = list.substr(0, end);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    int value = 0;
    bool digits = !item.empty() && item.size() <= 5;
    for (char c : item) {
      if (c < '0' || c > '9') digits = false;
      else value = value * 10 + (c - '0');
    }
    if (digits && value == port) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

#undef KORVANE_INT_SETTER
#undef KORVANE_WINDOW_SETTER
#undef KORVANE_TEXT_SETTING

// ---- Lists ---------------------------------------------------------------

bool ProxySettings::GetReadCacheDirLocked(int i, std::string& text) const {
  const std::string* found = readCacheDirs.At(i);
  if (found == nullptr) return false;
  text = *found;
  return true;
}

bool ProxySettings::GetClientAddr(int i, std::string& text) const {
  Guard guard(lock);
  return clientList.Get(i, text);
}

bool ProxySettings::SetClientAddr(int i, TextArg text) {
  Guard guard(lock);
  return clientList.Set(i, text);
}

int ProxySettings::ClientAddrCount() const {
  Guard guard(lock);
  return clientList.Count();
}

bool ProxySettings::GetReadCacheDir(int i, std::string& text) const {
  Guard guard(lock);
  return GetReadCacheDirLocked(i, text);
}

bool ProxySettings::SetReadCacheDir(int i, TextArg text) {
  Guard guard(lock);
  return readCacheDirs.Set(i, text.has_value(), [&] { return std::string(text.value()); });
}

int ProxySettings::ReadCacheDirCount() const {
  Guard guard(lock);
  return readCacheDirs.Count();
}

std::vector<std::string> ProxySettings::ReadCacheDirs() const {
  Guard guard(lock);
  return readCacheDirs.Items();
}

bool ProxySettings::GetDenyEntry(int i, std::string& url, std::string& extensions,
                                 int& passListed) const {
  DenyEntry entry;
  if (!GetDenyEntry(i, entry)) return false;
  url = std::move(entry.url);
  extensions = std::move(entry.extensions);
  passListed = entry.passListed;
  return true;
}

bool ProxySettings::GetDenyEntry(int i, DenyEntry& entry) const {
  Guard guard(lock);
  return denyList.Get(i, entry);
}

bool ProxySettings::SetDenyEntry(int i, TextArg url, std::string_view extensions,
                                 int passListed) {
  Guard guard(lock);
  return denyList.Set(i, url, extensions, passListed);
}

int ProxySettings::DenyEntryCount() const {
  Guard guard(lock);
  return denyList.Count();
}

namespace {

bool CopyFilter(const HeaderFilterList& list, int i, std::string& name, std::string& value,
                int& deleteField) {
  HeaderFilterEntry entry;
  if (!list.Get(i, entry)) return false;
  name = std::move(entry.name);
  value = std::move(entry.value);
  deleteField = entry.deleteField;
  return true;
}

}  // namespace

bool ProxySettings::GetReqFilter(int i, std::string& name, std::string& value,
                                 int& deleteField) const {
  Guard guard(lock);
  return CopyFilter(reqFilters, i, name, value, deleteField);
}

bool ProxySettings::GetReqFilter(int i, HeaderFilterEntry& entry) const {
  Guard guard(lock);
  return reqFilters.Get(i, entry);
}

bool ProxySettings::SetReqFilter(int i, TextArg name, std::string_view value, int deleteField) {
  Guard guard(lock);
  return reqFilters.Set(i, name, value, deleteField);
}

int ProxySettings::ReqFilterCount() const {
  Guard guard(lock);
  return reqFilters.Count();
}

bool ProxySettings::GetResFilter(int i, std::string& name, std::string& value,
                                 int& deleteField) const {
  Guard guard(lock);
  return CopyFilter(resFilters, i, name, value, deleteField);
}

bool ProxySettings::GetResFilter(int i, HeaderFilterEntry& entry) const {
  Guard guard(lock);
  return resFilters.Get(i, entry);
}

bool ProxySettings::SetResFilter(int i, TextArg name, std::string_view value, int deleteField) {
  Guard guard(lock);
  return resFilters.Set(i, name, value, deleteField);
}

int ProxySettings::ResFilterCount() const {
  Guard guard(lock);
  return resFilters.Count();
}

// ---- Matching rules ------------------------------------------------------

bool ProxySettings::ExtensionListMatch(std::string_view extension, std::string_view list) {
  return korvane::ExtensionListMatch(extension, list);
}

bool ProxySettings::IsForceCacheExt(std::string_view extension) const {
  Guard guard(lock);
  return korvane::ExtensionListMatch(extension, forceCacheExt);
}

bool ProxySettings::IsNoCacheExt(std::string_view extension) const {
  Guard guard(lock);
  return korvane::ExtensionListMatch(extension, noCacheExt);
}

bool ProxySettings::IsUrlDenied(std::string_view url, std::string_view extension) const {
  Guard guard(lock);
  return denyList.IsDenied(url, extension);
}

bool ProxySettings::IsClientAllowed(std::string_view address) const {
  Guard guard(lock);
  return clientList.IsAllowed(address);
}

FieldClass ProxySettings::ClassifyRequestField(TextArg name) {
  return HeaderFilterList::ClassifyRequestField(name);
}

FieldClass ProxySettings::ClassifyResponseField(TextArg name) {
  return HeaderFilterList::ClassifyResponseField(name);
}

}  // namespace korvane
