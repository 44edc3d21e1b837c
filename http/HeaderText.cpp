#include "http/HeaderText.h"

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "http/HttpMessage.h"

namespace korvane {

namespace {


}  // namespace

HeaderText::HeaderText(std::string_view block) {
  bool first = true;
  std::size_t i = 0;
  while (i < block.size()) {
    std::size_t end = block.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(i, end - i);
    i = end;
    if (i < block.size()) {
      // CR LF, a lone LF or a lone CR ends the line.
      i += (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') ? 2 : 1;
    }
    // This holds for the very first line too: a block that begins with a line end leaves both the
    // start line and the field lines empty.
    if (line.empty()) break;
    if (first) {
      startLine_ = line;
      first = false;
    } else {
      lines_.push_back(line);
    }
  }
}

HeaderText::HeaderText(const HttpMessage& message) {
  if (message.LineCount() > 0) startLine_ = message.Line(0);
  for (int i = 1; i < message.LineCount(); ++i) lines_.push_back(message.Line(i));
}

std::string_view HeaderText::NameOf(std::string_view line) {
  if (line.empty() || IsSpaceOrTab(line[0])) return {};
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && IsSpaceOrTab(name.back())) name.remove_suffix(1);
  return name;
}

std::string_view HeaderText::ValueOf(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return TrimBlanks(line.substr(colon + 1));
}

std::optional<std::string> HeaderText::Value(std::string_view name) const {
  std::optional<std::string> out;
  for (std::string_view line : lines_) {
    if (!ascii::EqualsIgnoreCase(NameOf(line), name)) continue;
    // The test is on the optional, not on the text's length: a first line with an empty value
    // already counts, so a later value x gives ", x".
    if (!out) {
      out.emplace(ValueOf(line));
    } else {
      out->append(", ").append(ValueOf(line));
    }
  }
  return out;
}

bool HeaderText::Has(std::string_view name) const {
  for (std::string_view line : lines_) {
    if (ascii::EqualsIgnoreCase(NameOf(line), name)) return true;
  }
  return false;
}

std::vector<std::string_view> HeaderText::ListMembers(std::string_view value) {
  std::vector<std::string_view> members;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      const char c = value[i];
      if (quoted && c == '\\' && i + 1 < value.size()) {
        ++i;  // a quoted pair: the next byte is taken as it is
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c != ',' || quoted) continue;
    }
    const std::string_view member = TrimBlanks(value.substr(start, i - start));
    if (!member.empty()) members.push_back(member);
    start = i + 1;
  }
  return members;
}

std::string HeaderText::NormalisedList(std::string_view value) {
  std::string out;
  for (std::string_view member : ListMembers(value)) {
    if (!out.empty()) out.push_back(',');
    out.append(member);
  }
  return out;
}

bool HeaderText::HasDirective(std::string_view name, std::string_view directive) const {
  for (std::string_view line : lines_) {
    if (!ascii::EqualsIgnoreCase(NameOf(line), name)) continue;
    for (std::string_view member : ListMembers(ValueOf(line))) {
      const std::string_view key = TrimBlanks(member.substr(0, member.find('=')));
      if (ascii::EqualsIgnoreCase(key, directive)) return true;
    }
  }
  return false;
}

void HeaderText::AppendFields(std::string& out, bool only,
                              std::initializer_list<std::string_view> names) const {
  bool keep = false;
  for (std::string_view line : lines_) {
    if (line.empty() || !IsSpaceOrTab(line[0])) {
      const std::string_view name = NameOf(line);
      bool listed = false;
      for (std::string_view n : names) listed = listed || ascii::EqualsIgnoreCase(n, name);
      keep = listed == only;
    }
    // A continuation line goes with the field line before it.
    if (keep) out.append(line).append("\r\n");
  }
}

std::string_view HeaderText::Method() const {
  const std::string_view line = TrimBlanks(startLine_);
  return line.substr(0, line.find_first_of(" \t"));
}

std::string_view HeaderText::StatusCode() const {
  std::string_view line = TrimBlanks(startLine_);
  const std::size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos) return {};
  line = TrimBlanks(line.substr(blank));
  return line.substr(0, line.find_first_of(" \t"));
}

}  // namespace korvane
