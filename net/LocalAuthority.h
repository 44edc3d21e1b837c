#pragma once
// The installation's own certificate authority, kept beside the profile as
// korvane-ca.pem (the certificate, which the user installs in a browser) and
// korvane-ca.key (its private key). The files are made at the first Open in
// their folder: an EC P-256 key, a certificate valid for five years whose
// subject names Korvane, this computer and the day it was made,
// basicConstraints CA:TRUE with pathlen 0 (critical), keyUsage keyCertSign
// and cRLSign (critical).
//
// The key file is created with O_EXCL and mode 0600: an existing key is
// never overwritten, and a key file with any group or other permission bit
// is refused (interception stays off until the user fixes the mode). The
// key never leaves this object: nothing writes it to a log, a page or a
// message.
//
// Threads: Open once, before any other call; after that every const member
// may be called from any thread at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/MintedLeaf.h"
#include "net/OpenSslFree.h"

namespace korvane {

enum class AuthorityState {
  kNotOpened,           // Open has not been called (or not yet succeeded)
  kReady,               // loaded, or created by this Open
  kKeyOpenToOthers,     // the key file has group or other permission bits
  kCertificateMissing,  // the key file exists without its certificate
  kUnreadable,          // a file cannot be read, is not PEM of the right kind, or they do not match
  kExpired,             // the certificate's validity has ended
  kCannotCreate,        // the folder cannot take the new files
};

class LocalAuthority {
 public:
  static constexpr std::string_view kCertificateName = "korvane-ca.pem";
  static constexpr std::string_view kKeyName = "korvane-ca.key";

  LocalAuthority();
  ~LocalAuthority();
  LocalAuthority(const LocalAuthority&) = delete;
  LocalAuthority& operator=(const LocalAuthority&) = delete;

  // Loads the authority kept in `folder`, or makes it there when neither
  // file exists. `now` is the time in seconds since 1970 (the certificate's
  // start and the expiry check), `hostName` the computer's name for the
  // subject (empty: the system's). The result is also state().
  AuthorityState Open(const std::string& folder, std::int64_t now, std::string hostName = {});

  [[nodiscard]] AuthorityState state() const { return state_; }
  [[nodiscard]] bool ready() const { return state_ == AuthorityState::kReady; }
  // true when this Open made the files.
  [[nodiscard]] bool created() const { return created_; }
  // A sentence for the user on what is wrong and how to mend it, naming the
  // file; empty when ready.
  [[nodiscard]] std::string Problem() const;
  [[nodiscard]] std::string CertificatePath() const;
  [[nodiscard]] std::string KeyPath() const;

  // The certificate as PEM text (what the browser installs); empty unless ready.
  [[nodiscard]] std::string CertificatePem() const;
  // SHA-256 of the certificate's DER form, as "AB:CD:..." (95 characters).
  [[nodiscard]] std::string Fingerprint() const;
  static std::string FingerprintOf(x509_st* certificate);
  [[nodiscard]] std::int64_t NotAfter() const { return notAfter_; }
  // The certificate, for building a verifier of what it signed (not owned).
  [[nodiscard]] x509_st* certificate() const { return certificate_.get(); }

  // A new leaf for `host` (a DNS name, or an IPv4 or IPv6 literal without
  // brackets): EC P-256, subjectAltName the name or the address,
  // extendedKeyUsage serverAuth, valid from an hour before `now` for at
  // most 397 days and never past the authority's own end, a random 128-bit
  // serial. nullptr when not ready, when `host` is no plain host name (a
  // wildcard, an empty label, a character outside letters, digits, '-',
  // '_' and '.') or when the authority ends before `now`.
  [[nodiscard]] std::unique_ptr<MintedLeaf> Mint(std::string_view host, std::int64_t now) const;

  // The certificate PEM of the authority in `folder`, made there first when
  // it does not exist yet (for the desktop program's export and
  // `--ca-cert`). true with `pem`, or false with `problem` set.
  static bool CertificatePemIn(const std::string& folder, std::int64_t now, std::string& pem,
                               std::string& problem);
  // The certificate kept in `folder`, read without making anything and
  // without touching the key: its PEM written anew from the parsed
  // certificate (so nothing else in the file is ever passed on) and its
  // Fingerprint. false when there is none or it is not a certificate.
  static bool ReadCertificate(const std::string& folder, std::string& pem,
                              std::string& fingerprint);

 private:
  AuthorityState Load(std::int64_t now);
  AuthorityState Create(std::int64_t now, const std::string& hostName, bool& lostRace);
  AuthorityState Finish(std::int64_t now);

  std::string folder_;
  AuthorityState state_ = AuthorityState::kNotOpened;
  bool created_ = false;
  std::string detail_;  // the system's or the library's words for a failure
  X509Ptr certificate_;
  PkeyPtr key_;
  std::int64_t notAfter_ = 0;
};

}  // namespace korvane
