#pragma once
// Certificates for tests, made at test time with OpenSSL (nothing of the
// kind is kept in the tree): PEM files, a self-signed leaf, a look inside a
// certificate. Header-only; a test binary that includes it links OpenSSL.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "net/MintedLeaf.h"
#include "net/OpenSslFree.h"

namespace korvane::ktest {

// Seconds in a day, and a fixed moment (2026-12-31 12:00 UTC) that keeps the
// dates in a certificate's subject known.
inline constexpr std::int64_t kDay = 86400;
inline constexpr std::int64_t kMadeAt = 1798718400;

inline std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

inline std::string PemOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

inline X509Ptr CertificateOf(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::int64_t SecondsOf(const ASN1_TIME* t) {
  std::tm parts{};
  ASN1_TIME_to_tm(t, &parts);
  return static_cast<std::int64_t>(::timegm(&parts));
}

// A leaf for `host` (DNS name) that signs itself, valid around `now`.
inline std::unique_ptr<MintedLeaf> SelfSignedLeaf(const std::string& host, std::int64_t now) {
  auto leaf = std::make_unique<MintedLeaf>();
  leaf->host = host;
  leaf->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  leaf->certificate.reset(X509_new());
  X509* c = leaf->certificate.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
  ASN1_TIME_set(X509_getm_notBefore(c), static_cast<time_t>(now - 3600));
  ASN1_TIME_set(X509_getm_notAfter(c), static_cast<time_t>(now + 86400));
  X509_set_pubkey(c, leaf->key.get());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(c, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
  const std::string san = "DNS:" + host;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  X509_add_ext(c, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(c, leaf->key.get(), EVP_sha256());
  leaf->notAfter = now + 86400;
  return leaf;
}

}  // namespace korvane::ktest
