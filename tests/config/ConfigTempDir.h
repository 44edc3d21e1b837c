#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace korvane {

// A private temporary directory for one config test.
class ConfigTempDir : public TempDir {
 public:
  ConfigTempDir() : TempDir("korvane-config") {}
};

inline void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace korvane
