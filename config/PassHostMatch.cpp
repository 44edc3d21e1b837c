#include "config/PassHostMatch.h"

#include <algorithm>

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"

namespace korvane {

namespace {

bool ItemNames(std::string_view item, std::string_view host) {
  if (!item.starts_with('.')) return !item.empty() && ascii::EqualsIgnoreCase(host, item);
  const std::string_view domain = item.substr(1);
  if (domain.empty()) return false;
  // The leading dot of the item stays in the compared suffix, so a host
  // below the domain matches and one that merely ends in its letters does
  // not.
  return ascii::EqualsIgnoreCase(host, domain) || ascii::EndsWithIgnoreCase(host, item);
}

}  // namespace

bool PassHostMatch(std::string_view host, std::string_view list) {
  if (host.empty()) return false;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    if (ItemNames(TrimBlanks(list.substr(0, end)), host)) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

}  // namespace korvane
