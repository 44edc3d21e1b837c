#pragma once
// IP address literals as a URL's host may write them, brought to one text.
//
// The system's resolver takes an IPv4 address in more forms than the dotted
// quad: one to four parts, the last filling the remaining bytes ("127.1",
// "2130706433"), each part decimal, octal with a leading 0 ("0177") or
// hexadecimal with 0x ("0x7f"). An IPv6 literal in brackets may be written
// in many ways too, and one that maps an IPv4 address ("[::ffff:127.0.0.1]")
// reaches that IPv4 address. Every one of these is the same host as its
// canonical text, which a list entry or a cache name is written with:
//
//   IPv4            the dotted quad, decimal, no leading zeros ("127.0.0.1")
//   IPv4-mapped     the IPv4 address it carries, as above
//   IPv6            in brackets, as inet_ntop writes it ("[2001:db8::1]")
//
// Pure functions; nothing is looked up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class IpLiteral {
 public:
  // The canonical text of `host` when it is an IP literal in any of the
  // forms above (an IPv6 one in brackets, as a URL writes it), else nullopt
  // (a host name, or a literal no resolver reads: a part beyond its bytes,
  // an 8 or 9 in an octal part, a zone in an IPv6 literal).
  [[nodiscard]] static std::optional<std::string> Canonical(std::string_view host);

  // The 32-bit value of an IPv4 literal in the resolver's forms, or nullopt.
  [[nodiscard]] static std::optional<std::uint32_t> ParseIpv4(std::string_view text);
};

}  // namespace korvane
