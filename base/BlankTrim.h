#pragma once
// Blanks (space and tab) around a header field's value, a list member or a
// profile value, and the one way they are trimmed.

#include <string_view>

namespace korvane {

[[nodiscard]] constexpr bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// `text` without the spaces and tabs around it.
[[nodiscard]] constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsSpaceOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpaceOrTab(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace korvane
