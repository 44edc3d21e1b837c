#include "http/RawFieldValue.h"

#include "base/AsciiCase.h"
#include "http/HttpMessage.h"

namespace korvane {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string RawFieldValue(const HttpMessage& message, std::string_view name) {
  for (int i = 1; i < message.LineCount(); ++i) {
    const std::string_view line = message.Line(i);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!ascii::EqualsIgnoreCase(TrimBlanks(line.substr(0, colon)), name)) continue;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::string();
}

}  // namespace korvane
