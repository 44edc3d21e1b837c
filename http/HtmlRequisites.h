#pragma once
// What a page needs to be read whole, for fetching it ahead of reading: the
// URLs of its images (img src, and the first candidate of srcset), style
// sheets and icons (link rel=stylesheet or icon, href) and scripts (script
// src), resolved against the page's URL (or its <base href>). Only URLs of
// the page's own scheme; links to other pages are never followed. Pure.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

inline constexpr std::size_t kMaxRequisites = 100;

// In the order they appear, each once, at most kMaxRequisites. `pageUrl` is
// an absolute http URL; a reference that is not http after resolution, or
// holds a control byte, is left out. Blanks are written as %20.
std::vector<std::string> PageRequisites(std::string_view html, std::string_view pageUrl);

// `reference` resolved against the absolute URL `base` (its fragment
// dropped): absolute, network-path ("//host/x"), absolute-path ("/x"),
// query-only ("?q") or relative-path ("x", "../x"). Dot segments are
// removed. Empty when it cannot be resolved.
std::string ResolveReference(std::string_view reference, std::string_view base);

}  // namespace korvane
