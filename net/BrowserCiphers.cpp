#include "net/BrowserCiphers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

namespace korvane {

namespace {

constexpr int kRecordBytes = 16 * 1024;  // a full record's plaintext
constexpr int kRecords = 16;
constexpr int kTries = 5;

// Seals kRecords records in place the way the record layer does (the key
// set once; each record its nonce, its header as additional data, its tag);
// nanoseconds, or -1 when the library cannot.
long long SealTime(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, unsigned char* data) {
  const unsigned char key[32] = {};
  unsigned char nonce[12] = {};
  const unsigned char header[5] = {23, 3, 3, 0x40, 0x11};
  unsigned char tag[16];
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nonce) != 1) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRecords; ++r) {
    nonce[11] = static_cast<unsigned char>(r);
    int n = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &n, header, sizeof header) != 1 ||
        EVP_EncryptUpdate(ctx, data, &n, data, kRecordBytes) != 1 ||
        EVP_EncryptFinal_ex(ctx, data + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, sizeof tag, tag) != 1) {
      return -1;
    }
  }
  const auto took = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
}

// The two in turn, a few times; each one's median (a try another thread
// slowed counts for little), LLONG_MAX for one the library cannot run.
void MedianTimes(long long& aes, long long& chacha) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> data(kRecordBytes + 16);
  std::vector<long long> a, c;
  for (int t = 0; ctx != nullptr && t < kTries; ++t) {
    a.push_back(SealTime(ctx, EVP_aes_128_gcm(), data.data()));
    c.push_back(SealTime(ctx, EVP_chacha20_poly1305(), data.data()));
  }
  EVP_CIPHER_CTX_free(ctx);
  const auto median = [](std::vector<long long>& v) {
    if (v.empty() || std::find(v.begin(), v.end(), -1) != v.end()) return LLONG_MAX;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  aes = median(a);
  chacha = median(c);
}

BrowserCiphers::Faster Measure() {
  long long aes = 0;
  long long chacha = 0;
  MedianTimes(aes, chacha);
  // AES-GCM's speed varies more from one minute to the next (its hardware
  // is shared with the other threads of a core; 2.2 to 4.5 GB/s were seen on
  // one machine, ChaCha20 3.1 to 3.7 meanwhile): it comes first only with a
  // clear lead.
  const bool aesAhead = aes != LLONG_MAX && (chacha == LLONG_MAX || aes < chacha - chacha / 4);
  return aesAhead ? BrowserCiphers::Faster::kAes128Gcm : BrowserCiphers::Faster::kChaCha20;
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
