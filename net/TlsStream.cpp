#include "net/TlsStream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "net/NetSocket.h"
#include "net/BrowserTls.h"
#include "net/MintedLeaf.h"
#include "net/OriginTls.h"
#include "net/SocketBio.h"

namespace korvane {

namespace {

// Each turn waits in one direction; a handshake needs a few, a read or
// write that the other side's key update interrupts one more. Bounded so a
// peer cannot keep a worker turning for ever.
constexpr int kMostTurns = 64;

enum class StepKind { kHandshake, kRead, kPeek, kWrite, kFlush, kShutdown };
enum class StepState {
  kPending,   // not finished (would-block, or an error reported by the count)
  kDone,      // the call succeeded
  kOtherWay,  // the library waits for the other direction first
  kClosed,    // the peer sent close_notify (or closed without one)
  kFailed,    // a protocol error or a broken connection
};

std::string ErrorText(unsigned long code) {
  if (code == 0) return "the connection ended";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : std::string(text);
}

// Alerts a browser sends when it does not trust the certificate it got.
bool IsCertificateAlert(unsigned long code) {
  switch (ERR_GET_REASON(code)) {
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
      return true;
    default:
      return false;
  }
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

}  // namespace

struct TlsStream::Step {
  SSL* ssl = nullptr;
  StepKind kind = StepKind::kRead;
  void* data = nullptr;
  int length = 0;
  bool sending = false;
  StepState state = StepState::kPending;
  unsigned long error = 0;  // the library's first error code of a failure
};

namespace {

int CallLibrary(TlsStream::Step& s, std::size_t& done);

// Sends the records the BIO gathered: 0 once all are gone, or -1 with errno
// EAGAIN (the socket is full) or EPROTO (the connection broke).
long FlushIo(TlsStream::Step& s) {
  BIO* bio = SSL_get_wbio(s.ssl);
  if (BIO_flush(bio) == 1) {
    s.state = StepState::kDone;
    return 0;
  }
  if (BIO_should_retry(bio)) {
    errno = EAGAIN;
    return -1;
  }
  s.state = StepState::kFailed;
  errno = EPROTO;
  return -1;
}

// One library call under NetSocket::TransferWith: a count, or -1 with
// errno EAGAIN (wait in this direction) or EPROTO (failed).
long TlsIo(SocketHandle, void* context) {
  auto& s = *static_cast<TlsStream::Step*>(context);
  if (s.kind == StepKind::kFlush) return FlushIo(s);
  ERR_clear_error();
  std::size_t done = 0;
  const int r = CallLibrary(s, done);
  if (r == 1) {
    s.state = StepState::kDone;
    return static_cast<long>(done);
  }
  const int error = SSL_get_error(s.ssl, r);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    if ((error == SSL_ERROR_WANT_WRITE) == s.sending) {
      errno = EAGAIN;
      return -1;
    }
    s.state = StepState::kOtherWay;
    return 0;
  }
  if (error == SSL_ERROR_ZERO_RETURN) {
    s.state = StepState::kClosed;
    return 0;
  }
  s.state = StepState::kFailed;
  s.error = ERR_peek_error();
  errno = EPROTO;
  return -1;
}

// Writes records (one per call: partial writes are on) until all of
// `length` is written or the socket is full; what was written before a
// retry counts, and the retry starts after it.
int WriteRecords(TlsStream::Step& s, std::size_t length, std::size_t& done) {
  const auto* data = static_cast<const char*>(s.data);
  while (done < length) {
    std::size_t n = 0;
    const int r = SSL_write_ex(s.ssl, data + done, length - done, &n);
    if (r != 1) return done > 0 ? 1 : r;
    done += n;
  }
  return 1;
}

// Reads one record and then, while there is room, the records that have
// already arrived (a record that has not stops the loop: the next call
// reports it), so a large buffer fills in one call.
int ReadRecords(TlsStream::Step& s, std::size_t length, std::size_t& done) {
  auto* data = static_cast<char*>(s.data);
  const int first = SSL_read_ex(s.ssl, data, length, &done);
  while (first == 1 && done < length) {
    std::size_t n = 0;
    if (SSL_read_ex(s.ssl, data + done, length - done, &n) != 1) break;
    done += n;
  }
  if (first == 1) ERR_clear_error();
  return first;
}

// Writes our close_notify: 1 once it is written (0 from the library: the
// peer's has not come, and is never waited for; a call after an earlier one
// would wait to read it), else the library's result for a full socket.
int CloseNotify(SSL* ssl) {
  const int r = SSL_shutdown(ssl);
  if (r >= 0) return 1;
  return SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ ? 1 : r;
}

int CallLibrary(TlsStream::Step& s, std::size_t& done) {
  const auto length = static_cast<std::size_t>(s.length);
  switch (s.kind) {
    case StepKind::kHandshake:
      return SSL_do_handshake(s.ssl);
    case StepKind::kRead:
      return ReadRecords(s, length, done);
    case StepKind::kPeek:
      return SSL_peek_ex(s.ssl, s.data, length, &done);
    case StepKind::kWrite:
      return WriteRecords(s, length, done);
    case StepKind::kFlush:
      return 1;  // not the library's own call: see FlushIo
    case StepKind::kShutdown:
      return CloseNotify(s.ssl);
  }
  return 0;
}

}  // namespace

TlsStream::TlsStream(NetSocket& socket) : socket_(socket) {}

TlsStream::TlsStream(NetSocket& socket, SslPtr session, std::string sessionKey)
    : socket_(socket), ssl_(std::move(session)), sessionKey_(std::move(sessionKey)) {
  if (ssl_) SSL_set_app_data(ssl_.get(), this);
}

SslPtr TlsStream::TakeSession() {
  if (ssl_) SSL_set_app_data(ssl_.get(), nullptr);
  return std::move(ssl_);
}
TlsStream::~TlsStream() = default;

bool TlsStream::Begin(ssl_ctx_st* context) {
  ssl_.reset(context != nullptr ? SSL_new(context) : nullptr);
  if (!ssl_ || !socket_.IsOpen()) {
    reason_ = "the TLS connection cannot be made";
    return false;
  }
  BIO* bio = NewSocketBio(socket_.handle(), true);
  if (bio == nullptr) return false;
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_app_data(ssl_.get(), this);
  return true;
}

int TlsStream::Run(Step& step, bool sending, ByteStream* peer) {
  step.ssl = ssl_.get();
  for (int turn = 0; turn < kMostTurns; ++turn) {
    step.sending = sending;
    step.state = StepState::kPending;
    const int n = socket_.TransferWith(sending, &TlsIo, &step, peer);
    if (step.state != StepState::kOtherWay) return n;
    sending = !sending;
  }
  return kSocketError;
}

TlsHandshake TlsStream::Handshake(bool clientSide) {
  Step step;
  step.kind = StepKind::kHandshake;
  const int n = Run(step, clientSide, nullptr);
  if (step.state == StepState::kDone) return TlsHandshake::kDone;
  if (n == kTimedOut) return TlsHandshake::kTimedOut;
  if (n == kAborted) return TlsHandshake::kAborted;
  reason_ = ErrorText(step.error);
  if (step.state == StepState::kFailed && step.error != 0) {
    return IsCertificateAlert(step.error) ? TlsHandshake::kCertificate : TlsHandshake::kFailed;
  }
  return TlsHandshake::kClosed;
}

TlsHandshake TlsStream::Accept(const BrowserTls& tls, LeafChoice choose) {
  if (!Begin(tls.context())) return TlsHandshake::kFailed;
  chooseLeaf_ = std::move(choose);
  SSL_set_accept_state(ssl_.get());
  const TlsHandshake shake = Handshake(false);
  chooseLeaf_ = nullptr;
  return shake;
}

TlsHandshake TlsStream::Accept(const BrowserTls& tls, const MintedLeaf& leaf) {
  // Not owned: the caller keeps the leaf alive through the call.
  const std::shared_ptr<const MintedLeaf> borrowed(std::shared_ptr<const MintedLeaf>(), &leaf);
  return Accept(tls, [borrowed](std::string_view) { return borrowed; });
}

bool TlsStream::PresentLeaf() {
  if (!chooseLeaf_) return false;
  const char* name = SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name);
  const std::shared_ptr<const MintedLeaf> leaf = chooseLeaf_(name != nullptr ? name : "");
  return leaf != nullptr &&
         SSL_use_cert_and_key(ssl_.get(), leaf->certificate.get(), leaf->key.get(), nullptr, 1) == 1;
}

