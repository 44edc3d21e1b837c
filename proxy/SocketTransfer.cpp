#include "proxy/SocketTransfer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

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

namespace {
void BlockBrokenPipeSignal();
void TakeBackBrokenPipeSignal();

// Holds partial segments back while a body is sent in large pieces, so the
// connection carries full segments (the end of every piece would otherwise
// go out as a short one of its own); the last bytes go out when it ends.
// Where the option does not apply (not TCP), nothing changes.
class CorkedSocket {
 public:
  explicit CorkedSocket(NetSocket& socket) : handle_(socket.handle()) { Set(1); }
  ~CorkedSocket() { Set(0); }
  // Sends what is held back now and goes on holding; for when the sender is
  // about to wait, so that no byte waits with it.
  void Flush() {
    Set(0);
    Set(1);
  }
  CorkedSocket(const CorkedSocket&) = delete;
  CorkedSocket& operator=(const CorkedSocket&) = delete;

 private:
  void Set(int on) {
    if (handle_ != kNoSocket) ::setsockopt(handle_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
  SocketHandle handle_;
};
}  // namespace

bool SendFileWhole(NetSocket& socket, int fd, long long count, int timeoutSeconds) {
  BlockBrokenPipeSignal();
  // A call never blocks: it moves what the socket has room for, and an abort
  // is noticed between calls.
  constexpr long long kMaxPerCall = 8 << 20;
  const unsigned attempts = static_cast<unsigned>(timeoutSeconds) * 1000u / 500u;
  const int sliceMs = static_cast<int>(NetSocket::WaitSlice().count());
  unsigned waited = 0;
  CorkedSocket corked(socket);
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
    if (errno == EPIPE) TakeBackBrokenPipeSignal();
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (++waited > attempts) return false;
    pollfd p{h, POLLOUT, 0};
    if (::poll(&p, 1, sliceMs) < 0 && errno != EINTR) return false;
  }
  return true;
}

namespace {

// A pipe of this thread's, kept from one body to the next. It is empty
// between rounds; one that may still hold bytes after a failure is closed
// and made anew when next needed.
struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
  int capacity = 0;

  ~Pipe() { Close(); }
  void Close() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
    readEnd = writeEnd = -1;
  }
  bool Open() {
    if (readEnd >= 0) return true;
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    // A larger pipe moves a large body in fewer rounds. The system may refuse
    // (a per-user limit); the default size still works.
    (void)::fcntl(writeEnd, F_SETPIPE_SZ, kBodyBlockSize * 4);
    capacity = ::fcntl(writeEnd, F_GETPIPE_SZ);
    if (capacity <= 0) {
      Close();
      return false;
    }
    return true;
  }
};

struct ThreadPipes {
  Pipe toClient;
  Pipe toFile;
};

thread_local ThreadPipes t_pipes;

// Moving pipe bytes to a socket the peer has closed raises SIGPIPE, which
// splice has no flag to suppress. The signal stays blocked on the threads
// that relay this way, and one that became pending is taken back at once.
void BlockBrokenPipeSignal() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

void TakeBackBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
  }
}

struct SpliceCall {
  int pipeEnd;
  std::size_t length;
  CorkedSocket* flushBeforeWait = nullptr;
};

long SpliceFromSocket(SocketHandle h, void* context) {
  auto& c = *static_cast<SpliceCall*>(context);
  const long n =
      ::splice(h, nullptr, c.pipeEnd, nullptr, c.length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n < 0 && errno == EAGAIN && c.flushBeforeWait != nullptr) {
    c.flushBeforeWait->Flush();
    errno = EAGAIN;
  }
  return n;
}

long SpliceToSocket(SocketHandle h, void* context) {
  auto& c = *static_cast<SpliceCall*>(context);
  const long n =
      ::splice(c.pipeEnd, nullptr, h, nullptr, c.length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n < 0 && errno == EPIPE) TakeBackBrokenPipeSignal();
  return n;
}

// Writes the `count` bytes waiting in `pipe` to the file. false on a write
// error.
bool DrainToFile(Pipe& pipe, int fileFd, long long count) {
  while (count > 0) {
    const ssize_t n = ::splice(pipe.readEnd, nullptr, fileFd, nullptr,
                               static_cast<std::size_t>(count), SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    count -= n;
  }
  return true;
}

}  // namespace

PipeRelayEnd RelayThroughPipes(NetSocket& server, NetSocket& client, int fileFd,
                               long long length, long long& relayed, bool& fileOk) {
  relayed = 0;
  Pipe& toClient = t_pipes.toClient;
  Pipe& toFile = t_pipes.toFile;
  if (!toClient.Open()) return PipeRelayEnd::kUnavailable;
  BlockBrokenPipeSignal();
  bool writeFile = fileFd >= 0 && fileOk;
  if (writeFile && !toFile.Open()) {
    // Without a second pipe the file cannot be written this way.
    return PipeRelayEnd::kUnavailable;
  }

  // The browser's side holds partial segments back while the server keeps
  // sending, and gets them the moment the relay has to wait for the server.
  CorkedSocket corked(client);
  while (length < 0 || relayed < length) {
    const long long room = toClient.capacity;
    SpliceCall in{toClient.writeEnd,
                  static_cast<std::size_t>(length < 0 ? room : std::min(room, length - relayed)),
                  &corked};
    const int got = server.TransferWith(false, SpliceFromSocket, &in, &client);
    if (got == 0 && length < 0) break;  // the server's close ends the body
    if (got < 1) return PipeRelayEnd::kServerEnded;

    if (writeFile) {
      // The file's copy of the round: the pipe's pages are shared, not copied.
      const ssize_t teed = ::tee(toClient.readEnd, toFile.writeEnd, static_cast<std::size_t>(got),
                                 SPLICE_F_NONBLOCK);
      if (teed != got) {
        toFile.Close();
        writeFile = false;
        fileOk = false;
      }
    }

    long long left = got;
    while (left > 0) {
      SpliceCall out{toClient.readEnd, static_cast<std::size_t>(left)};
      const int sent = client.TransferWith(true, SpliceToSocket, &out);
      if (sent < 1) {
        toClient.Close();
        toFile.Close();
        return PipeRelayEnd::kClientFailed;
      }
      left -= sent;
    }
    relayed += got;

    if (writeFile && !DrainToFile(toFile, fileFd, got)) {
      toFile.Close();
      writeFile = false;
      fileOk = false;
    }
  }
  return PipeRelayEnd::kComplete;
}
