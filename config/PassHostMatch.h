#pragma once

#include <string_view>

namespace korvane {

// True when `host` is named by the ';'-separated list `list` (the
// PassHosts setting): an item `example.com` names that host alone, an item
// `.example.com` names it and every host below it (`www.example.com`,
// `a.b.example.com`, not `badexample.com`). ASCII letters compare without
// regard to case; blanks around an item are ignored; an empty item, a lone
// "." and an empty host never match. A plain function of its two texts: it
// reads no settings and takes no lock.
bool PassHostMatch(std::string_view host, std::string_view list);

}  // namespace korvane
