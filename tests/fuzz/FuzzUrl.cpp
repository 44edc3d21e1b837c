// URL cracking, composing, combining, escaping and request URL conversion
// over arbitrary texts.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/IpLiteral.h"
#include "http/UrlComponents.h"

using namespace korvane;

namespace {

// Stands in for a name lookup without touching the network. The answer depends only on the length
// of the name, so a replayed input takes the same path: "abc" (3 characters) fails and leaves
// `dotted` alone, "host" (4) gives 127.0.0.1.
bool Resolve(const std::string& name, std::string& dotted) {
  if (name.size() % 3 == 0) return 0;
  dotted = "127.0.0.1";
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 3 * 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The input is a URL, or a reference and a base separated by a NUL.
  const std::size_t nul = input.find('\0');
  const std::string first = input.substr(0, nul);
  // Without a NUL, `first` is the whole input and the second text is empty, so a plain URL still
  // reaches CombineUrl below.
  const std::string second = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  UrlComponents parts;
  if (CrackUrl(first, parts)) {
    if (parts.host.empty() || parts.host.size() > static_cast<std::size_t>(kMaxHostLength)) std::abort();
    if (parts.port == 0) std::abort();
    std::string composed;
    // ComposeUrl may refuse the parts, and that is accepted; only a URL it did compose has to
    // crack back.
    if (ComposeUrl(parts, composed)) {
      // What is composed cracks into the same components.
      UrlComponents again;
      if (!CrackUrl(composed, again)) std::abort();
      if (again.host != parts.host || again.port != parts.port || again.path != parts.path ||
          again.extra != parts.extra || again.scheme != parts.scheme)
        std::abort();
    }
    // The three low bits of `flags` run through the eight combinations of the options; 5, for
    // example, sets convertHost and useProxy.
    for (int flags = 0; flags < 8; ++flags) {
      UrlConversionOptions options;
      options.convertHost = flags & 1;
      options.convertUrl = flags & 2;
      options.useProxy = flags & 4;
      std::string target, host;
      std::uint16_t port = 0;
      if (ConvertRequestUrl(first, options, &Resolve, target, host, port)) {
        if (target.empty() || target.size() > static_cast<std::size_t>(kMaxUrlLength)) std::abort();
        // Without a proxy the target must start at the path, query or fragment, with no scheme or
        // host before it. The emptiness check above has to come first, since this reads target[0].
        if (!options.useProxy && target[0] != '/' && target[0] != '?' && target[0] != '#') std::abort();
        if (port != parts.port) std::abort();
      }
    }
  }
  const std::string combined = CombineUrl(first, second);
  if (combined.size() > static_cast<std::size_t>(kMaxUrlLength)) std::abort();
  // Only the first NUL splits the input, so `second` can still hold others, and none of them may
  // reach the combined URL.
  if (combined.find('\0') != std::string::npos) std::abort();
  std::string host, path;
  (void)CrackUrlParts(combined, nullptr, &host, nullptr, &path, nullptr);

  // Written once, a URL stays as it is when written again, and keeps no
  // fragment.
  const std::string normalised = NormalisedRequestUrl(first);
  if (normalised.find('#') != std::string::npos) std::abort();
  if (NormalisedRequestUrl(normalised) != normalised) std::abort();
  if (const std::optional<std::string> literal = IpLiteral::Canonical(first)) {
    if (IpLiteral::Canonical(*literal) != literal) std::abort();
  }

  const std::string escaped = EscapePath(first);
  if (escaped.size() > static_cast<std::size_t>(kMaxUrlLength) + 3) std::abort();
  return 0;
}
