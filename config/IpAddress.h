#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// An IPv4 or an IPv6 address as a value. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d, as a dual-stack socket shows an IPv4 peer) is held as the
// IPv4 address it carries, so both forms of one peer compare equal.
class IpAddress {
 public:
  enum class Family : std::uint8_t {
    kV4,  // 32 bits, in bytes 0..3
    kV6,  // 128 bits, in bytes 0..15
  };

  // The address written as `text`: dotted IPv4 (four decimal numbers without
  // leading zeros) or IPv6 text, exactly as inet_pton reads them. No blanks,
  // no host names, no zone ("%eth0"), no brackets; anything else: nullopt.
  static std::optional<IpAddress> Parse(std::string_view text);
  // From the raw bytes of an in_addr (4 bytes) or in6_addr (16 bytes) in
  // network order; a mapped IPv6 address becomes IPv4 here too.
  static IpAddress FromV4Bytes(const std::uint8_t* bytes);
  static IpAddress FromV6Bytes(const std::uint8_t* bytes);

  Family family() const { return family_; }
  // 32 for IPv4, 128 for IPv6.
  int BitCount() const { return family_ == Family::kV4 ? 32 : 128; }
  // Bit `index` counted from the most significant one; 0 <= index < BitCount().
  bool BitAt(int index) const {
    return (bytes_[static_cast<std::size_t>(index / 8)] >> (7 - index % 8)) & 1;
  }
  // True for 127.0.0.0/8 and ::1.
  bool IsLoopback() const;
  // The usual text form (inet_ntop): "192.168.1.5", "fd00::1".
  std::string ToString() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  IpAddress() = default;

  Family family_ = Family::kV4;
  std::array<std::uint8_t, 16> bytes_{};  // unused bytes are 0
};

}  // namespace korvane
