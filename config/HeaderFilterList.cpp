#include "config/HeaderFilterList.h"

#include <array>
#include <span>
#include <string>

#include "base/AsciiCase.h"

namespace korvane {

namespace {

// Request fields that forwarding through the proxy cannot do without.
constexpr std::array<std::string_view, 6> kRequestRequired = {
    "Host",               // names the origin; HTTP/1.1 requests are invalid without it
    "Content-Length",     // frames a request body
    "Transfer-Encoding",  // frames a request body sent in chunks
    "Content-Type",       // without it the server cannot read a posted form
    "Connection",         // hop-by-hop control that the proxy answers itself
    "Expect",             // a client waiting for "100 Continue" would hang without it
};

// Request fields HTTP does not let an intermediary change or drop.
constexpr std::array<std::string_view, 8> kRequestRestricted = {
    "Authorization",        // a proxy must not modify the client's credentials
    "Proxy-Authorization",  // credentials for the proxy chain, not for filtering
    "Cache-Control",        // cache directives must be passed through
    "Pragma",               // the older no-cache directive, passed through the same way
    "Max-Forwards",         // every intermediary must check and decrement it
    "Via",                  // every proxy must add itself to the chain, none may drop it
    "TE",                   // hop-by-hop: negotiated per connection
    "Upgrade",              // hop-by-hop: only a connection's endpoints may switch protocol
};

// Response fields without which the browser cannot receive the answer.
constexpr std::array<std::string_view, 5> kResponseRequired = {
    "Content-Length",     // frames the body
    "Transfer-Encoding",  // frames a body sent in chunks
    "Content-Range",      // places a partial body; resumed downloads rely on it
    "Connection",         // the proxy ends every answer with its own "close"
    "Location",           // a redirect leads nowhere without it
};

// Response fields an intermediary must not modify: the validators and
// expiry that caches downstream (and this one) judge a copy by, and the
// origin's cache directives.
constexpr std::array<std::string_view, 5> kResponseRestricted = {
    "ETag",              // validator of the copy
    "Last-Modified",     // validator, and the base of the freshness estimate
    "Expires",           // the origin's expiry time
    "Content-Location",  // identifies the representation sent
    "Cache-Control",     // cache directives must be passed through
};

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

FieldClass Classify(TextArg name, std::span<const std::string_view> required,
                    std::span<const std::string_view> restricted) {
  if (!name) return FieldClass::FieldRequired;
  const auto trimmed = TrimBlanks(name.value());
  for (const auto listed : required) {
    if (ascii::EqualsIgnoreCase(trimmed, listed)) return FieldClass::FieldRequired;
  }
  for (const auto listed : restricted) {
    if (ascii::EqualsIgnoreCase(trimmed, listed)) return FieldClass::FieldRestricted;
  }
  return FieldClass::FieldFilterable;
}

bool SameName(const HeaderFilterEntry& a, const HeaderFilterEntry& b) { return a.name == b.name; }

}  // namespace

HeaderFilterList::HeaderFilterList() : records_(&SameName) {}

bool HeaderFilterList::Get(int i, HeaderFilterEntry& entry) const {
  const HeaderFilterEntry* found = records_.At(i);
  if (found == nullptr) return false;
  entry = *found;
  return true;
}

bool HeaderFilterList::Set(int i, TextArg name, std::string_view value, int deleteField) {
  return records_.Set(i, name.has_value(), [&] {
    return HeaderFilterEntry(std::string(name.value()), deleteField, std::string(value));
  });
}

void HeaderFilterList::Append(HeaderFilterEntry entry) { records_.Append(std::move(entry)); }

FieldClass HeaderFilterList::ClassifyRequestField(TextArg name) {
  return Classify(name, kRequestRequired, kRequestRestricted);
}

FieldClass HeaderFilterList::ClassifyResponseField(TextArg name) {
  return Classify(name, kResponseRequired, kResponseRestricted);
}

}  // namespace korvane
