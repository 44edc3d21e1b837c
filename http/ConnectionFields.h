#pragma once
// The fields that concern only one connection (hop-by-hop fields): whether a
// peer wants its connection kept open after an exchange, and their removal
// from a message that is passed on to the next hop.
//
// Field names are matched as the header parser reads them (case ignored,
// blanks allowed before the colon); a Connection value is a comma list of
// tokens, over several field lines too.

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class HttpMessage;

class ConnectionFields {
 public:
  // The tokens of every Connection field line (and, with `withProxyConnection`,
  // of every Proxy-Connection line, which older browsers send to a proxy),
  // lowercased, blanks removed, empty members skipped.
  [[nodiscard]] static std::vector<std::string> Tokens(const HttpMessage& message,
                                                      bool withProxyConnection);

  // Whether the sender of `message`, which speaks `version` ("HTTP/1.1"),
  // wants the connection kept open after this exchange:
  //   a "close" token                          no
  //   HTTP/1.1 (or a later 1.x)                yes
  //   HTTP/1.0 (or older) with "keep-alive"    yes
  //   anything else                            no
  // A request's Proxy-Connection counts like its Connection.
  [[nodiscard]] static bool WantsPersistence(const HttpMessage& message, std::string_view version,
                                             bool withProxyConnection);

  // Removes Connection and every field it names, Keep-Alive,
  // Proxy-Connection, TE, Trailer and Upgrade. A token naming a field that
  // frames the message or names its host (Content-Length,
  // Transfer-Encoding, Host) leaves that field in place: the message would
  // change meaning without it. The number of field lines removed.
  static int RemoveHopByHopFields(HttpMessage& message);

  // The protocol a request asks to switch to: its Upgrade value when a
  // Connection token is "upgrade" (a WebSocket handshake, say), else empty.
  [[nodiscard]] static std::string UpgradeAsked(const HttpMessage& message);
};

}  // namespace korvane
