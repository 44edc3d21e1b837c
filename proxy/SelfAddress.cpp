/*
 * Decides whether a request is meant for the proxy itself, and derives the path and URL used for
 * its own pages. The target's form picks the source of the host: the Host field for a target
 * starting with '/', the URL's authority otherwise. SplitHostPort takes that text apart, and the
 * result is compared with the proxy's name, port and addresses. IsAddressedToThisProxy runs the
 * cheap tests first and fetches the address list only if they settle nothing. That list is the one
 * piece of shared state, cached behind a mutex.
 */
#include "proxy/SelfAddress.h"

#include <chrono>
#include <mutex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"

namespace korvane {

namespace {

constexpr std::string_view kProxyName = "korvane";

// The host is a view into the text that was split, so it must not outlive that text.
struct HostPort {
  std::string_view host;  // brackets of an IPv6 address removed
  int port = 80;          // -1: not a port
};

// Examples: "[::1]:8080" gives "::1" and 8080, "localhost" gives port 80, and "localhost:" gives
// -1. An IPv6 address without brackets is cut at its first colon and ends up with port -1.
HostPort SplitHostPort(std::string_view authority) {
  HostPort out;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      out.port = -1;
      return out;
    }
    out.host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (rest.empty()) return out;
  // The size includes the colon, so a port has one to five digits and the sum below stays within
  // 99999. The first test catches text directly after the closing bracket, as in "[::1]x".
  if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) {
    out.port = -1;
    return out;
  }
  int port = 0;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') {
      out.port = -1;
      return out;
    }
    port = port * 10 + (c - '0');
  }
  out.port = port;
  return out;
}

bool IsThisComputer(std::string_view host, const ProxyIdentity& self) {
  if (ascii::EqualsIgnoreCase(host, "localhost")) return true;
  // Addresses are compared as text, in the spelling the list holds.
  for (const std::string& address : self.addresses) {
    if (ascii::EqualsIgnoreCase(host, address)) return true;
  }
  return false;
}

// The authority of an absolute URL ("http://user@host:port/..."), without
// the user part; empty when `target` is not absolute.
std::string_view AuthorityOf(std::string_view target, std::size_t* pathStart = nullptr) {
  const std::size_t scheme = target.find("://");
  // `pathStart` stays untouched on this way out, which is how SelfPath recognises a target that is
  // not absolute.
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const std::size_t start = scheme + 3;
  std::size_t end = target.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = target.size();
  if (pathStart != nullptr) *pathStart = end;
  std::string_view authority = target.substr(start, end - start);
  // The last '@' ends the user part, so an earlier one within it does not become part of the host.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

}  // namespace

bool IsAddressedToProxy(std::string_view target, std::string_view hostField,
                        const ProxyIdentity& self) {
  if (!target.empty() && target.front() == '/') {
    const HostPort host = SplitHostPort(TrimBlanks(hostField));
    // This also refuses a malformed port, since -1 cannot equal an unsigned 16-bit one.
    if (host.host.empty() || host.port != self.port) return false;
    return ascii::EqualsIgnoreCase(host.host, kProxyName) || IsThisComputer(host.host, self);
  }
  if (!ascii::StartsWithIgnoreCase(target, "http://")) return false;
  const HostPort host = SplitHostPort(AuthorityOf(target));
  // Needed because the test for the name below accepts whatever port was given, and -1 must not
  // pass as one.
  if (host.port < 0) return false;
  if (ascii::EqualsIgnoreCase(host.host, kProxyName)) return true;
  return host.port == self.port && IsThisComputer(host.host, self);
}

bool IsAddressedToThisProxy(std::string_view target, std::string_view hostField,
                            std::uint16_t proxyPort) {
  ProxyIdentity self{proxyPort, {}};
  const bool origin = !target.empty() && target.front() == '/';
  if (!origin && !ascii::StartsWithIgnoreCase(target, "http://")) return false;
  const HostPort host = SplitHostPort(origin ? TrimBlanks(hostField) : AuthorityOf(target));
  if (!origin && host.port >= 0 && ascii::EqualsIgnoreCase(host.host, kProxyName)) return true;
  if (host.port != proxyPort) return false;
  // Only a request for the proxy's own port can still be for this computer.
  self.addresses = ThisComputersAddresses();
  return IsAddressedToProxy(target, hostField, self);
}

std::string SelfPath(std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target);
  std::size_t pathStart = 0;
  if (AuthorityOf(target, &pathStart).empty() && pathStart == 0) return "/";
  const std::string_view rest = target.substr(pathStart);
  std::string path;
  if (rest.empty() || rest.front() != '/') path = "/";
  path.append(rest);
  return path;
}

std::string SelfUrl(std::string_view target, std::string_view hostField) {
  if (target.empty() || target.front() != '/') return std::string(target);
  return "http://" + std::string(hostField) + std::string(target);
}

std::vector<std::string> ThisComputersAddresses() {
  static std::mutex mutex;
  static std::vector<std::string> cached;  // guarded by mutex
  static std::chrono::steady_clock::time_point lookedUp;
  constexpr std::chrono::seconds kLifetime{30};
  // Held during the lookup too, so threads arriving together wait for one lookup and then share
  // its result. The returned copy is made before the lock is released.
  std::lock_guard<std::mutex> hold(mutex);
  const auto now = std::chrono::steady_clock::now();
  // An empty list means that no lookup has happened yet, because a stored one holds at least the
  // two loopback addresses.
  if (!cached.empty() && now - lookedUp < kLifetime) return cached;
  std::vector<std::string> found = {"127.0.0.1", "::1"};
  ifaddrs* list = nullptr;
  // On failure the loopback addresses alone are cached, and the next attempt follows after the
  // lifetime has run out.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      // An interface may be listed without an address.
      if (a->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                    sizeof text);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                    sizeof text);
      } else {
        continue;
      }
      std::string address = text;
      bool known = false;
      for (const std::string& f : found) known = known || f == address;
      // Drops duplicates, such as the loopback addresses already in the list, and the empty text
      // left when a conversion fails.
      if (!known && !address.empty()) found.push_back(address);
    }
    ::freeifaddrs(list);
  }
  cached = found;
  lookedUp = now;
  return cached;
}

}  // namespace korvane
