#pragma once
// Values a peer writes into a header are read strictly. Numbers
// (Content-Length, Content-Range) are read range-checked: only plain decimal digits, nothing around them, and a value
// that a signed 64-bit integer holds. Anything else is not a number at all,
// so no caller ever computes with a negative, wrapped or guessed value.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// The value of `digits` when it is one or more ASCII digits (leading zeros
// allowed) and at most INT64_MAX; std::nullopt for an empty text, a sign, a
// blank, any other byte, or a value beyond 63 bits.
[[nodiscard]] inline std::optional<std::int64_t> ParsePeerNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace korvane
