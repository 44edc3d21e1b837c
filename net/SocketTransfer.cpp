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

// While a file goes to a stream that encrypts, its connection keeps at most
// about this many bytes written but not yet sent in the system; the sender
// waits for room beyond that. Encrypting from a file is faster than a
// browser decrypts: without the limit the socket's whole buffer would fill,
// and each window the browser opens would be filled from there by the
// system's work on the browser's ACK, on the browser's own time, in pieces
// of whatever size the window grew by. With it, the records leave in this
// side's own sends as it writes them. (A cork would hold a record's tail
// back while the sender waits: CorkedSocket leaves such streams alone.)
constexpr int kUnsentLimit = 64 * 1024;

// The limit on `h` while it lives; the system's default afterwards.
class UnsentLimit {
 public:
  explicit UnsentLimit(SocketHandle h) : handle_(h) { Set(kUnsentLimit); }
  ~UnsentLimit() { Set(0); }  // 0: the system's default
  UnsentLimit(const UnsentLimit&) = delete;
  UnsentLimit& operator=(const UnsentLimit&) = delete;

 private:
  void Set(int bytes) {
    if (handle_ != kNoSocket) ::setsockopt(handle_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
  }
  SocketHandle handle_;
};

// About the bytes a block of the file becomes on the wire: two of the
// system's large segments on loopback, small enough to stay in the
// processor's cache from the file's read through the encryption to the send.
constexpr int kWireBlock = 128 * 1024;
constexpr int kRecordPlaintext = 16 * 1024;
constexpr int kRecordOverhead = 22;  // a TLS 1.3 record's header, type and tag

// The plaintext of one block: its records fill a whole number of the
// connection's largest segments, so that no block ends in a short segment of
// its own (one more packet for both ends, and a send the unsent limit cuts
// short). The largest is the connection's own MSS, which the segments reach
// once the browser's window has grown (TCP_MAXSEG gives the size of the
// moment, bounded early on by half that window).
int BlockFor(SocketHandle h) {
  tcp_info info{};
  socklen_t size = sizeof info;
  int segment = kWireBlock;
  if (h != kNoSocket && ::getsockopt(h, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
      info.tcpi_advmss > 0 && info.tcpi_advmss <= static_cast<unsigned>(kWireBlock)) {
    segment = static_cast<int>(info.tcpi_advmss);
  }
  const int wire = kWireBlock / segment * segment;
  const int records = (wire + kRecordPlaintext + kRecordOverhead - 1) / (kRecordPlaintext + kRecordOverhead);
  return wire - records * kRecordOverhead;
}

// A stream that must see every byte (not a plain socket) gets the file
// through a buffer of its own, a block (one gathered send) at a time.
bool CopyFileThrough(ByteStream& stream, int fd, long long count) {
  const int blockSize = BlockFor(stream.Descriptor());
  const UnsentLimit limit(stream.Descriptor());
  const std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(blockSize)]);
  while (count > 0) {
    const ssize_t n =
        ::read(fd, block.get(), static_cast<std::size_t>(std::min<long long>(count, blockSize)));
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
  Pipe toFile[2];  // the cache file's copy, in turn (FileDrain)
};

thread_local ThreadPipes t_pipes;

struct SpliceCall {
  int pipeEnd;
  std::size_t length;
  CorkedSocket* flushBeforeWait = nullptr;
};

long SpliceFromSocket(SocketHandle h, void* context) {
  auto& c = *static_cast<SpliceCall*>(context);
  const unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  const long n = ::splice(h, nullptr, c.pipeEnd, nullptr, c.length, flags);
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

// Writes what the relay tees off for the cache file on a thread of its own,
// so that the disk's copy is made while the browser's is sent rather than
// after it. One per relaying thread, started when first needed. The copy
// goes through two pipes in turn: a splice into a file holds its pipe for
// the whole write (page allocation included), so the relay tees each step
// into the pipe the file is not being written from, and neither side spins
// on the other's lock. A pipe takes a step only once the file has all of
// the last one it held; the two pipes bound how far the file may fall behind.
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

  // Starts writing from the pipes' read ends to `fileFd`, at its offset;
  // `expected` bytes are coming (-1: not known). false when no thread can
  // be had.
  bool Begin(const int (&pipeReads)[2], int fileFd, long long expected) {
    if (failed_.load()) {
      // Pipes that may hold bytes were made anew: both sides start again at
      // the first (the drain stays idle while failed_ is set).
      pending_[0].store(0);
      pending_[1].store(0);
      drainNext_.store(0);
      relayNext_ = 0;
    }
    pipeRead_[0].store(pipeReads[0]);
    pipeRead_[1].store(pipeReads[1]);
    fileFd_.store(fileFd);
    expected_.store(expected);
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

  // The pipe the next step is teed into.
  int NextPipe() const { return relayNext_; }

  // Waits until the file has everything the next step's pipe held: the pipe
  // is empty. false once writing failed.
  bool WaitForNextPipe() {
    const int p = relayNext_;
    WaitAsRelay([&] { return failed_.load() || pending_[p].load() == 0; });
    return !failed_.load();
  }

  // `n` bytes were teed into the next step's pipe; the step after goes into
  // the other one.
  void Add(long long n) {
    pending_[relayNext_].store(n);
    relayNext_ ^= 1;
    WakeDrain();
  }

  // Waits until every byte added is in the file, or writing failed; after
  // this the drain no longer touches the pipes or the file. true when all
  // went in.
  bool End() {
    WaitAsRelay([&] {
      return failed_.load() || (pending_[0].load() == 0 && pending_[1].load() == 0);
    });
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

  // The file's blocks for a body of known length are reserved at once: each
  // write then only fills them, instead of reserving its own as it goes.
  // Beyond the file's length, which still grows only as bytes are written.
  void ReserveExpected() {
    const long long expected = expected_.exchange(-1);
    if (expected <= 0) return;
    const int fd = fileFd_.load();
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, expected);
  }

  // Writes (part of) the step in the drain's current pipe.
  void WriteStep() {
    ReserveExpected();
    const int p = drainNext_.load();
    const long long todo = pending_[p].load();
    const ssize_t n = ::splice(pipeRead_[p].load(), nullptr, fileFd_.load(), nullptr,
                               static_cast<std::size_t>(todo), SPLICE_F_MOVE);
    if (n > 0) {
      // The step is done when this was its last part: the other pipe is next.
      if (pending_[p].fetch_sub(n) == n) drainNext_.store(p ^ 1);
    } else if (n == 0 || errno != EINTR) {
      failed_.store(true);
    }
    WakeRelay();
  }

  void Loop() {
    auto work = [&] {
      return stop_.load() || (!failed_.load() && pending_[drainNext_.load()].load() > 0);
    };
    for (;;) {
      if (!LookAwake(work)) {
        std::unique_lock<std::mutex> hold(mutex_);
        drainSleeping_ = true;
        changed_.wait(hold, work);
        drainSleeping_ = false;
      }
      if (stop_.load()) return;
      WriteStep();
    }
  }

  std::mutex mutex_;  // guards the two sleeping flags; the condition's mutex
  std::condition_variable changed_;
  bool drainSleeping_ = false;
  bool relaySleeping_ = false;
  std::thread thread_;
  // Set by the relay before it adds work; read by the drain after it sees work.
  std::atomic<int> pipeRead_[2] = {-1, -1};
  std::atomic<int> fileFd_{-1};
  std::atomic<long long> expected_{-1};
  // Bytes of the step each pipe holds that are not in the file yet.
  std::atomic<long long> pending_[2] = {0, 0};
  std::atomic<int> drainNext_{0};  // the pipe the drain writes from (drain's)
  int relayNext_ = 0;              // the pipe the next step goes into (relay's)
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
bool PassOnBlock(Pipe& toClient, Pipe (&toFile)[2], NetSocket& client, long long got,
                 const bool& writeFile, Abandon&& abandonFile) {
  long long left = got;
  while (left > 0) {
    long long step = left;
    if (writeFile) {
      ssize_t teed = -1;
      if (t_drain.WaitForNextPipe()) {
        do {
          teed = ::tee(toClient.readEnd, toFile[t_drain.NextPipe()].writeEnd,
                       static_cast<std::size_t>(left), SPLICE_F_NONBLOCK);
        } while (teed < 0 && errno == EINTR);
      }
      // An empty pipe takes at least a page: anything else is a failure.
      if (teed > 0) {
        t_drain.Add(teed);
        step = teed;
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
  Pipe (&toFile)[2] = t_pipes.toFile;
  if (!toClient.Open()) return PipeRelayEnd::kUnavailable;
  BlockBrokenPipeSignal();
  bool writeFile = fileFd >= 0 && fileOk;
  if (writeFile &&
      (!toFile[0].Open() || !toFile[1].Open() ||
       !t_drain.Begin({toFile[0].readEnd, toFile[1].readEnd}, fileFd, length))) {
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
    if (!fileOk || clientFailed) {
      toFile[0].Close();
      toFile[1].Close();
    }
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
