#pragma once
// Where the profile lives and where the files it names are put.
//
// The profile is korvane.ini beside the executable when that file exists (a
// program run from its build tree keeps its profile there), else
// $XDG_CONFIG_HOME/korvane/korvane.ini. A profile in the user's
// configuration directory that does not exist yet is written at the first
// start with the starter values (StarterProfile) and a cache directory in
// $XDG_CACHE_HOME/korvane. Log names that are not absolute are taken
// relative to the profile's directory, never the working directory: a
// program started from a menu or a service has none that means anything.
//
// Pure path logic apart from Choose's one existence test; the environment is
// passed in (XdgHomes::FromEnvironment reads it), so tests need none.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

// The user's configuration and cache directories. A variable that is unset,
// empty or not an absolute path counts as unset (as the base directory rules
// say), and then $HOME/.config and $HOME/.cache are used.
struct XdgHomes {
  std::filesystem::path config;  // $XDG_CONFIG_HOME, or $HOME/.config
  std::filesystem::path cache;   // $XDG_CACHE_HOME, or $HOME/.cache

  // From the given variable values (null for unset). Both paths are empty
  // when a variable is unusable and HOME is unusable too.
  static XdgHomes From(const char* xdgConfigHome, const char* xdgCacheHome, const char* home);
  // From this process's environment.
  static XdgHomes FromEnvironment();
};

class ProfileLocation {
 public:
  static constexpr std::string_view kProfileName = "korvane.ini";
  static constexpr std::string_view kFolderName = "korvane";

  // Where the profile lives, and whether the first start must write it.
  struct Choice {
    std::filesystem::path profile;   // empty when no place can be found
    std::filesystem::path cacheDir;  // for a profile still to be written
    bool mustCreate = false;         // the profile is in the user's folder and missing
  };

  // korvane.ini in `executableDir` when that file exists; else the user's
  // configuration folder (mustCreate when the file is not there yet).
  static Choice Choose(const std::filesystem::path& executableDir, const XdgHomes& homes);

  // Choose for this process: its executable's directory and environment.
  static Choice ChooseForThisProcess();

  // The directory of the running executable; empty when it cannot be read.
  static std::filesystem::path ExecutableDir();

  // `name` taken relative to the directory of `profile`: an absolute name
  // and the empty name are returned as they are; a profile given by a
  // relative path is first made absolute against the working directory.
  static std::string ResolveAgainstProfile(std::string_view name,
                                           const std::filesystem::path& profile);
};

}  // namespace korvane
