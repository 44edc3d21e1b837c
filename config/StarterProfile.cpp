#include "config/StarterProfile.h"

#include <system_error>
#include <vector>

#include "config/ProfileFile.h"
#include "config/ProxySettings.h"

namespace korvane {

std::span<const StarterProfile::Value> StarterProfile::Values() {
  // Keys whose starter value differs from the default a missing key gives,
  // one line each ({"Section", "Key", "value"}); every other key is written
  // at its default. CacheDir is not listed: Write sets it.
  static const std::vector<Value> values = {
      {"Cache", "Conditional", "1"},
      {"Cache", "CacheLimitMB", "2048"},
      // Idle browser connections wait in the event thread, so a worker is
      // needed only while a request is served: 32 serve a page's 30 parallel
      // requests at once, at about 17 KiB and one thread each while idle.
      {"ProxyServer", "KeepAlive", "1"},
      {"ProxyServer", "ParallelProcess", "32"},
      {"Logfile", "AccessLogName", "korvane-access.log"},
      // Offline reading and search: what a personal cache is kept for.
      {"Cache", "ServeStaleOnError", "1"},
      {"Cache", "QueryCopies", "1"},
      {"Cache", "FetchQueue", "1"},
      {"Cache", "SearchIndex", "1"},
  };
  return values;
}

std::filesystem::path StarterProfile::CacheDirValue(const std::filesystem::path& cacheDir) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(cacheDir, error);
  return error ? cacheDir : absolute.lexically_normal();
}

StarterProfile::Result StarterProfile::Write(const std::filesystem::path& profile,
                                             const std::filesystem::path& cacheDir) {
  std::error_code error;
  if (std::filesystem::exists(profile, error)) return Result::kExists;  // never overwrite
  const std::filesystem::path cache = CacheDirValue(cacheDir);
  if (cache.empty()) return Result::kCacheDirFailed;
  // The cache holds pages fetched with the user's cookies: a folder made
  // here is the user's alone.
  if (std::filesystem::create_directories(cache, error))
    std::filesystem::permissions(cache, std::filesystem::perms::owner_all, error);
  if (error || !std::filesystem::is_directory(cache, error)) return Result::kCacheDirFailed;
  if (profile.has_parent_path()) {
    std::filesystem::create_directories(profile.parent_path(), error);
    if (error) return Result::kProfileWriteFailed;
  }

  // Every default, in the order Save writes the keys.
  ProxySettings defaults;
  defaults.SetLocalAddressSource([] { return std::string(); });
  defaults.Load(profile);  // no file: the defaults
  defaults.SetCacheDir(cache.string());
  if (!defaults.Save(profile)) return Result::kProfileWriteFailed;

  // The starter values replace their defaults in place.
  ProfileFile ini;
  if (!ini.Read(profile)) return Result::kProfileWriteFailed;
  for (const Value& v : Values()) ini.WriteString(v.section, v.key, v.value);
  return ini.Write(profile) ? Result::kWritten : Result::kProfileWriteFailed;
}

}  // namespace korvane
