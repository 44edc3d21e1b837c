#include "http/ConnectionFields.h"

#include "base/AsciiCase.h"
#include "http/HttpMessage.h"

namespace korvane {

namespace {

constexpr std::string_view kFixedHopFields[] = {
    "connection", "keep-alive", "proxy-connection", "te", "trailer", "upgrade",
};
// Fields a Connection token never removes.
constexpr std::string_view kKeptFields[] = {"content-length", "transfer-encoding", "host"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Appends to `out`, so repeated calls build one list. "Close, , X-Foo" adds "close" and "x-foo".
void AddTokens(std::string_view value, std::vector<std::string>& out) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view token = value.substr(0, comma);
    while (!token.empty() && IsBlank(token.front())) token.remove_prefix(1);
    while (!token.empty() && (IsBlank(token.back()) || token.back() == '\r')) token.remove_suffix(1);
    if (!token.empty()) {
      std::string lower(token);
      // Lowercasing here lets the callers compare tokens with a plain ==.
      for (char& c : lower) c = ascii::ToLower(c);
      out.push_back(std::move(lower));
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// Digits of a version part as a number (at most 3 digits), or -1.
int VersionNumber(std::string_view digits) {
  // The limit of three digits keeps the result at 999 or less, so the int cannot overflow.
  if (digits.empty() || digits.size() > 3) return -1;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "HTTP/1.1" and later versions keep connections open by default.
bool PersistsByDefault(std::string_view version) {
  if (!ascii::StartsWithIgnoreCase(version, "HTTP/")) return false;
  version.remove_prefix(5);
  const std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  const int major = VersionNumber(version.substr(0, dot));
  // Both parts are compared as whole numbers, so "HTTP/1.10" has minor 10 and persists.
  const int minor = VersionNumber(version.substr(dot + 1));
  if (major < 0 || minor < 0) return false;
  return major > 1 || (major == 1 && minor >= 1);
}

}  // namespace

std::vector<std::string> ConnectionFields::Tokens(const HttpMessage& message,
                                                  bool withProxyConnection) {
  std::vector<std::string> tokens;
  for (int i = 1; i < message.LineCount(); ++i) {
    const std::string_view line = message.Line(i);
    const std::string_view name = HttpMessage::FieldName(line);
    if (!ascii::EqualsIgnoreCase(name, "connection") &&
        !(withProxyConnection && ascii::EqualsIgnoreCase(name, "proxy-connection")))
      continue;
    AddTokens(line.substr(line.find(':') + 1), tokens);
  }
  return tokens;
}

bool ConnectionFields::WantsPersistence(const HttpMessage& message, std::string_view version,
                                        bool withProxyConnection) {
  bool keepAlive = false;
  for (const std::string& token : Tokens(message, withProxyConnection)) {
    if (token == "close") return false;
    // Only noted, not returned, because a "close" later in the list still wins.
    if (token == "keep-alive") keepAlive = true;
  }
  return keepAlive || PersistsByDefault(version);
}

int ConnectionFields::RemoveHopByHopFields(HttpMessage& message) {
  int removed = 0;
  // The tokens are copies of the text, so removing lines inside the loop does not disturb the
  // list. Connection itself goes only afterwards, with the fixed fields.
  for (const std::string& token : Tokens(message, false)) {
    bool kept = false;
    for (const std::string_view field : kKeptFields) kept = kept || token == field;
    // "Connection: X-Foo, Host" removes X-Foo but leaves Host.
    if (!kept) removed += message.RemoveField(token);
  }
  for (const std::string_view field : kFixedHopFields) removed += message.RemoveField(field);
  return removed;
}

std::string ConnectionFields::UpgradeAsked(const HttpMessage& message) {
  std::string_view protocol;
  if (message.FindFieldValue("upgrade", protocol) < 0 || protocol.empty()) return {};
  for (const std::string& token : Tokens(message, false)) {
    if (token == "upgrade") return std::string(protocol);
  }
  return {};
}

}  // namespace korvane
