// Reading a header block off a connection whose bytes arrive in pieces
// chosen by the input: the block taken is the block FindHeaderEnd gives for
// the bytes seen, and nothing after it is taken off the connection.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/NetSocket.h"
#include "http/HttpRequest.h"

using namespace korvane;

namespace {

// Bytes arrive one piece per wait; with none left the connection closes.
class PiecewiseSocket : public NetSocket {
 public:
  std::deque<std::string> pieces;
  std::string arrived;
  std::string taken;
  bool peekedAll = false;

  int Receive(void* buffer, int capacity, int flags, ByteStream*) override {
    if (flags & kReceivePeek) {
      if (arrived.empty() || peekedAll) {
        if (pieces.empty()) return kPeerClosed;
        arrived += pieces.front();
        pieces.pop_front();
      }
      peekedAll = true;
      const std::size_t n = std::min(arrived.size(), static_cast<std::size_t>(capacity));
      std::memcpy(buffer, arrived.data(), n);
      return static_cast<int>(n);
    }
    if (arrived.empty()) return kPeerClosed;
    const std::size_t n = std::min(arrived.size(), static_cast<std::size_t>(capacity));
    std::memcpy(buffer, arrived.data(), n);
    taken.append(arrived, 0, n);
    arrived.erase(0, n);
    return static_cast<int>(n);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 3 * kHeaderBlockCapacity) return 0;
  // First byte: how the rest is cut into pieces; second: the buffer size.
  const unsigned cut = data[0];
  const int capacity = 16 + (data[1] % 8) * 1024;
  const std::string all(reinterpret_cast<const char*>(data + 2), size - 2);
  PiecewiseSocket socket;
  std::size_t pos = 0;
  unsigned seed = cut | 1;
  while (pos < all.size()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % (cut % 32 + 1);
    socket.pieces.push_back(all.substr(pos, piece));
    pos += piece;
  }
  static HttpRequest request;
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  const bool ok = request.ReadHeader(socket, buffer.data(), capacity);
  if (ok) {
    const int length = request.headerLength();
    // Exactly the block was taken, and it is what the buffer holds.
    if (static_cast<int>(socket.taken.size()) != length) std::abort();
    if (socket.taken.compare(0, std::string::npos, buffer.data(), static_cast<std::size_t>(length)) != 0)
      std::abort();
    if (all.compare(0, static_cast<std::size_t>(length), socket.taken) != 0) std::abort();
  }
  // Whatever happened, no byte was taken that the block did not need.
  if (socket.taken.size() > static_cast<std::size_t>(capacity)) std::abort();
  return 0;
}
