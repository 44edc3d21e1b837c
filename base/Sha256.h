#pragma once
// SHA-256 of a byte string (FIPS 180-4), for names that must not collide
// even for texts chosen to make them (a long query's stored-copy name).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

std::array<std::uint8_t, 32> Sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace korvane
