/*
 * Turns address text or raw network-order bytes into one comparable value, and back into text.
 * Parse tries IPv4 before IPv6 and hands the bytes to the two builders, which alone set the
 * family. IsLoopback and ToString then rely on that family to know how many bytes count.
 */
#include "config/IpAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

// The 96 bits that begin an IPv4-mapped IPv6 address.
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

IpAddress IpAddress::FromV4Bytes(const std::uint8_t* bytes) {
  IpAddress address;
  address.family_ = Family::kV4;
  // The other twelve bytes stay zero; the defaulted equality compares all sixteen.
  std::copy(bytes, bytes + 4, address.bytes_.begin());
  return address;
}

IpAddress IpAddress::FromV6Bytes(const std::uint8_t* bytes) {
  if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) return FromV4Bytes(bytes + 12);
  IpAddress address;
  address.family_ = Family::kV6;
  std::copy(bytes, bytes + 16, address.bytes_.begin());
  return address;
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // The longest IPv6 text is 45 bytes; inet_pton wants it NUL-terminated.
  char buffer[INET6_ADDRSTRLEN + 1] = {};
  // inet_pton stops at the first NUL, so text with one inside could pass on its beginning alone.
  // The size limit keeps a byte for the terminator.
  if (text.empty() || text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::memcpy(buffer, text.data(), text.size());
  in_addr v4{};
  if (::inet_pton(AF_INET, buffer, &v4) == 1) {
    return FromV4Bytes(reinterpret_cast<const std::uint8_t*>(&v4.s_addr));
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, buffer, &v6) == 1) {
    return FromV6Bytes(reinterpret_cast<const std::uint8_t*>(v6.s6_addr));
  }
  return std::nullopt;
}

bool IpAddress::IsLoopback() const {
  if (family_ == Family::kV4) return bytes_[0] == 127;
  return std::all_of(bytes_.begin(), bytes_.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
         bytes_[15] == 1;
}

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = family_ == Family::kV4 ? AF_INET : AF_INET6;
  if (::inet_ntop(family, bytes_.data(), text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace korvane
