#include "proxy/SocketTransfer.h"

#include <poll.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include "core/NetSocket.h"

bool SendWhole(NetSocket& socket, const char* data, int length, NetSocket* peer) {
  while (length > 0) {
    const int sent = socket.Send(data, length, 0, peer);
    if (sent < 1) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

bool SendFileWhole(NetSocket& socket, int fd, long long count, int timeoutSeconds) {
  // One call moves at most this much, so an abort is noticed between calls.
  constexpr long long kMaxPerCall = 1 << 20;
  const unsigned attempts = static_cast<unsigned>(timeoutSeconds) * 1000u / 500u;
  const int sliceMs = static_cast<int>(NetSocket::WaitSlice().count());
  unsigned waited = 0;
  while (count > 0) {
    if (socket.IsAborted()) return false;
    const SocketHandle h = socket.handle();
    if (h == kNoSocket) return false;
    const ssize_t n = ::sendfile(h, fd, nullptr, static_cast<size_t>(std::min(count, kMaxPerCall)));
    if (n > 0) {
      count -= n;
      waited = 0;  // progress: the wait starts again, as for every Send
      continue;
    }
    if (n == 0) return false;  // the file is shorter than announced
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (++waited > attempts) return false;
    pollfd p{h, POLLOUT, 0};
    if (::poll(&p, 1, sliceMs) < 0 && errno != EINTR) return false;
  }
  return true;
}
