/*
 * Works out where the profile, the cache directory and the log files belong, from an executable
 * directory and three environment values. A value that cannot be used becomes an empty path early
 * on, and empty then means "no such place" in the later steps. The place beside the executable is
 * tried before the user's directory. Nothing is created here; a missing user profile is only
 * flagged for the caller.
 */
#include "config/ProfileLocation.h"

#include <cstdlib>
#include <system_error>

namespace korvane {

namespace {

// A base directory variable counts only when it holds an absolute path.
std::filesystem::path Usable(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path OrBelowHome(const char* value, const std::filesystem::path& home,
                                  const char* folder) {
  std::filesystem::path path = Usable(value);
  if (!path.empty()) return path;
  // An empty home has to stay empty: joining it with ".config" would give a relative path, which
  // would depend on the working directory.
  return home.empty() ? home : home / folder;
}

}  // namespace

XdgHomes XdgHomes::From(const char* xdgConfigHome, const char* xdgCacheHome, const char* home) {
  const std::filesystem::path homeDir = Usable(home);
  return {OrBelowHome(xdgConfigHome, homeDir, ".config"),
          OrBelowHome(xdgCacheHome, homeDir, ".cache")};
}

XdgHomes XdgHomes::FromEnvironment() {
  return From(std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

ProfileLocation::Choice ProfileLocation::Choose(const std::filesystem::path& executableDir,
                                                const XdgHomes& homes) {
  Choice choice;
  std::error_code error;
  if (!executableDir.empty()) {
    std::filesystem::path beside = executableDir / kProfileName;
    if (std::filesystem::exists(beside, error)) {
      // mustCreate stays false and cacheDir empty here, since an existing profile needs no starter
      // values.
      choice.profile = beside;
      return choice;
    }
  }
  if (homes.config.empty()) return choice;
  choice.profile = homes.config / kFolderName / kProfileName;
  if (!homes.cache.empty()) choice.cacheDir = homes.cache / kFolderName;
  choice.mustCreate = !std::filesystem::exists(choice.profile, error);
  return choice;
}

ProfileLocation::Choice ProfileLocation::ChooseForThisProcess() {
  return Choose(ExecutableDir(), XdgHomes::FromEnvironment());
}

std::filesystem::path ProfileLocation::ExecutableDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return {};
  return exe.parent_path();
}

std::string ProfileLocation::ResolveAgainstProfile(std::string_view name,
                                                   const std::filesystem::path& profile) {
  std::filesystem::path path(name);
  if (name.empty() || path.is_absolute() || profile.empty()) return std::string(name);
  std::error_code error;
  std::filesystem::path base = std::filesystem::absolute(profile, error).parent_path();
  if (error) return std::string(name);
  // With the profile /etc/korvane/korvane.ini, "../logs/a.log" becomes /etc/logs/a.log. The ".."
  // is removed from the text alone, without looking at symbolic links.
  return (base / path).lexically_normal().string();
}

}  // namespace korvane
