#include "net/OpenSslFree.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace korvane {

void OpenSslFree::operator()(bio_st* p) const { BIO_free_all(p); }
void OpenSslFree::operator()(evp_pkey_st* p) const { EVP_PKEY_free(p); }
void OpenSslFree::operator()(ssl_ctx_st* p) const { SSL_CTX_free(p); }
void OpenSslFree::operator()(ssl_session_st* p) const { SSL_SESSION_free(p); }
void OpenSslFree::operator()(ssl_st* p) const { SSL_free(p); }
void OpenSslFree::operator()(x509_st* p) const { X509_free(p); }

}  // namespace korvane
