#pragma once

#include <string_view>

namespace korvane {

// True when `extension` is one of the ';'-separated items of `list` (ASCII
// case ignored, items compared whole: no blanks trimmed, no wildcards; an
// empty item or an empty extension never matches). A plain function of its
// two texts: it reads no settings and takes no lock.
bool ExtensionListMatch(std::string_view extension, std::string_view list);

}  // namespace korvane
