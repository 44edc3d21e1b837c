#pragma once
// The server side's TLS settings toward the browser, shared by every
// intercepted connection: TLS 1.2 and 1.3 only, ALPN http/1.1 only (a
// browser that offers only other protocols gets none chosen, which means
// HTTP/1.1), the suites and groups of BrowserCiphers in the server's order.
// Each connection presents the leaf minted for its host.
//
// Threads: made once; then used from any thread.

#include "net/OpenSslFree.h"

namespace korvane {

class BrowserTls {
 public:
  BrowserTls();
  ~BrowserTls();
  BrowserTls(const BrowserTls&) = delete;
  BrowserTls& operator=(const BrowserTls&) = delete;

  // null when the library could not make the context.
  [[nodiscard]] ssl_ctx_st* context() const { return context_.get(); }

 private:
  SslCtxPtr context_;
};

}  // namespace korvane
