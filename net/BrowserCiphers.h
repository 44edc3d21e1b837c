#pragma once
// What the browser side offers and prefers, in the server's order: the
// suites of TLS 1.3 and 1.2 (AEAD only; the minted leaves are EC keys, so
// only the ECDSA suites of TLS 1.2 can apply) and the key-exchange groups.
//
// Bulk answers spend most of their time encrypting, and the browser as long
// decrypting, on the same machine: of the two usual fast AEADs, AES-128-GCM
// and ChaCha20-Poly1305, the one this machine's library runs faster comes
// first (measured once a run; AES-128-GCM only with a clear lead), the other
// second, AES-256-GCM last.
//
// Groups: X25519 and P-256 only. Both are what browsers send their key share
// for; a client whose first share is another group (P-384, as some system
// defaults have it, several times dearer here on both ends) is asked once
// for one of these instead.
//
// Threads: any.

namespace korvane {

class BrowserCiphers {
 public:
  enum class Faster { kAes128Gcm, kChaCha20 };

  static constexpr const char* kGroups = "X25519:P-256";

  // The faster of the two on this machine (measured at the first call; the
  // same answer afterwards). ChaCha20 when they are about as fast.
  static Faster Measured();

  // The lists for SSL_CTX_set_ciphersuites and SSL_CTX_set_cipher_list.
  static const char* Tls13Suites(Faster faster);
  static const char* Tls12Ciphers(Faster faster);
};

}  // namespace korvane
