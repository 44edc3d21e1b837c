#include "http/IpLiteral.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace korvane {

namespace {

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// One part: "0x" hex (its digits may be absent, as the resolver allows),
// "0" octal, else decimal. nullopt for an empty or unreadable part or one
// beyond 32 bits.
std::optional<std::uint64_t> ParsePart(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  std::size_t i = 0;
  if (part[0] == '0') {
    base = 8;
    i = 1;
    if (part.size() > 1 && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      i = 2;
    }
  }
  std::uint64_t value = 0;
  for (; i < part.size(); ++i) {
    const int v = DigitValue(part[i], base);
    if (v < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(v);
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return value;
}

std::string DottedQuad(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

std::optional<std::string> CanonicalIpv6(std::string_view inside) {
  if (inside.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  std::memcpy(text, inside.data(), inside.size());
  text[inside.size()] = '\0';
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET6, text, bytes.data()) != 1) return std::nullopt;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMapped, sizeof kMapped) == 0) {
    return DottedQuad(static_cast<std::uint32_t>(bytes[12]) << 24 |
                      static_cast<std::uint32_t>(bytes[13]) << 16 |
                      static_cast<std::uint32_t>(bytes[14]) << 8 | bytes[15]);
  }
  char out[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, bytes.data(), out, sizeof out) == nullptr) return std::nullopt;
  return "[" + std::string(out) + "]";
}

}  // namespace

std::optional<std::uint32_t> IpLiteral::ParseIpv4(std::string_view text) {
  std::uint64_t parts[4] = {};
  int count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    const std::optional<std::uint64_t> value = ParsePart(part);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last is one byte; the last fills the bytes left.
  std::uint64_t address = 0;
  for (int i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xff) return std::nullopt;
    address |= parts[i] << (8 * (3 - i));
  }
  const int lastBits = 8 * (4 - (count - 1));
  if (lastBits < 64 && parts[count - 1] >> lastBits != 0) return std::nullopt;
  address |= parts[count - 1];
  return static_cast<std::uint32_t>(address);
}

std::optional<std::string> IpLiteral::Canonical(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return CanonicalIpv6(host.substr(1, host.size() - 2));
  if (host.empty() || DigitValue(host[0], 10) < 0) return std::nullopt;  // a name
  const std::optional<std::uint32_t> address = ParseIpv4(host);
  if (!address) return std::nullopt;
  return DottedQuad(*address);
}

}  // namespace korvane
