#pragma once
// Decoding of %XX escapes in texts a browser sent (URL prefixes typed on the
// proxy's own pages, form bodies). A '%' not followed by two hexadecimal
// digits stays as it is.

#include <string>
#include <string_view>

namespace korvane {

// 0-15 for a hexadecimal digit, -1 otherwise.
int HexDigitValue(char c);

// `text` with every %XX escape decoded; with `plusIsBlank` (a form body) a
// '+' becomes a blank.
std::string PercentDecoded(std::string_view text, bool plusIsBlank = false);

}  // namespace korvane
