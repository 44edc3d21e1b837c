#pragma once
// Whether a request is addressed to the proxy itself (its status page, cache
// index and metrics) rather than to be forwarded: pure predicates over the
// request target and the Host field, given who the proxy is.
//
// Addressed to the proxy:
//   - an origin-form request ("GET / HTTP/1.1") whose Host names the proxy:
//     "korvane", "localhost" or one of this computer's addresses, with the
//     proxy's port (no port in Host means 80);
//   - an absolute URL whose host is "korvane" (any port), or "localhost" or
//     one of this computer's addresses with the proxy's port.
// Host names compare without regard to ASCII case; IPv6 addresses are
// written in brackets.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct ProxyIdentity {
  std::uint16_t port = 0;                 // the port the proxy listens on
  std::vector<std::string> addresses;     // this computer's addresses, as text ("::1" unbracketed)
};

bool IsAddressedToProxy(std::string_view target, std::string_view hostField,
                        const ProxyIdentity& self);

// As IsAddressedToProxy with this computer's addresses, looked up only when
// the host and port leave the question open (most requests are decided by
// their port or their name alone). Any thread.
bool IsAddressedToThisProxy(std::string_view target, std::string_view hostField,
                            std::uint16_t proxyPort);

// The path and query of `target` for the proxy's own pages: an origin-form
// target as it is, an absolute URL's part from the first '/' after its
// authority ("/" when it has none).
std::string SelfPath(std::string_view target);

// The whole URL of a request to the proxy's own pages, for the logs: an
// absolute URL as it is, an origin-form target behind "http://" and the
// Host field ("http://localhost:8080/cache?prefix=...").
std::string SelfUrl(std::string_view target, std::string_view hostField);

// This computer's addresses (every interface, IPv4 and IPv6, loopback
// included), looked up at most every 30 seconds. Any thread.
std::vector<std::string> ThisComputersAddresses();

}  // namespace korvane
