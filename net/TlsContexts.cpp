// OriginTls and BrowserTls: the two shared library contexts.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "net/BrowserCiphers.h"
#include "net/BrowserTls.h"
#include "net/OriginTls.h"
#include "net/TlsStream.h"

namespace korvane {

namespace {

constexpr unsigned char kHttp11Wire[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Common to both sides: the versions, no compression, no renegotiation,
// and a peer that closes without close_notify reads as an ordinary end
// (HTTP's own framing tells a cut answer).
void CommonOptions(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Buffers are kept while a connection lives rather than freed after
  // every record: a bulk answer writes thousands of records.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength,
                 const unsigned char* offered, unsigned int offeredLength, void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, kHttp11Wire, sizeof kHttp11Wire, offered,
                            offeredLength) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* tls = static_cast<OriginTls*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  auto* stream = static_cast<TlsStream*>(SSL_get_app_data(ssl));
  if (tls == nullptr || stream == nullptr || stream->sessionKey().empty()) return 0;
  // A ticket that arrives after the roots were loaded again belongs to a
  // connection verified against the old ones.
  if (!tls->MadeNow(ssl)) return 0;
  tls->KeepSession(stream->sessionKey(), session);
  return 1;  // the table holds the reference now
}

// The proxy has no client certificate to give: note the request, so the
// connection ends with its own reason, and send none.
int NoClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
  if (auto* stream = static_cast<TlsStream*>(SSL_get_app_data(ssl))) stream->NoteCertificateAsked();
  return 0;
}

// Server side: the leaf is chosen once the browser's hello (and the name
// it asks for) has been read.
int PresentLeaf(SSL* ssl, void*) {
  auto* stream = static_cast<TlsStream*>(SSL_get_app_data(ssl));
  return stream != nullptr && stream->PresentLeaf() ? 1 : 0;
}

}  // namespace

OriginTls::OriginTls() = default;
OriginTls::~OriginTls() = default;

bool OriginTls::Load(const std::string& extraRootsFile, std::string& problem) {
  SslCtxPtr made(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ctx = made.get();
  if (ctx == nullptr) {
    problem = "the TLS library cannot make a client context";
    PutInPlace(std::move(made));
    return false;
  }
  CommonOptions(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_alpn_protos(ctx, kHttp11Wire, sizeof kHttp11Wire);
  SSL_CTX_set_app_data(ctx, this);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);
  SSL_CTX_set_client_cert_cb(ctx, NoClientCertificate);
  bool ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
  if (!ok) problem = "the system's trust store cannot be read";
  if (!extraRootsFile.empty() &&
      SSL_CTX_load_verify_locations(ctx, extraRootsFile.c_str(), nullptr) != 1) {
    problem = "the further roots in " + extraRootsFile + " cannot be read";
    ok = false;
  }
  ERR_clear_error();
  PutInPlace(std::move(made));
  return ok;
}

void OriginTls::PutInPlace(SslCtxPtr context) {
  {
    std::lock_guard<std::mutex> hold(contextLock_);
    context_.swap(context);
  }
  // The sessions go with the roots they were verified against.
  std::lock_guard<std::mutex> hold(sessionLock_);
  sessions_.clear();
}

SslCtxPtr OriginTls::AcquireContext() const {
  std::lock_guard<std::mutex> hold(contextLock_);
  if (!context_) return nullptr;
  SSL_CTX_up_ref(context_.get());
  return SslCtxPtr(context_.get());
}

bool OriginTls::MadeNow(const ssl_st* session) const {
  std::lock_guard<std::mutex> hold(contextLock_);
  return session != nullptr && context_ && SSL_get_SSL_CTX(session) == context_.get();
}

SslSessionPtr OriginTls::SessionFor(const std::string& key) {
  std::lock_guard<std::mutex> hold(sessionLock_);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return nullptr;
  if (SSL_SESSION_is_resumable(found->second.get()) != 1) {
    sessions_.erase(found);
    return nullptr;
  }
  SSL_SESSION_up_ref(found->second.get());
  return SslSessionPtr(found->second.get());
}

void OriginTls::KeepSession(const std::string& key, ssl_session_st* session) {
  SslSessionPtr owned(session);
  std::lock_guard<std::mutex> hold(sessionLock_);
  // Bounded: a full table starts over (sessions are only a speed-up).
  if (sessions_.size() >= kSessionCapacity && sessions_.find(key) == sessions_.end()) {
    sessions_.clear();
  }
  sessions_[key] = std::move(owned);
}

BrowserTls::BrowserTls() : context_(SSL_CTX_new(TLS_server_method())) {
  SSL_CTX* ctx = context_.get();
  if (ctx == nullptr) return;
  CommonOptions(ctx);
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  const BrowserCiphers::Faster faster = BrowserCiphers::Measured();
  SSL_CTX_set_ciphersuites(ctx, BrowserCiphers::Tls13Suites(faster));
  SSL_CTX_set_cipher_list(ctx, BrowserCiphers::Tls12Ciphers(faster));
  SSL_CTX_set1_groups_list(ctx, BrowserCiphers::kGroups);
  ERR_clear_error();
  SSL_CTX_set_alpn_select_cb(ctx, SelectHttp11, nullptr);
  SSL_CTX_set_cert_cb(ctx, PresentLeaf, nullptr);
}

BrowserTls::~BrowserTls() = default;

}  // namespace korvane
