#pragma once
// The whole value of a header field as it stands on its line.

#include <string>
#include <string_view>

namespace korvane {

class HttpMessage;

// The whole value of the first field line called `name` (compared without
// regard to case) that has a non-empty value, quotation marks included (the
// message's own lookup stops at a quotation mark, which would cut an entity
// tag). Empty when there is none.
std::string RawFieldValue(const HttpMessage& message, std::string_view name);

}  // namespace korvane
