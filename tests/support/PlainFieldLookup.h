#pragma once
// The field lookup rule spelled out over the stored lines, without any
// shortcut: the tests and the parse fuzzer check HttpMessage::FindField
// against it. Needs nothing but the http library.

#include <string_view>

#include "http/HttpMessage.h"
#include "http/TextSpan.h"

namespace korvane {

// Slot index of the first line whose name is `name` and whose value is not
// empty, or -1.
inline int PlainLookup(const HttpMessage& m, std::string_view name) {
  for (int i = 1; i < m.LineCount(); ++i) {
    TextSpan line(m.Line(i));
    TextSpan value;
    if (line.FindString(name, 0, true) == 0 && line.ExtractValue(value, name, ':', '\r', true)) return i;
  }
  return -1;
}

}  // namespace korvane
