#include "net/CorkedSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/ByteStream.h"

namespace korvane {

// A stream that encrypts sends whole records in each send: a cork would only
// hold their tails back (and, under the limit on unsent bytes a stored file
// is sent with, until the cork's 200 ms timer, the sender waiting meanwhile).
CorkedSocket::CorkedSocket(ByteStream& socket)
    : handle_(socket.IsPlain() ? socket.Descriptor() : kNoSocket) {
  Set(1);
}

CorkedSocket::~CorkedSocket() { Set(0); }

void CorkedSocket::Flush() {
  Set(0);
  Set(1);
}

void CorkedSocket::Set(int on) {
  if (handle_ != kNoSocket) ::setsockopt(handle_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace korvane