TlsHandshake TlsStream::Connect(OriginTls& tls, const std::string& host, std::uint16_t port) {
  sessionKey_ = host + ":" + std::to_string(port);
  certificateAsked_ = false;
  verdict_ = CertificateVerdict::kTrusted;
  reason_.clear();
  const SslCtxPtr context = tls.AcquireContext();  // the library holds its own reference
  if (!Begin(context.get())) return TlsHandshake::kFailed;
  SSL* ssl = ssl_.get();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  bool named = false;
  if (IsAddressLiteral(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!named) {
    verdict_ = CertificateVerdict::kWrongHost;
    reason_ = "the host name cannot be checked";
    return TlsHandshake::kCertificate;
  }
  if (SslSessionPtr session = tls.SessionFor(sessionKey_)) SSL_set_session(ssl, session.get());
  SSL_set_connect_state(ssl);
  return JudgeOrigin(Handshake(true));
}

TlsHandshake TlsStream::JudgeOrigin(TlsHandshake outcome) {
  if (certificateAsked_) {
    verdict_ = CertificateVerdict::kClientCertificateAsked;
    reason_ = std::string(kClientCertificateReason);
    return TlsHandshake::kCertificate;
  }
  const long code = SSL_get_verify_result(ssl_.get());
  if (code != X509_V_OK) {
    verdict_ = VerdictOfVerifyCode(code);
    reason_ = X509_verify_cert_error_string(code);
    return TlsHandshake::kCertificate;
  }
  if (outcome == TlsHandshake::kDone && SSL_get0_peer_certificate(ssl_.get()) == nullptr) {
    verdict_ = CertificateVerdict::kOtherProblem;
    reason_ = "the server sent no certificate";
    return TlsHandshake::kCertificate;
  }
  // A failure the library raised for a reason other than the chain is no
  // certificate verdict (the chain was never judged).
  if (outcome == TlsHandshake::kCertificate) return TlsHandshake::kFailed;
  return outcome;
}

bool TlsStream::MadeWith(const OriginTls& tls) const { return tls.MadeNow(ssl_.get()); }

bool TlsStream::resumed() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

std::string TlsStream::serverName() const {
  const char* name = ssl_ ? SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
  return name != nullptr ? std::string(name) : std::string();
}

std::string TlsStream::protocol() const {
  const unsigned char* chosen = nullptr;
  unsigned int length = 0;
  if (ssl_) SSL_get0_alpn_selected(ssl_.get(), &chosen, &length);
  return chosen != nullptr ? std::string(reinterpret_cast<const char*>(chosen), length)
                           : std::string();
}

int TlsStream::Send(const void* data, int length, int, ByteStream* peer) {
  if (!ssl_) return kSocketError;
  if (length <= 0) return 0;
  Step step;
  step.kind = StepKind::kWrite;
  step.data = const_cast<void*>(data);
  step.length = length;
  const int n = Run(step, true, peer);
  if (n < 1) return n;
  // The records wait gathered in the BIO: they leave before Send returns.
  Step flush;
  flush.kind = StepKind::kFlush;
  const int flushed = Run(flush, true, peer);
  return flushed < 0 ? flushed : n;
}

int TlsStream::Receive(void* buffer, int capacity, int flags, ByteStream* peer) {
  if (!ssl_) return kSocketError;
  if (capacity <= 0) return 0;
  Step step;
  step.kind = (flags & kReceivePeek) != 0 ? StepKind::kPeek : StepKind::kRead;
  step.data = buffer;
  step.length = capacity;
  const int n = Run(step, false, peer);
  // A close_notify is the peer's orderly end.
  return step.state == StepState::kClosed ? kPeerClosed : n;
}

SessionLook TlsStream::PeekWaiting(ssl_st* session, SocketHandle handle, char* buffer,
                                   int capacity, int& seen) {
  seen = 0;
  ERR_clear_error();
  std::size_t n = 0;
  const int r = SSL_peek_ex(session, buffer, static_cast<std::size_t>(capacity), &n);
  if (r != 1) {
    const int error = SSL_get_error(session, r);
    ERR_clear_error();
    // A record that has only partly arrived stays in the library's buffer;
    // one without data (a key update) was taken whole.
    if (error == SSL_ERROR_WANT_READ) {
      return SSL_has_pending(session) == 1 ? SessionLook::kPartRecord : SessionLook::kNothing;
    }
    return error == SSL_ERROR_WANT_WRITE ? SessionLook::kUndecided : SessionLook::kClosed;
  }
  seen = static_cast<int>(n);
  // The peek never gets past the first record: raw bytes still on the
  // socket are the next ones, and the peer's end behind the record comes
  // after the bytes it holds (its reader takes them first).
  char probe = 0;
  ssize_t raw;
  do {
    raw = ::recv(handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (raw < 0 && errno == EINTR);
  if (raw >= 0) return SessionLook::kMoreRaw;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return SessionLook::kClosed;
  return SessionLook::kBytes;
}

SessionLook TlsStream::PeekNow(char* buffer, int capacity, int& seen) {
  seen = 0;
  if (!ssl_) return SessionLook::kClosed;
  return PeekWaiting(ssl_.get(), socket_.handle(), buffer, capacity, seen);
}

bool TlsStream::HasBuffered() const { return ssl_ && SSL_has_pending(ssl_.get()) == 1; }

int TlsStream::BytesAhead() const { return ssl_ ? SSL_pending(ssl_.get()) : 0; }

StreamWait TlsStream::Wait(const StreamWaitTerms& terms) {
  if (!terms.writable && BytesAhead() > terms.moreThan) return StreamWait::kReady;
  // Record bytes taken from the socket but not yet decrypted: the next
  // Receive decides whether they make a whole record.
  if (!terms.writable && BytesAhead() == 0 && HasBuffered()) return StreamWait::kReady;
  StreamWaitTerms raw = terms;
  raw.moreThan = 0;  // what was peeked sits decrypted here, not in the socket
  return socket_.Wait(raw);
}

SocketHandle TlsStream::Descriptor() const { return socket_.Descriptor(); }
bool TlsStream::IsAlive() const { return BytesAhead() > 0 || socket_.IsAlive(); }
bool TlsStream::PeerMayHalfClose() const { return socket_.PeerMayHalfClose(); }
bool TlsStream::IsOpen() const { return socket_.IsOpen(); }
bool TlsStream::IsAborted() const { return socket_.IsAborted(); }

void TlsStream::ShutdownSend() {
  if (!ssl_) return;
  // Only our close_notify is sent; the peer's is not waited for. A socket
  // without room keeps it waiting (in the library, or gathered in the BIO):
  // it leaves, waiting for room as Send does, before the sending side is
  // shut. A failure leaves the end to the shut alone.
  Step close;
  close.kind = StepKind::kShutdown;
  if (Run(close, true, nullptr) >= 0 && close.state == StepState::kDone) {
    Step flush;
    flush.kind = StepKind::kFlush;
    Run(flush, true, nullptr);
  }
  ERR_clear_error();
  const SocketHandle h = socket_.handle();
  if (h != kNoSocket) ::shutdown(h, SHUT_WR);
}

}  // namespace korvane
