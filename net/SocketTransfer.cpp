#include "net/SocketTransfer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/NetSocket.h"
#include "net/SendWhole.h"
#include "net/CorkedSocket.h"
#include "base/BriefSpin.h"

namespace korvane {

namespace {

// Sending with sendfile or splice to a socket the peer has closed raises
// SIGPIPE, and neither has a flag to suppress it. The signal stays blocked
// on the threads that send this way, and one that became pending is taken
// back at once.
void BlockBrokenPipeSignal() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

// Keeps errno: the caller still looks at the send's error.
void TakeBackBrokenPipeSignal() {
  const int error = errno;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
  }
  errno = error;
}

}  // namespace

void EndAnswer(ByteStream& socket) { socket.ShutdownSend(); }

namespace {

// A stream that must see every byte (not a plain socket) gets the file
// through a buffer of its own.
bool CopyFileThrough(ByteStream& stream, int fd, long long count) {
  // Blocks of four full records: each becomes one gathered send, about what
  // the browser side lets wait unsent (see TlsStream), and it stays in the
  // processor's cache from the file's read through the encryption to the send.
  constexpr int kBlock = 64 * 1024;
  const std::unique_ptr<char[]> block(new char[kBlock]);
  while (count > 0) {
    const ssize_t n = ::read(fd, block.get(), static_cast<std::size_t>(std::min<long long>(count, kBlock)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file is shorter than announced, or unreadable
    if (!SendWhole(stream, block.get(), static_cast<int>(n))) return false;
    count -= n;
  }
  return true;
}

}  // namespace

bool SendFileWhole(ByteStream& stream, int fd, long long count, int timeoutSeconds) {
  NetSocket* const plain = stream.Plain();
  if (plain == nullptr) return CopyFileThrough(stream, fd, count);
  NetSocket& socket = *plain;
  BlockBrokenPipeSignal();
  // A call never blocks: it moves what the socket has room for, and an abort
  // is noticed between calls.
  constexpr long long kMaxPerCall = 8 << 20;
  StreamWaitTerms room;
  room.writable = true;
  room.timeoutSeconds = timeoutSeconds;
  while (count > 0) {
    if (socket.IsAborted()) return false;
    const SocketHandle h = socket.handle();
    if (h == kNoSocket) return false;
    const ssize_t n = ::sendfile(h, fd, nullptr, static_cast<size_t>(std::min(count, kMaxPerCall)));
    if (n > 0) {
      count -= n;  // progress: the next wait starts afresh, as for every Send
      continue;
    }
    if (n == 0) return false;  // the file is shorter than announced
    if (errno == EINTR) continue;
    if (errno == EPIPE) TakeBackBrokenPipeSignal();
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (socket.Wait(room) != StreamWait::kReady) return false;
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

// Writes what the relay tees into a pipe to the cache file on a thread of
// its own, so that the disk's copy is made while the browser's is sent
// rather than after it. One per relaying thread, started when first needed;
// the pipe bounds how far the file may fall behind.
class FileDrain {
 public:
  FileDrain() = default;
  FileDrain(const FileDrain&) = delete;
  FileDrain& operator=(const FileDrain&) = delete;
  ~FileDrain() {
    stop_.store(true);
    WakeDrain();
    if (thread_.joinable()) thread_.join();
  }

  // Starts writing from `pipeRead` to `fileFd`. false when no thread can be
  // had.
  bool Begin(int pipeRead, int fileFd) {
    pipeRead_ = pipeRead;
    fileFd_ = fileFd;
    added_.store(0);
    written_.store(0);
    failed_.store(false);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    return true;
  }

  // `n` more bytes wait in the pipe.
  void Add(long long n) {
    added_.fetch_add(n);
    WakeDrain();
  }

  // Waits until the file has taken some of what waits in the pipe: the pipe
  // has room again. false once writing failed, and when the pipe is empty
  // (then a lack of room was not what stopped the caller).
  bool WaitForRoom() {
    const long long before = written_.load();
    if (before == added_.load()) return false;
    WaitAsRelay([&] { return failed_.load() || written_.load() != before; });
    return !failed_.load();
  }

  // Waits until every byte added is in the file, or writing failed; after
  // this the drain no longer touches the pipe or the file. true when all
  // went in.
  bool End() {
    WaitAsRelay([&] { return failed_.load() || written_.load() == added_.load(); });
    return !failed_.load();
  }

 private:
  // Both sides hand work to each other many times a second: each first looks
  // for the other's step awake for a moment, and sleeps only when it is slow
  // in coming, saying so, so that only a sleeper is woken.
  template <class Ready>
  static bool LookAwake(Ready ready) {
    if (ready()) return true;
    if (!brief_spin::Helps()) return false;
    const auto end = std::chrono::steady_clock::now() + brief_spin::kAwake;
    for (;;) {
      for (int i = 0; i < 32; ++i) {
        brief_spin::Pause();
        if (ready()) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
    }
  }

  template <class Ready>
  void WaitAsRelay(Ready ready) {
    if (LookAwake(ready)) return;
    std::unique_lock<std::mutex> hold(mutex_);
    relaySleeping_ = true;
    changed_.wait(hold, ready);
    relaySleeping_ = false;
  }

  void WakeDrain() {
    bool wake;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      wake = drainSleeping_;
    }
    if (wake) changed_.notify_all();
  }

  void WakeRelay() {
    bool wake;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      wake = relaySleeping_;
    }
    if (wake) changed_.notify_all();
  }

  void Loop() {
    auto work = [&] {
      return stop_.load() || (!failed_.load() && written_.load() < added_.load());
    };
    for (;;) {
      if (!LookAwake(work)) {
        std::unique_lock<std::mutex> hold(mutex_);
        drainSleeping_ = true;
        changed_.wait(hold, work);
        drainSleeping_ = false;
      }
      if (stop_.load()) return;
      const long long todo = added_.load() - written_.load();
      const ssize_t n = ::splice(pipeRead_.load(), nullptr, fileFd_.load(), nullptr,
                                 static_cast<std::size_t>(todo), SPLICE_F_MOVE);
      if (n > 0) {
        written_.fetch_add(n);
      } else if (n == 0 || errno != EINTR) {
        failed_.store(true);
      }
      WakeRelay();
    }
  }

  std::mutex mutex_;  // guards the two sleeping flags; the condition's mutex
  std::condition_variable changed_;
  bool drainSleeping_ = false;
  bool relaySleeping_ = false;
  std::thread thread_;
  // Set by the relay before it adds work; read by the drain after it sees work.
  std::atomic<int> pipeRead_{-1};
  std::atomic<int> fileFd_{-1};
  std::atomic<long long> added_{0};    // bytes teed into the pipe
  std::atomic<long long> written_{0};  // of those, bytes in the file
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
};

thread_local FileDrain t_drain;

// Passes `got` bytes that wait in `toClient` on to the browser. The file's
// copy comes first: tee shares the pipe's pages without copying them, always
// from the front of the pipe, so only what it has copied may leave for the
// browser before the next tee. A tee that cannot go on calls `abandonFile`
// (which clears `writeFile`). false when sending to the browser failed.
template <typename Abandon>
bool PassOnBlock(Pipe& toClient, Pipe& toFile, NetSocket& client, long long got,
                 const bool& writeFile, Abandon&& abandonFile) {
  long long left = got;
  while (left > 0) {
    long long step = left;
    if (writeFile) {
      const ssize_t teed = ::tee(toClient.readEnd, toFile.writeEnd,
                                 static_cast<std::size_t>(left), SPLICE_F_NONBLOCK);
      if (teed > 0) {
        t_drain.Add(teed);
        step = teed;
      } else if (teed < 0 && errno == EAGAIN && t_drain.WaitForRoom()) {
        continue;  // the file's pipe was full; the disk has taken some
      } else {
        abandonFile();
      }
    }
    while (step > 0) {
      SpliceCall out{toClient.readEnd, static_cast<std::size_t>(step)};
      const int sent = client.TransferWith(true, SpliceToSocket, &out);
      if (sent < 1) return false;
      step -= sent;
      left -= sent;
    }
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
  if (writeFile && (!toFile.Open() || !t_drain.Begin(toFile.readEnd, fileFd))) {
    // Without a second pipe the file cannot be written this way.
    return PipeRelayEnd::kUnavailable;
  }
  // Ends the file's part before any return: the drain has written all it was
  // given (the next relay, a resume, appends after it) or has failed, and a
  // pipe that may still hold bytes is made anew next time.
  auto endFile = [&](bool clientFailed) {
    if (writeFile) {
      writeFile = false;
      if (!t_drain.End()) fileOk = false;
    }
    if (!fileOk || clientFailed) toFile.Close();
    if (clientFailed) toClient.Close();
  };
  // The copy is given up; the browser still gets every byte.
  auto abandonFile = [&] {
    fileOk = false;
    endFile(false);
  };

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
    if (got < 1) {
      endFile(false);
      return PipeRelayEnd::kServerEnded;
    }

    if (!PassOnBlock(toClient, toFile, client, got, writeFile, abandonFile)) {
      endFile(true);
      return PipeRelayEnd::kClientFailed;
    }
    relayed += got;
  }
  endFile(false);
  return PipeRelayEnd::kComplete;
}

}  // namespace korvane
