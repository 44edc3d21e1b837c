#include "net/CorkedSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/ByteStream.h"

namespace korvane {

CorkedSocket::CorkedSocket(ByteStream& socket) : handle_(socket.Descriptor()) { Set(1); }

CorkedSocket::~CorkedSocket() { Set(0); }

void CorkedSocket::Flush() {
  Set(0);
  Set(1);
}

void CorkedSocket::Set(int on) {
  if (handle_ != kNoSocket) ::setsockopt(handle_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace korvane
