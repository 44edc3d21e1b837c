#pragma once
// Owners for the OpenSSL objects the TLS layer keeps, usable in headers
// without including the library's own: the types are declared here by their
// structure names, and each is freed by the library's own free function
// (OpenSslFree.cpp). No folder but this one includes an OpenSSL header.

#include <memory>

struct bio_st;
struct evp_pkey_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct ssl_st;
struct x509_st;

namespace korvane {

struct OpenSslFree {
  void operator()(bio_st* p) const;
  void operator()(evp_pkey_st* p) const;
  void operator()(ssl_ctx_st* p) const;
  void operator()(ssl_session_st* p) const;
  void operator()(ssl_st* p) const;
  void operator()(x509_st* p) const;
};

using BioPtr = std::unique_ptr<bio_st, OpenSslFree>;
using PkeyPtr = std::unique_ptr<evp_pkey_st, OpenSslFree>;
using SslCtxPtr = std::unique_ptr<ssl_ctx_st, OpenSslFree>;
using SslSessionPtr = std::unique_ptr<ssl_session_st, OpenSslFree>;
using SslPtr = std::unique_ptr<ssl_st, OpenSslFree>;
using X509Ptr = std::unique_ptr<x509_st, OpenSslFree>;

}  // namespace korvane
