#include "http/RawFieldValue.h"

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "http/HttpMessage.h"

namespace korvane {

std::string RawFieldValue(const HttpMessage& message, std::string_view name) {
  for (int i = 1; i < message.LineCount(); ++i) {
    const std::string_view line = message.Line(i);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!ascii::EqualsIgnoreCase(TrimBlanks(line.substr(0, colon)), name)) continue;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::string();
}

}  // namespace korvane
