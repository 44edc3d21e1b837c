#pragma once
// A markup fault the browser mends by moving things about: a <form> opened
// inside a <p> ends the paragraph there, so what follows drops to a line of
// its own.

#include <string_view>

#include "base/AsciiCase.h"

namespace korvane {

// Whether `html` opens a <form> while a <p> is open (tags in any case).
inline bool FormInsideParagraph(std::string_view html) {
  bool inParagraph = false;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const std::string_view tag = html.substr(at + 1);
    const auto opens = [tag](std::string_view name) {
      return ascii::StartsWithIgnoreCase(tag, name) && tag.size() > name.size() &&
             (tag[name.size()] == '>' || tag[name.size()] == ' ');
    };
    if (opens("p")) inParagraph = true;
    if (opens("/p")) inParagraph = false;
    if (opens("form") && inParagraph) return true;
  }
  return false;
}

}  // namespace korvane
