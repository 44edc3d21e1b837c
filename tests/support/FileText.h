#pragma once
// Whole-file reads for tests that look at what the system wrote.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane {

// The bytes of the file at `path`, unchanged; empty when it cannot be read.
inline std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace korvane
