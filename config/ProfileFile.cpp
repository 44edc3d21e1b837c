#include "config/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "base/BlankTrim.h"

namespace korvane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The section name of a header line, or nullopt when the line is no header.
// A header without its closing bracket names the rest of the line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  const auto close = line.find(']');
  if (close != std::string_view::npos) line = line.substr(0, close);
  return TrimBlanks(line);
}

bool IsComment(std::string_view line) {
  line = TrimBlanks(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// The key of a "key=value" line, or nullopt when the line holds no key.
std::optional<std::string_view> KeyOf(std::string_view line) {
  if (IsComment(line)) return std::nullopt;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const auto key = TrimBlanks(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return key;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

ProfileFile::FileState ProfileFile::ReadBytes(const std::filesystem::path& path,
                                              std::string& text) {
  text.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A profile that is not there yet is an empty profile, not a failure.
    return !std::filesystem::exists(path, ec) && !ec ? FileState::kMissing : FileState::kFailed;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return FileState::kFailed;
  text = std::move(bytes).str();
  return FileState::kRead;
}

bool ProfileFile::Read(const std::filesystem::path& path) {
  std::string text;
  const FileState state = ReadBytes(path, text);
  Parse(text);
  return state != FileState::kFailed;
}

namespace {

std::string Folded(std::string_view name) {
  std::string folded(TrimBlanks(name));
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

}  // namespace

void ProfileFile::Parse(std::string_view text) {
  sections.assign(1, Section{});
  sectionIndex.clear();
  crlf = false;
  byteOrderMark = false;
  if (text.starts_with(kByteOrderMark)) {
    byteOrderMark = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  bool firstLine = true;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    const bool endsInCr = !line.empty() && line.back() == '\r';
    if (endsInCr) line.remove_suffix(1);
    if (firstLine && nl != std::string_view::npos) crlf = endsInCr;
    firstLine = false;

    if (const auto name = SectionName(line)) {
      sectionIndex.try_emplace(Folded(*name), sections.size());
      sections.push_back(Section{std::string(line), {}, {}});
    } else {
      Section& current = sections.back();
      // Lines before the first header hold no keys.
      if (const auto key = KeyOf(line); key && current.header) {
        current.keys.try_emplace(Folded(*key), current.lines.size());
      }
      current.lines.emplace_back(line);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

ProfileFile::Section* ProfileFile::FindSection(std::string_view section) {
  const auto found = sectionIndex.find(Folded(section));
  return found == sectionIndex.end() ? nullptr : &sections[found->second];
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view section) const {
  return const_cast<ProfileFile*>(this)->FindSection(section);
}

std::optional<std::string> ProfileFile::GetString(std::string_view section,
                                                  std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  const auto at = found->keys.find(Folded(key));
  if (at == found->keys.end()) return std::nullopt;
  const std::string_view line = found->lines[at->second];
  const auto value = TrimBlanks(line.substr(line.find('=') + 1));
  return std::string(CutUtf8(value, kMaxValueBytes));
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view fallback) const {
  auto value = GetString(section, key);
  return value ? std::move(*value) : std::string(fallback);
}

std::uint32_t ProfileFile::GetInt(std::string_view section, std::string_view key,
                                  std::uint32_t fallback) const {
  const auto value = GetString(section, key);
  if (!value || value->empty()) return fallback;
  std::string_view text = *value;
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    // Past 32 bits the number is simply "very large"; stop before the 64-bit
    // accumulator could wrap as well.
    if (magnitude > UINT32_MAX) return UINT32_MAX;
  }
  const auto low = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0u - low) : low;
}

void ProfileFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  std::string oneLine(value);
  for (char& c : oneLine) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  Section* found = FindSection(section);
  if (found == nullptr) {
    // Keep sections apart by one blank line.
    Section& last = sections.back();
    const bool fileEmpty = sections.size() == 1 && last.lines.empty();
    if (!fileEmpty && (last.lines.empty() ? last.header.has_value()
                                          : !TrimBlanks(last.lines.back()).empty())) {
      last.lines.emplace_back();
    }
    sectionIndex.try_emplace(Folded(section), sections.size());
    sections.push_back(Section{"[" + std::string(TrimBlanks(section)) + "]", {}, {}});
    found = &sections.back();
  }
  const std::string folded = Folded(key);
  if (const auto at = found->keys.find(folded); at != found->keys.end()) {
    // Keep the key as the file spells it; only the value changes.
    std::string& line = found->lines[at->second];
    line = std::string(*KeyOf(line)) + "=" + oneLine;
    return;
  }
  std::size_t insertAt = found->lines.size();
  while (insertAt > 0 && TrimBlanks(found->lines[insertAt - 1]).empty()) --insertAt;
  found->lines.insert(found->lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                      std::string(TrimBlanks(key)) + "=" + oneLine);
  found->keys.emplace(folded, insertAt);
}

std::string ProfileFile::Text() const {
  const std::string_view eol = crlf ? "\r\n" : "\n";
  std::string text;
  if (byteOrderMark) text += kByteOrderMark;
  for (const auto& section : sections) {
    if (section.header) {
      text += *section.header;
      text += eol;
    }
    for (const auto& line : section.lines) {
      text += line;
      text += eol;
    }
  }
  return text;
}

bool ProfileFile::Write(const std::filesystem::path& path) const {
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, ec)) {
    target = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
  }
  mode_t mode = 0644;
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;
  // A profile the user made read-only stays as it is: the rename below
  // would replace it regardless of its mode. With no write bit at all it is
  // read-only even for the superuser, who passes every access test.
  if (existed && ((mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) return false;

  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string text = Text();

  // A name of our own beside the target, so the rename stays on one file
  // system; O_EXCL keeps two writers from sharing one temporary file.
  std::random_device seed;
  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(seed()));
    temp = dir / (target.filename().string() + suffix);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // A replaced profile keeps its owner (a save run by the superuser must not
  // take the file away from its user; others may not give files away, which
  // is no failure) and, since the umask may have narrowed the new file's
  // mode, the mode it had.
  if (ok && existed) (void)::fchown(fd, st.st_uid, st.st_gid);
  if (ok && existed && ::fchmod(fd, mode) != 0) ok = false;
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace korvane
