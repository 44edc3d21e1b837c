#include "net/SendWhole.h"

#include "net/ByteStream.h"

namespace korvane {

namespace {

bool SendAll(ByteStream& socket, const char* data, int length, int flags, ByteStream* peer) {
  while (length > 0) {
    const int sent = socket.Send(data, length, flags, peer);
    if (sent < 1) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

}  // namespace

bool SendWhole(ByteStream& socket, const char* data, int length, ByteStream* peer) {
  return SendAll(socket, data, length, 0, peer);
}

bool SendWholeWith(ByteStream& socket, const char* data, int length, int flags) {
  return SendAll(socket, data, length, flags, nullptr);
}

}  // namespace korvane
