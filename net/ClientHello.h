#pragma once
// What the first bytes a browser sends into a tunnel are: the start of a TLS
// handshake (a ClientHello), or anything else. Pure functions over bytes
// already read or peeked; nothing here touches a socket.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

enum class HelloSniff {
  kClientHello,  // a TLS handshake record that starts a ClientHello
  kNotTls,       // something else (the tunnel carries it on unchanged)
  kNeedMore,     // what is there fits a ClientHello so far, but is too little to tell
};

// The first record's whole length (its 5-byte header included) once the
// header is there, else 0. At most 5 + 16384 + 2048.
std::size_t FirstRecordLength(std::string_view bytes);

// Judges the first bytes. Without `serverName` six bytes suffice. With it,
// kClientHello waits for the first record whole and sets `serverName` to
// the host_name of the server_name extension, or empty when there is none
// or the ClientHello goes on in a second record before it. A ClientHello
// whose own lengths contradict each other is kNotTls.
HelloSniff SniffClientHello(std::string_view bytes, std::string* serverName = nullptr);

}  // namespace korvane
