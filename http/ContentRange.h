#pragma once
// The value of a Content-Range field, read range-checked:
//   "bytes first-last/length"   a range of a body of `length` bytes
//   "bytes first-last/*"        a range of a body of unknown length
//   "bytes */length"            no range (the answer to an unsatisfiable one)
// The unit is matched without regard to case; blanks may stand around the
// whole value and between the unit and the rest, nowhere else. Every number
// is plain decimal within 63 bits (see PeerNumber.h), first <= last, and
// last < length when the length is known (last < INT64_MAX when it is not:
// no body is longer). Anything else is not parsed.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

struct ContentRange {
  // kUnknownLength in `length`: the value ended in "/*".
  static constexpr std::int64_t kUnknownLength = -1;
  // kNoRange in `first` and `last`: the value was "bytes */length".
  static constexpr std::int64_t kNoRange = -1;

  std::int64_t first = kNoRange;
  std::int64_t last = kNoRange;
  std::int64_t length = kUnknownLength;

  [[nodiscard]] bool hasRange() const { return first != kNoRange; }
  // Bytes the range covers (last - first + 1; never overflows), 0 without one.
  [[nodiscard]] std::int64_t size() const { return hasRange() ? last - first + 1 : 0; }

  // The parsed value, or std::nullopt (see above).
  [[nodiscard]] static std::optional<ContentRange> Parse(std::string_view value);
};

}  // namespace korvane
