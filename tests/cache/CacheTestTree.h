#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace korvane {

// A private temporary directory for one test, removed with everything in it.
class CacheTestTree {
 public:
  CacheTestTree() : root_(dir_.path()) {
    if (root_.empty()) ADD_FAILURE() << "mkdtemp failed";
  }
  CacheTestTree(const CacheTestTree&) = delete;
  CacheTestTree& operator=(const CacheTestTree&) = delete;

  // Full path of `rel` below the tree (no trailing '/').
  std::string Path(const std::string& rel = "") const {
    return rel.empty() ? root_.string() : (root_ / rel).string();
  }

  // Writes `bytes` to `rel`, making its directories.
  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(root_ / rel); }

  static std::string Read(const std::string& fullPath) {
    std::ifstream in(fullPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static bool Exists(const std::string& fullPath) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(fullPath, ec));
  }

 private:
  TempDir dir_{"korvane-cache"};
  std::filesystem::path root_;
};

}  // namespace korvane
