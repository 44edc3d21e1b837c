#include "net/BrowserCiphers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

namespace korvane {

namespace {

constexpr int kRecordBytes = 16 * 1024;  // a full record's plaintext
constexpr int kRecords = 8;
constexpr int kTries = 3;

// Seals kRecords records with `cipher`, a fresh nonce each as TLS does;
// false when the library cannot.
bool SealRecords(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, std::vector<unsigned char>& data) {
  const unsigned char key[32] = {};
  unsigned char nonce[12] = {};
  unsigned char tag[16];
  for (int r = 0; r < kRecords; ++r) {
    nonce[11] = static_cast<unsigned char>(r);
    int n = 0;
    if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), kRecordBytes) != 1 ||
        EVP_EncryptFinal_ex(ctx, data.data() + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, sizeof tag, tag) != 1) {
      return false;
    }
  }
  return true;
}

// The fastest of a few tries (the first also pays for the library's
// set-up), in nanoseconds; LLONG_MAX when the cipher is not there.
long long SealTime(const EVP_CIPHER* cipher) {
  EVP_CIPHER_CTX* ctx = cipher != nullptr ? EVP_CIPHER_CTX_new() : nullptr;
  if (ctx == nullptr) return LLONG_MAX;
  std::vector<unsigned char> data(kRecordBytes + 16);
  long long best = LLONG_MAX;
  for (int t = 0; t < kTries; ++t) {
    const auto start = std::chrono::steady_clock::now();
    if (!SealRecords(ctx, cipher, data)) {
      best = LLONG_MAX;
      break;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    best = std::min<long long>(best, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
  }
  EVP_CIPHER_CTX_free(ctx);
  return best;
}

BrowserCiphers::Faster Measure() {
  const long long aes = SealTime(EVP_aes_128_gcm());
  const long long chacha = SealTime(EVP_chacha20_poly1305());
  // Only a clear lead changes the usual order.
  const bool chachaAhead = chacha != LLONG_MAX && (aes == LLONG_MAX || chacha < aes - aes / 8);
  return chachaAhead ? BrowserCiphers::Faster::kChaCha20 : BrowserCiphers::Faster::kAes128Gcm;
}

}  // namespace

BrowserCiphers::Faster BrowserCiphers::Measured() {
  static const Faster measured = Measure();
  return measured;
}

const char* BrowserCiphers::Tls13Suites(Faster faster) {
  return faster == Faster::kChaCha20
             ? "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"
             : "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";
}

const char* BrowserCiphers::Tls12Ciphers(Faster faster) {
  return faster == Faster::kChaCha20
             ? "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
               "ECDHE-ECDSA-AES256-GCM-SHA384"
             : "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
               "ECDHE-ECDSA-AES256-GCM-SHA384";
}

}  // namespace korvane
