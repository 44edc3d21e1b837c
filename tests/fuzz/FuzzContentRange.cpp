// The Content-Range reader over arbitrary values: whatever it accepts is a
// range inside the body (first <= last < length), its size never overflows,
// and the same numbers written back are read back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/ContentRange.h"
#include "http/PeerNumber.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto n = ParsePeerNumber(text)) {
    if (*n < 0 || ParsePeerNumber(std::to_string(*n)) != n) std::abort();
  }
  const auto r = ContentRange::Parse(text);
  if (!r) return 0;
  if (r->length < ContentRange::kUnknownLength) std::abort();
  std::string again = "bytes ";
  if (r->hasRange()) {
    if (r->first < 0 || r->first > r->last) std::abort();
    if (r->length != ContentRange::kUnknownLength && r->last >= r->length) std::abort();
    if (r->size() < 1) std::abort();
    again += std::to_string(r->first) + "-" + std::to_string(r->last);
  } else {
    if (r->last != ContentRange::kNoRange || r->length < 0) std::abort();
    again += "*";
  }
  again += "/" + (r->length == ContentRange::kUnknownLength ? std::string("*") : std::to_string(r->length));
  const auto back = ContentRange::Parse(again);
  if (!back || back->first != r->first || back->last != r->last || back->length != r->length) std::abort();
  return 0;
}
