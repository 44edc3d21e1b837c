#include "config/AddressRange.h"

#include <algorithm>

namespace korvane {

namespace {

// The prefix length written after '/', or -1 when it is not a plain decimal
// number of at most three digits without leading zeros.
int ParsePrefix(std::string_view text) {
  if (text.empty() || text.size() > 3) return -1;
  if (text.size() > 1 && text.front() == '0') return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<AddressRange> AddressRange::Parse(std::string_view text) {
  const auto slash = text.find('/');
  const std::string_view addressText = text.substr(0, slash);
  const auto address = IpAddress::Parse(addressText);
  if (!address) return std::nullopt;
  if (slash == std::string_view::npos) return AddressRange(*address);

  int prefix = ParsePrefix(text.substr(slash + 1));
  if (prefix < 0) return std::nullopt;
  const bool writtenAsV6 = addressText.find(':') != std::string_view::npos;
  if (writtenAsV6 && address->family() == IpAddress::Family::kV4) {
    // A mapped address: its range counts in IPv4 bits after the 96 of the
    // mapped block.
    if (prefix < 96 || prefix > 128) return std::nullopt;
    prefix -= 96;
  }
  if (prefix > address->BitCount()) return std::nullopt;
  return AddressRange(*address, prefix);
}

bool AddressRange::SamePrefix(const IpAddress& address, int bits) const {
  for (int i = 0; i < bits; ++i) {
    if (base_.BitAt(i) != address.BitAt(i)) return false;
  }
  return true;
}

bool AddressRange::Contains(const IpAddress& address) const {
  return address.family() == base_.family() && SamePrefix(address, prefixLength_);
}

bool AddressRange::Overlaps(const AddressRange& other) const {
  // Two prefix ranges overlap exactly when the wider one holds the other.
  return other.base_.family() == base_.family() &&
         SamePrefix(other.base_, std::min(prefixLength_, other.prefixLength_));
}

}  // namespace korvane
