#pragma once
// Asking the proxy for one of its own pages, and the form encoding of the
// values put in their queries and posted forms.

#include <string>
#include <string_view>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"

namespace korvane::ktest {

// The proxy's own page `path` asked for with an absolute URL naming it; a
// non-empty `body` goes as a posted form.
inline ReceivedResponse OwnPage(const ProxyHarness& proxy, const std::string& path,
                                std::string_view method = "GET", std::string_view body = "",
                                std::string_view fields = "") {
  std::string request = std::string(method) + " http://korvane" + path +
                        " HTTP/1.1\r\nHost: korvane\r\n" + std::string(fields);
  if (!body.empty()) {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request += body;
  return LoopbackClient::Exchange(proxy.port(), request);
}

// "x%3Ay" form encoding of a value for a POST body or a query.
inline std::string FormEncoded(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : value) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace korvane::ktest
