/*
 * Builds the escaped copy in a single pass, so the ampersand of an entity just written is not
 * itself escaped again.
 */
#include "http/HtmlEscape.h"

namespace korvane {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

}  // namespace korvane
