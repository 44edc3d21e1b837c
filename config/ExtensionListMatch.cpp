#include "config/ExtensionListMatch.h"

#include <algorithm>

#include "base/AsciiCase.h"

namespace korvane {

bool ExtensionListMatch(std::string_view extension, std::string_view list) {
  if (extension.empty() || list.empty()) return false;
  // Compare folded bytes in place rather than copying: this runs for every
  // request.
  if (ascii::EqualsIgnoreCase(list, extension)) return true;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find(';', start), list.size());
    if (ascii::EqualsIgnoreCase(list.substr(start, end - start), extension)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace korvane
