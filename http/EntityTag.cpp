#include "http/EntityTag.h"

#include "base/BlankTrim.h"
#include "http/HeaderText.h"

namespace korvane {

std::optional<EntityTag> EntityTag::Parse(std::string_view text) {
  text = TrimBlanks(text);
  EntityTag tag;
  if (text.size() >= 2 && (text[0] == 'W' || text[0] == 'w') && text[1] == '/') {
    tag.weak = true;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  if (text[0] == '"') {
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos || close + 1 != text.size()) return std::nullopt;
  }
  tag.opaque = text;
  return tag;
}

bool EntityTag::ListMatchesWeakly(std::string_view list, const EntityTag& tag) {
  for (std::string_view member : HeaderText::ListMembers(list)) {
    const std::optional<EntityTag> candidate = Parse(member);
    if (candidate && WeakMatch(*candidate, tag)) return true;
  }
  return false;
}

}  // namespace korvane
