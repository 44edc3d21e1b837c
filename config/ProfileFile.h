#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

// An INI profile held in memory: lines of "[Section]" headers followed by
// "key=value" lines.
//
// Reading: section and key names compare with ASCII case ignored (and blanks
// around them ignored); a value is the text after the first '=' with blanks
// at both ends removed. The first matching section and the first matching key
// in it count. Lines before the first section, lines without '=' and lines
// beginning with ';' or '#' hold no keys.
//
// Writing: WriteString replaces the value of an existing key in place, adds a
// missing key after the last non-blank line of its section and a missing
// section at the end of the file; every other line stays as it was. Line
// endings (LF or CR LF) and a leading UTF-8 byte-order mark are kept as the
// file had them.
//
// Not thread-safe; the settings store uses one under its own lock.
class ProfileFile {
 public:
  // Longest value a read returns, in bytes; longer values are cut at the
  // last whole UTF-8 character within it.
  static constexpr std::size_t kMaxValueBytes = 65533;

  ProfileFile() { Parse({}); }
  virtual ~ProfileFile() = default;

  // Replaces the contents with the file at `path`. A missing file gives an
  // empty profile and true; a file that exists but cannot be read gives an
  // empty profile and false.
  bool Read(const std::filesystem::path& path);
  // The bytes of the file at `path` into `text`: kMissing (text empty) when
  // there is no such file, kFailed when it exists but cannot be read.
  enum class FileState { kRead, kMissing, kFailed };
  static FileState ReadBytes(const std::filesystem::path& path, std::string& text);
  // Replaces the contents with `text`.
  void Parse(std::string_view text);

  // Whether the profile has a header for `section`.
  bool HasSection(std::string_view section) const { return FindSection(section) != nullptr; }
  // The value of key in section, or nullopt when either is missing.
  std::optional<std::string> GetString(std::string_view section, std::string_view key) const;
  // The value, or `fallback` when the key is missing.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback) const;
  // The value read as a decimal integer into 32 unsigned bits: an optional
  // sign, then digits up to the first other byte; a negative number gives its
  // two's-complement form, a number beyond 32 bits gives 0xFFFFFFFF, a value
  // without digits gives 0. A missing key or an empty value gives `fallback`.
  std::uint32_t GetInt(std::string_view section, std::string_view key,
                       std::uint32_t fallback) const;

  // Sets key in section to value (see the class comment). Line breaks inside
  // the value become blanks, since a value cannot span lines.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // The whole profile as file text.
  std::string Text() const;

  // Writes Text() to `path` through a temporary file in the same directory
  // that is then renamed over it, so the old file stays whole when writing
  // fails. A symbolic link is followed and its target replaced. A file that
  // is read-only (no write permission bit, or not writable by this process)
  // is left alone and gives false. Returns true when the file was written.
  [[nodiscard]] bool Write(const std::filesystem::path& path) const;

 private:
  // The lines from one section header up to the next; the first section
  // holds the lines before any header and has no header of its own.
  struct Section {
    std::optional<std::string> header;  // the header line as the file has it
    std::vector<std::string> lines;     // without their line endings
    // Folded key name -> index in lines of its first occurrence. Keys are only
    // ever inserted after the last non-blank line, so no indexed line moves.
    std::unordered_map<std::string, std::size_t> keys;
  };

  Section* FindSection(std::string_view section);
  const Section* FindSection(std::string_view section) const;

  std::vector<Section> sections;
  // Folded section name -> index in sections of its first occurrence.
  std::unordered_map<std::string, std::size_t> sectionIndex;
  bool crlf = false;           // lines end in CR LF
  bool byteOrderMark = false;  // the text began with EF BB BF
};

}  // namespace korvane
