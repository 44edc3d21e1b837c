#pragma once
// Escaping for texts from a request or from the network (a URL, a host
// name) that go into one of the proxy's HTML pages.

#include <string>
#include <string_view>

namespace korvane {

// `text` with '&', '<', '>' and '"' written as "&amp;", "&lt;", "&gt;" and
// "&quot;"; every other byte unchanged.
std::string HtmlEscape(std::string_view text);

}  // namespace korvane
