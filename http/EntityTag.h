#pragma once
// An entity tag as ETag, If-None-Match and If-Range carry it: W/"opaque"
// (weak) or "opaque" (strong). A tag a server sent without its quotes is
// taken as a strong tag of that text, so that it still compares equal to
// itself.

#include <optional>
#include <string_view>

namespace korvane {

class EntityTag {
 public:
  // nullopt for an empty text or an unterminated quoted tag. Blanks around
  // the tag are ignored. The views point into `text`.
  [[nodiscard]] static std::optional<EntityTag> Parse(std::string_view text);

  // Weak comparison: the opaque texts are equal, weakness aside.
  [[nodiscard]] static bool WeakMatch(const EntityTag& a, const EntityTag& b) {
    return a.opaque == b.opaque;
  }
  // Strong comparison: both strong and the opaque texts equal.
  [[nodiscard]] static bool StrongMatch(const EntityTag& a, const EntityTag& b) {
    return !a.weak && !b.weak && a.opaque == b.opaque;
  }
  // True when one member of the If-None-Match list `list` matches `tag`
  // by weak comparison.
  [[nodiscard]] static bool ListMatchesWeakly(std::string_view list, const EntityTag& tag);

  bool weak = false;
  std::string_view opaque;  // with its quotes when it had them
};

}  // namespace korvane
