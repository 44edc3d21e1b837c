#include "net/SendWhole.h"

#include "net/ByteStream.h"

namespace korvane {

bool SendWhole(ByteStream& socket, const char* data, int length, ByteStream* peer) {
  while (length > 0) {
    const int sent = socket.Send(data, length, 0, peer);
    if (sent < 1) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

}  // namespace korvane
