#include "config/ProxySettings.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "config/ProfileFile.h"
#include "config/ProfileLocation.h"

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

// The furthest right or down a window may be placed at start.
constexpr int kMaxWindowOrigin = 2048;

constexpr std::string_view kLoopback = "127.0.0.1";

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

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
// at most `max` and drops empty texts.
std::vector<std::string> ReadTextList(const ProfileFile& ini, std::string_view section,
                                      std::string_view countKey, std::string_view key,
                                      std::uint32_t max) {
  std::vector<std::string> list;
  const int n = Limited(ini.GetInt(section, countKey, 0), 0, max);
  for (int i = 0; i < n; ++i) {
    auto text = ini.GetString(section, Indexed(key, i), "");
    if (!text.empty()) list.push_back(std::move(text));
  }
  return list;
}

void WriteTextList(ProfileFile& ini, std::string_view section, std::string_view countKey,
                   std::string_view key, const std::vector<std::string>& list) {
  ini.WriteString(section, countKey, std::to_string(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) ini.WriteString(section, Indexed(key, i), list[i]);
}
std::string Switch(int value) { return value != 0 ? "1" : "0"; }

// The set rule shared by the five lists. `same` tells whether an existing
// element blocks an append of `made`; `make` builds the new element.
template <typename T, typename Make, typename Same>
bool SetListEntry(std::vector<T>& list, int i, bool given, bool testDuplicates, Make make,
                  Same same) {
  const auto count = static_cast<int>(list.size());
  if (!given) {
    if (i < 0 || i >= count) return false;
    list.erase(list.begin() + i);
    return true;
  }
  if (i < 0) return false;
  try {
    T made = make();
    if (i >= count) {
      if (testDuplicates &&
          std::any_of(list.begin(), list.end(), [&](const T& e) { return same(e, made); })) {
        return false;
      }
      list.push_back(std::move(made));
    } else {
      list[static_cast<std::size_t>(i)] = std::move(made);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

template <typename T>
bool ValidIndex(const std::vector<T>& list, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < list.size();
}

// Request fields that forwarding through the proxy cannot do without.
constexpr std::array<std::string_view, 6> kRequestRequired = {
    "Host",               // names the origin; HTTP/1.1 requests are invalid without it
    "Content-Length",     // frames a request body
    "Transfer-Encoding",  // frames a request body sent in chunks
    "Content-Type",       // without it the server cannot read a posted form
    "Connection",         // hop-by-hop control that the proxy answers itself
    "Expect",             // a client waiting for "100 Continue" would hang without it
};

// Request fields HTTP does not let an intermediary change or drop.
constexpr std::array<std::string_view, 8> kRequestRestricted = {
    "Authorization",        // a proxy must not modify the client's credentials
    "Proxy-Authorization",  // credentials for the proxy chain, not for filtering
    "Cache-Control",        // cache directives must be passed through
    "Pragma",               // the older no-cache directive, passed through the same way
    "Max-Forwards",         // every intermediary must check and decrement it
    "Via",                  // every proxy must add itself to the chain, none may drop it
    "TE",                   // hop-by-hop: negotiated per connection
    "Upgrade",              // hop-by-hop: only a connection's endpoints may switch protocol
};

// Response fields without which the browser cannot receive the answer.
constexpr std::array<std::string_view, 5> kResponseRequired = {
    "Content-Length",     // frames the body
    "Transfer-Encoding",  // frames a body sent in chunks
    "Content-Range",      // places a partial body; resumed downloads rely on it
    "Connection",         // the proxy ends every answer with its own "close"
    "Location",           // a redirect leads nowhere without it
};

// Response fields an intermediary must not modify: the validators and
// expiry that caches downstream (and this one) judge a copy by, and the
// origin's cache directives.
constexpr std::array<std::string_view, 5> kResponseRestricted = {
    "ETag",              // validator of the copy
    "Last-Modified",     // validator, and the base of the freshness estimate
    "Expires",           // the origin's expiry time
    "Content-Location",  // identifies the representation sent
    "Cache-Control",     // cache directives must be passed through
};

int Classify(TextArg name, std::span<const std::string_view> required,
             std::span<const std::string_view> restricted) {
  if (!name) return FieldRequired;
  const auto trimmed = TrimBlanks(name.value());
  for (const auto listed : required) {
    if (EqualsIgnoringAsciiCase(trimmed, listed)) return FieldRequired;
  }
  for (const auto listed : restricted) {
    if (EqualsIgnoringAsciiCase(trimmed, listed)) return FieldRestricted;
  }
  return FieldFilterable;
}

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

void ProxySettings::SetLocalAddressSource(std::function<std::string()> source) {
  Guard guard(lock);
  localAddressSource = std::move(source);
}

std::string ProxySettings::FindLocalAddress() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::string address;
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (found->ai_family == AF_INET &&
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
    address = text;
  }
  ::freeaddrinfo(found);
  return address;
}

bool ProxySettings::Load(const std::filesystem::path& path) {
  SetProfilePath(path);
  return Load();
}

bool ProxySettings::Load() {
  std::function<std::string()> source;
  {
    Guard guard(lock);
    source = localAddressSource;
  }
  // The name lookup may take a while; it runs outside the lock.
  std::string address = source ? source() : FindLocalAddress();
  Guard guard(lock);
  localAddress = std::move(address);
  ProfileFile ini;
  // An unreadable profile reads like a missing one: every setting takes its
  // default.
  (void)ini.Read(profilePath);
  return LoadLocked(ini);
}

bool ProxySettings::Reload() {
  std::function<std::string()> source;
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
  std::string address = source ? source() : FindLocalAddress();
  Guard guard(lock);
  if (profilePath != path) return false;  // moved meanwhile: what was read is not the profile
  localAddress = std::move(address);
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
  readCacheDirs = ReadTextList(ini, kCache, "ReadCacheDirNum", "ReadCacheDir", kMaxReadCacheDirs);
  conditional = flag(kCache, "Conditional", 0);
  cacheLimitMB = limited(kCache, "CacheLimitMB", 0, 0, 1048576);

  logfileName = ini.GetString(kLogfile, "LogfileName", "Palisor.log");
  logActive = flag(kLogfile, "LogActive", 1);
  accessLogName = ini.GetString(kLogfile, "AccessLogName", "");

  clientAddrs = ReadTextList(ini, kClient, "ClientAddrNum", "ClientAddr", kMaxClientAddrs);

  {
    const int n = limited(kDenyAddr, "DenyUrlNum", 0, 0, kMaxDenyEntries);
    denyList.clear();
    for (int i = 0; i < n; ++i) {
      DenyEntry entry(ini.GetString(kDenyAddr, Indexed("DenyUrl", i), ""),
                      ini.GetString(kDenyAddr, Indexed("DenyExt", i), ""),
                      flag(kDenyAddr, Indexed("DenyExcept", i), 0));
      // A record with an empty url would refuse every request.
      if (!entry.url.empty()) denyList.push_back(std::move(entry));
    }
    denyFoldedStale = true;
  }

  convertHost = flag(kHttpReqFilter, "ConvertHost", 0);
  convertURL = flag(kHttpReqFilter, "ConvertURL", 0);
  reqFilters.clear();
  // Only the Referer switch is kept for requests; the other keys of the
  // section are written for the record but never read back.
  if (EqualsIgnoringAsciiCase(ini.GetString(kHttpReqFilter, "ReqHeader00", ""), "referer")) {
    reqFilters.emplace_back("Referer", 1, "");
  }

  {
    const int n = limited(kHttpResFilter, "ResConvNum", 0, 0, kMaxResFilters);
    resFilters.clear();
    for (int i = 0; i < n; ++i) {
      auto name = ini.GetString(kHttpResFilter, Indexed("ResHeader", i), "");
      if (ClassifyResponseField(name) != FieldFilterable || name.empty()) continue;
      resFilters.emplace_back(std::move(name), flag(kHttpResFilter, Indexed("ResDel", i), 0),
                              ini.GetString(kHttpResFilter, Indexed("ResVal", i), ""));
    }
  }

  inTaskTray = flag(kWindow, "InTaskTray", 0);
  // Window origins are signed: a window on a screen left of or above the
  // primary one, or a maximised one, sits at negative coordinates, and those
  // are kept for the shell to bring onto a screen. Only the far right and
  // bottom are limited.
  left = std::min(number(kWindow, "Left", 0), kMaxWindowOrigin);
  top = std::min(number(kWindow, "Top", 0), kMaxWindowOrigin);
  width = number(kWindow, "Width", 0);
  height = number(kWindow, "Height", 0);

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
  WriteTextList(ini, kCache, "ReadCacheDirNum", "ReadCacheDir", readCacheDirs);
  ini.WriteString(kCache, "Conditional", Switch(conditional));
  ini.WriteString(kCache, "CacheLimitMB", Number(cacheLimitMB));

  ini.WriteString(kLogfile, "LogActive", Switch(logActive));
  ini.WriteString(kLogfile, "LogfileName", logfileName);
  ini.WriteString(kLogfile, "AccessLogName", accessLogName);

  WriteTextList(ini, kClient, "ClientAddrNum", "ClientAddr", clientAddrs);

  ini.WriteString(kDenyAddr, "DenyUrlNum", std::to_string(denyList.size()));
  for (std::size_t i = 0; i < denyList.size(); ++i) {
    ini.WriteString(kDenyAddr, Indexed("DenyUrl", i), denyList[i].url);
    ini.WriteString(kDenyAddr, Indexed("DenyExt", i), denyList[i].extensions);
    ini.WriteString(kDenyAddr, Indexed("DenyExcept", i), Switch(denyList[i].passListed));
  }

  ini.WriteString(kHttpReqFilter, "ConvertHost", Switch(convertHost));
  ini.WriteString(kHttpReqFilter, "ConvertURL", Switch(convertURL));
  ini.WriteString(kHttpReqFilter, "ReqConvNum", std::to_string(reqFilters.size()));
  for (std::size_t i = 0; i < reqFilters.size(); ++i) {
    // One fixed key for the name: the request side keeps a single switch.
    ini.WriteString(kHttpReqFilter, "ReqHeader00", reqFilters[i].name);
    ini.WriteString(kHttpReqFilter, Indexed("ReqDel", i), Switch(reqFilters[i].deleteField));
    ini.WriteString(kHttpReqFilter, Indexed("ReqVal", i), reqFilters[i].value);
  }
  // Load reads the switch from ReqHeader00 alone, whatever the count says: a
  // name left there from an earlier save would switch it on again at the
  // next start.
  if (reqFilters.empty() && ini.GetString(kHttpReqFilter, "ReqHeader00")) {
    ini.WriteString(kHttpReqFilter, "ReqHeader00", "");
  }

  ini.WriteString(kHttpResFilter, "ResConvNum", std::to_string(resFilters.size()));
  for (std::size_t i = 0; i < resFilters.size(); ++i) {
    ini.WriteString(kHttpResFilter, Indexed("ResHeader", i), resFilters[i].name);
    ini.WriteString(kHttpResFilter, Indexed("ResDel", i), Switch(resFilters[i].deleteField));
    ini.WriteString(kHttpResFilter, Indexed("ResVal", i), resFilters[i].value);
  }

  ini.WriteString(kWindow, "InTaskTray", Switch(inTaskTray));
  ini.WriteString(kWindow, "Left", Number(left));
  ini.WriteString(kWindow, "Top", Number(top));
  ini.WriteString(kWindow, "Width", Number(width));
  ini.WriteString(kWindow, "Height", Number(height));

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

std::string ProxySettings::GetLocalAddress() const {
  Guard guard(lock);
  return localAddress;
}

#define KORVANE_INT_SETTER(Name, member)  \
  bool ProxySettings::Set##Name(int value) { \
    Guard guard(lock);                      \
    member = value;                         \
    return true;                            \
  }
#define KORVANE_VOID_SETTER(Name, member) \
  void ProxySettings::Set##Name(int value) { \
    Guard guard(lock);                      \
    member = value;                         \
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
KORVANE_TEXT_SETTING(AccessLogName, accessLogName, true)
KORVANE_INT_SETTER(ConvertHost, convertHost)
KORVANE_INT_SETTER(ConvertURL, convertURL)
KORVANE_VOID_SETTER(InTaskTray, inTaskTray)
KORVANE_VOID_SETTER(Left, left)
KORVANE_VOID_SETTER(Top, top)
KORVANE_VOID_SETTER(Width, width)
KORVANE_VOID_SETTER(Height, height)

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
#undef KORVANE_VOID_SETTER
#undef KORVANE_TEXT_SETTING

// ---- Lists ---------------------------------------------------------------

namespace {

bool GetText(const std::vector<std::string>& list, int i, std::string& text) {
  if (!ValidIndex(list, i)) return false;
  text = list[static_cast<std::size_t>(i)];
  return true;
}

bool SetText(std::vector<std::string>& list, int i, TextArg text) {
  return SetListEntry(
      list, i, text.has_value(), /*testDuplicates=*/true,
      [&] { return std::string(text.value()); },
      [](const std::string& a, const std::string& b) { return a == b; });
}

bool GetFilter(const std::vector<HeaderFilterEntry>& list, int i, std::string& name,
               std::string& value, int& deleteField) {
  if (!ValidIndex(list, i)) return false;
  const auto& entry = list[static_cast<std::size_t>(i)];
  name = entry.name;
  value = entry.value;
  deleteField = entry.deleteField;
  return true;
}

bool SetFilter(std::vector<HeaderFilterEntry>& list, int i, TextArg name, std::string_view value,
               int deleteField) {
  return SetListEntry(
      list, i, name.has_value(), /*testDuplicates=*/true,
      [&] { return HeaderFilterEntry(std::string(name.value()), deleteField, std::string(value)); },
      [](const HeaderFilterEntry& a, const HeaderFilterEntry& b) { return a.name == b.name; });
}

}  // namespace

bool ProxySettings::GetClientAddr(int i, std::string& text) const {
  Guard guard(lock);
  return GetText(clientAddrs, i, text);
}

bool ProxySettings::SetClientAddr(int i, TextArg text) {
  Guard guard(lock);
  return SetText(clientAddrs, i, text);
}

int ProxySettings::ClientAddrCount() const {
  Guard guard(lock);
  return static_cast<int>(clientAddrs.size());
}

bool ProxySettings::GetReadCacheDir(int i, std::string& text) const {
  Guard guard(lock);
  return GetText(readCacheDirs, i, text);
}

bool ProxySettings::SetReadCacheDir(int i, TextArg text) {
  Guard guard(lock);
  return SetText(readCacheDirs, i, text);
}

int ProxySettings::ReadCacheDirCount() const {
  Guard guard(lock);
  return static_cast<int>(readCacheDirs.size());
}

std::vector<std::string> ProxySettings::ReadCacheDirs() const {
  Guard guard(lock);
  return readCacheDirs;
}

bool ProxySettings::GetDenyEntry(int i, std::string& url, std::string& extensions,
                                 int& passListed) const {
  Guard guard(lock);
  if (!ValidIndex(denyList, i)) return false;
  const auto& entry = denyList[static_cast<std::size_t>(i)];
  url = entry.url;
  extensions = entry.extensions;
  passListed = entry.passListed;
  return true;
}

bool ProxySettings::GetDenyEntry(int i, DenyEntry& entry) const {
  return GetDenyEntry(i, entry.url, entry.extensions, entry.passListed);
}

bool ProxySettings::SetDenyEntry(int i, TextArg url, std::string_view extensions,
                                 int passListed) {
  Guard guard(lock);
  denyFoldedStale = true;
  return SetListEntry(
      denyList, i, url.has_value(), /*testDuplicates=*/false,
      [&] { return DenyEntry(std::string(url.value()), std::string(extensions), passListed); },
      [](const DenyEntry&, const DenyEntry&) { return false; });
}

int ProxySettings::DenyEntryCount() const {
  Guard guard(lock);
  return static_cast<int>(denyList.size());
}

bool ProxySettings::GetReqFilter(int i, std::string& name, std::string& value,
                                 int& deleteField) const {
  Guard guard(lock);
  return GetFilter(reqFilters, i, name, value, deleteField);
}

bool ProxySettings::GetReqFilter(int i, HeaderFilterEntry& entry) const {
  return GetReqFilter(i, entry.name, entry.value, entry.deleteField);
}

bool ProxySettings::SetReqFilter(int i, TextArg name, std::string_view value, int deleteField) {
  Guard guard(lock);
  return SetFilter(reqFilters, i, name, value, deleteField);
}

int ProxySettings::ReqFilterCount() const {
  Guard guard(lock);
  return static_cast<int>(reqFilters.size());
}

bool ProxySettings::GetResFilter(int i, std::string& name, std::string& value,
                                 int& deleteField) const {
  Guard guard(lock);
  return GetFilter(resFilters, i, name, value, deleteField);
}

bool ProxySettings::GetResFilter(int i, HeaderFilterEntry& entry) const {
  return GetResFilter(i, entry.name, entry.value, entry.deleteField);
}

bool ProxySettings::SetResFilter(int i, TextArg name, std::string_view value, int deleteField) {
  Guard guard(lock);
  return SetFilter(resFilters, i, name, value, deleteField);
}

int ProxySettings::ResFilterCount() const {
  Guard guard(lock);
  return static_cast<int>(resFilters.size());
}

// ---- Matching rules ------------------------------------------------------

bool ProxySettings::ExtensionListMatch(std::string_view extension, std::string_view list) {
  if (extension.empty() || list.empty()) return false;
  // Compare folded bytes in place rather than copying: this runs for every
  // request.
  if (EqualsIgnoringAsciiCase(list, extension)) return true;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find(';', start), list.size());
    if (EqualsIgnoringAsciiCase(list.substr(start, end - start), extension)) return true;
    start = end + 1;
  }
  return false;
}

bool ProxySettings::IsForceCacheExt(std::string_view extension) const {
  Guard guard(lock);
  return ExtensionListMatch(extension, forceCacheExt);
}

bool ProxySettings::IsNoCacheExt(std::string_view extension) const {
  Guard guard(lock);
  return ExtensionListMatch(extension, noCacheExt);
}

bool ProxySettings::IsUrlDenied(std::string_view url, std::string_view extension) const {
  Guard guard(lock);
  if (denyList.empty()) return false;
  // Up to a thousand records are tried for every request. The records are
  // folded once per change of the list and the url once per call, so each
  // record costs one byte comparison (folding both sides for every record
  // took ~13 us per request with 1000 records, 5 % of a cache hit).
  if (denyFoldedStale) {
    denyFolded.clear();
    denyFoldedSpans.clear();
    denyFoldedSpans.reserve(denyList.size());
    for (const auto& entry : denyList) {
      denyFoldedSpans.emplace_back(static_cast<std::uint32_t>(denyFolded.size()),
                                   static_cast<std::uint32_t>(entry.url.size()));
      for (char c : entry.url) denyFolded.push_back(FoldAscii(c));
    }
    denyFoldedStale = false;
  }
  std::string folded(url);
  for (char& c : folded) c = FoldAscii(c);
  for (std::size_t k = 0; k < denyList.size(); ++k) {
    const auto [offset, length] = denyFoldedSpans[k];
    if (length > folded.size()) continue;
    const char* prefix = denyFolded.data() + offset;
    // Most records differ from the url within their first eight bytes.
    if (length >= 8) {
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      std::memcpy(&a, folded.data(), 8);
      std::memcpy(&b, prefix, 8);
      if (a != b) continue;
    }
    if (std::memcmp(folded.data(), prefix, length) != 0) continue;
    const DenyEntry& entry = denyList[k];
    if (entry.extensions.empty()) return true;
    const bool listed = ExtensionListMatch(extension, entry.extensions);
    return entry.passListed != 0 ? !listed : listed;
  }
  return false;
}

bool ProxySettings::IsClientAllowed(std::string_view address) const {
  Guard guard(lock);
  // An unknown own address matches nothing, not even an empty text.
  const bool haveLocal = !localAddress.empty();
  if (clientAddrs.empty()) {
    return address == kLoopback || (haveLocal && EqualsIgnoringAsciiCase(address, localAddress));
  }
  if (address == kLoopback) {
    for (const auto& entry : clientAddrs) {
      if (entry == kLoopback || (haveLocal && entry == localAddress)) return true;
    }
    return false;
  }
  const bool isLocal = haveLocal && address == localAddress;
  for (const auto& entry : clientAddrs) {
    if (entry == address || (isLocal && entry == kLoopback)) return true;
  }
  return false;
}

int ProxySettings::ClassifyRequestField(TextArg name) {
  return Classify(name, kRequestRequired, kRequestRestricted);
}

int ProxySettings::ClassifyResponseField(TextArg name) {
  return Classify(name, kResponseRequired, kResponseRestricted);
}
