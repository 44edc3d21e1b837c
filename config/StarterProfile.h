#pragma once
// The profile a first start writes: every key at its default (in the
// profile's own order), then the starter values below, then CacheDir set to
// a directory that is created, so that caching works from the first run.
// `korvane-server --init-profile` and the first start of either program
// without a profile write the same file.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

class StarterProfile {
 public:
  // One key that a new profile holds with another value than its default.
  struct Value {
    std::string_view section;
    std::string_view key;
    std::string_view value;
  };

  // The starter values, in the order they are written. The one list to
  // extend when a new key should start out otherwise than its default.
  static std::span<const Value> Values();

  enum class Result {
    kWritten,             // the profile and the cache directory were made
    kExists,              // the profile exists; nothing was touched
    kCacheDirFailed,      // the cache directory cannot be made; nothing written
    kProfileWriteFailed,  // the profile (or its folder) cannot be written
  };

  // Writes `profile` when it does not exist, with CacheDir = `cacheDir`
  // made absolute and created (with its parents). The folder of the profile
  // is created too. Uses a settings store of its own, never the process-wide
  // one.
  [[nodiscard]] static Result Write(const std::filesystem::path& profile,
                                    const std::filesystem::path& cacheDir);

  // The absolute, normalised form of `cacheDir` that Write puts in the file.
  static std::filesystem::path CacheDirValue(const std::filesystem::path& cacheDir);
};

}  // namespace korvane
