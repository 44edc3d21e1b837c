// The profile's keys: one row each, in the order Save writes them.
#include <span>

#include "config/ProfileKey.h"

namespace korvane {

namespace {

constexpr std::string_view kProxyServer = "ProxyServer";
constexpr std::string_view kCache = "Cache";
constexpr std::string_view kLogfile = "Logfile";
constexpr std::string_view kClient = "Client";
constexpr std::string_view kDenyAddr = "DenyAddr";
constexpr std::string_view kHttpReqFilter = "HttpReqFilter";
constexpr std::string_view kHttpResFilter = "HttpResFilter";
constexpr std::string_view kWindow = "Window";
constexpr std::string_view kHttps = "Https";

}  // namespace

std::span<const ProxySettings::ProfileKey> ProxySettings::ProfileKeys() {
  using K = ProfileKey;
  using S = ProxySettings;
  using W = WindowSettings;
  static constexpr ProfileKey kKeys[] = {
      K::Switch(kProxyServer, "ProxyActive", &S::proxyActive, 1),
      K::Text(kProxyServer, "ListenPort", &S::listenPort, "8080"),
      K::Limited(kProxyServer, "ParallelProcess", &S::parallelProcess, 8, 1, 64),
      K::Switch(kProxyServer, "UseProxy", &S::useProxy, 0),
      K::Text(kProxyServer, "ProxyAddr", &S::proxyAddr, ""),
      K::Text(kProxyServer, "ProxyPort", &S::proxyPort, "8080"),
      K::Switch(kProxyServer, "ResumeDownload", &S::resumeDownload, 1),
      K::Switch(kProxyServer, "HttpRetry", &S::httpRetry, 1),
      K::Limited(kProxyServer, "Timeout", &S::timeout, 120, 10, 900),
      K::Limited(kProxyServer, "Retry", &S::retry, 10, 1, 255),
      K::Limited(kProxyServer, "ClickAction", &S::clickAction, 0, 0, 3),
      K::Text(kProxyServer, "TunnelPorts", &S::tunnelPorts, "443;"),
      K::Limited(kProxyServer, "TunnelIdle", &S::tunnelIdle, 600, 10, 86400),
      K::Limited(kProxyServer, "MaxTunnels", &S::maxTunnels, 256, 1, 4096),
      K::Switch(kProxyServer, "KeepAlive", &S::keepAlive, 0),
      K::Limited(kProxyServer, "KeepAliveIdle", &S::keepAliveIdle, 15, 1, 3600),

      K::Switch(kCache, "CacheActive", &S::cacheActive, 1),
      K::Switch(kCache, "OfflineMode", &S::offlineMode, 0),
      K::Text(kCache, "ForceCacheExt", &S::forceCacheExt, "jpg;gif;jpeg;"),
      K::Text(kCache, "NoCacheExt", &S::noCacheExt, "cgi;"),
      K::Switch(kCache, "AlwaysSendCache", &S::alwaysSendCache, 1),
      K::Number(kCache, "FreshAgeRate", &S::freshAgeRate, 20),
      K::Text(kCache, "CacheDir", &S::cacheDir, ""),
      K::List(kCache, "ReadCacheDirNum", &S::LoadReadCacheDirs, &S::SaveReadCacheDirs, 100),
      K::Switch(kCache, "Conditional", &S::conditional, 0),
      K::Limited(kCache, "CacheLimitMB", &S::cacheLimitMB, 0, 0, 1048576),
      K::Switch(kCache, "ServeStaleOnError", &S::serveStaleOnError, 0),
      K::Switch(kCache, "QueryCopies", &S::queryCopies, 0),
      K::Switch(kCache, "FetchQueue", &S::fetchQueue, 0),
      K::Switch(kCache, "SearchIndex", &S::searchIndex, 0),

      K::Switch(kLogfile, "LogActive", &S::logActive, 1),
      K::Text(kLogfile, "LogfileName", &S::logfileName, "Palisor.log"),
      K::Text(kLogfile, "AccessLogName", &S::accessLogName, ""),
      K::Switch(kLogfile, "AccessLogQueries", &S::accessLogQueries, 0),

      K::List(kClient, "ClientAddrNum", &S::LoadClientList, &S::SaveClientList, 100),

      K::List(kDenyAddr, "DenyUrlNum", &S::LoadDenyList, &S::SaveDenyList, 1000),

      K::Switch(kHttpReqFilter, "ConvertHost", &S::convertHost, 0),
      K::Switch(kHttpReqFilter, "ConvertURL", &S::convertURL, 0),
      // Written for the record only: a load knows just the Referer switch.
      K::List(kHttpReqFilter, "ReqConvNum", &S::LoadReqFilters, &S::SaveReqFilters, 0),

      K::List(kHttpResFilter, "ResConvNum", &S::LoadResFilters, &S::SaveResFilters, 100),

      K::Switch(kWindow, "InTaskTray", &W::inTaskTray_, 0),
      // Window origins are signed: only the far right and bottom are limited.
      K::Origin(kWindow, "Left", &W::left_, 0),
      K::Origin(kWindow, "Top", &W::top_, 0),
      K::Number(kWindow, "Width", &W::width_, 0),
      K::Number(kWindow, "Height", &W::height_, 0),

      K::Switch(kHttps, "Intercept", &S::intercept, 0),
      K::Text(kHttps, "PassHosts", &S::passHosts, ""),
      K::Text(kHttps, "ExtraRootsFile", &S::extraRootsFile, ""),
  };
  return kKeys;
}

bool ProxySettings::ReloadNeedsSection(std::string_view section) {
  // Profiles saved before interception existed have no [Https]; a reload
  // takes them, and its keys keep their defaults.
  return section != kHttps;
}

}  // namespace korvane
