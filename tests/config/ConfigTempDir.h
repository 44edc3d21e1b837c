#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/FileText.h"

// A private temporary directory for one test, removed with everything in it.
class ConfigTempDir {
 public:
  ConfigTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ConfigTempDir() {
    std::error_code ec;
    if (!path_.empty()) {
      // Give back write access first, so a test that made a folder read-only
      // does not leave it behind.
      for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
        if (e.is_directory(ec) && !e.is_symlink(ec)) {
          std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                       std::filesystem::perm_options::add, ec);
        }
      }
      std::filesystem::remove_all(path_, ec);
    }
  }
  ConfigTempDir(const ConfigTempDir&) = delete;
  ConfigTempDir& operator=(const ConfigTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
