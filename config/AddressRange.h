#pragma once

#include <optional>
#include <string_view>

#include "config/IpAddress.h"

namespace korvane {

// One entry of the client list: a single address or a CIDR range
// ("192.168.1.0/24", "fd00::/8"). A single address is the range of its own
// length (/32, /128). Bits of the address beyond the prefix are ignored, so
// "192.168.1.5/24" is the range "192.168.1.0/24".
class AddressRange {
 public:
  // `text` as "address" or "address/prefix": the address as IpAddress::Parse
  // reads it, the prefix a decimal number without sign or leading zeros, at
  // most 32 for IPv4 and 128 for IPv6. An IPv4-mapped range
  // ("::ffff:10.0.0.0/104") is the IPv4 range it covers; one that reaches
  // beyond the mapped block (a prefix below 96) is refused. Anything else:
  // nullopt.
  static std::optional<AddressRange> Parse(std::string_view text);
  // The range holding `address` alone.
  explicit AddressRange(const IpAddress& address)
      : base_(address), prefixLength_(address.BitCount()) {}

  // True when `address` is of the same family and its first PrefixLength()
  // bits are the range's.
  bool Contains(const IpAddress& address) const;
  // True when the two ranges share at least one address.
  bool Overlaps(const AddressRange& other) const;

  const IpAddress& Base() const { return base_; }
  int PrefixLength() const { return prefixLength_; }

 private:
  AddressRange(const IpAddress& base, int prefixLength) : base_(base), prefixLength_(prefixLength) {}
  // The first `bits` bits of base_ and `address` are equal (same family).
  bool SamePrefix(const IpAddress& address, int bits) const;

  IpAddress base_;
  int prefixLength_;
};

}  // namespace korvane
