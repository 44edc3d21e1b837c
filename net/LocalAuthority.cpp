#include "net/LocalAuthority.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "net/PemFiles.h"

namespace korvane {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kAuthorityDays = 5 * 365 + 1;  // five years, a leap day included
constexpr std::int64_t kLeafDays = 397;               // the longest browsers accept
constexpr std::int64_t kBackdate = 3600;              // for clocks a little behind ours

std::string LibraryError() {
  char text[256] = {};
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::int64_t SecondsOf(const ASN1_TIME* t) {
  std::tm parts{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &parts) != 1) return 0;
  return static_cast<std::int64_t>(::timegm(&parts));
}

bool SetSeconds(ASN1_TIME* t, std::int64_t seconds) {
  return ASN1_TIME_set(t, static_cast<time_t>(seconds)) != nullptr;
}

PkeyPtr MakeP256Key() { return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// 16 random bytes, the top bit cleared so the serial stays positive and
// takes all 16 bytes' worth of room in the encoding.
bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (number == nullptr) return false;
  const bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  return ok;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool AddNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

std::string DayText(std::int64_t now) {
  const time_t t = static_cast<time_t>(now);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

std::string SystemHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Whether `host` is a plain DNS name a leaf may carry: labels of letters,
// digits, '-' and '_', 1..63 characters each, 253 in all. No wildcard.
bool IsPlainHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  return label != 0;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// subjectAltName with the one name or address, built as structures so no
// character of the host is ever read as configuration text.
bool AddSubjectAltName(X509* cert, const std::string& host, bool address) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) return false;
  bool ok = false;
  if (address) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    if (ip != nullptr) {
      GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
      ok = true;
    }
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (dns != nullptr && ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size())) == 1) {
      GENERAL_NAME_set0_value(name, GEN_DNS, dns);
      ok = true;
    } else {
      ASN1_IA5STRING_free(dns);
    }
  }
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  if (!ok || names == nullptr || sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    sk_GENERAL_NAME_free(names);
    return false;
  }
  // Critical: the subject is empty, and then the names are all there is (a
  // browser refuses such a certificate with the extension not critical).
  ok = X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 1, X509V3_ADD_DEFAULT) == 1;
  GENERAL_NAMES_free(names);
  return ok;
}

// The parts every certificate made here shares: version 3, serial, the
// validity, the public key.
X509Ptr NewCertificate(EVP_PKEY* key, std::int64_t notBefore, std::int64_t notAfter) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !SetRandomSerial(cert.get()) ||
      !SetSeconds(X509_getm_notBefore(cert.get()), notBefore) ||
      !SetSeconds(X509_getm_notAfter(cert.get()), notAfter) ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  return cert;
}

X509Ptr MakeAuthorityCertificate(EVP_PKEY* key, std::int64_t now, const std::string& hostName) {
  X509Ptr cert = NewCertificate(key, now - kBackdate, now + kAuthorityDays * kDay);
  if (!cert) return nullptr;
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const std::string shortHost = hostName.substr(0, 64);
  if (!AddNameEntry(subject, "O", "Korvane") || !AddNameEntry(subject, "OU", shortHost) ||
      !AddNameEntry(subject, "CN", "Korvane local authority " + DayText(now)) ||
      X509_set_issuer_name(cert.get(), subject) != 1) {
    return nullptr;
  }
  X509* c = cert.get();
  if (!AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(c, c, NID_subject_key_identifier, "hash") ||
      X509_sign(c, key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return cert;
}

}  // namespace

LocalAuthority::LocalAuthority() = default;
LocalAuthority::~LocalAuthority() = default;

std::string LocalAuthority::CertificatePath() const {
  return folder_ + "/" + std::string(kCertificateName);
}

std::string LocalAuthority::KeyPath() const { return folder_ + "/" + std::string(kKeyName); }

AuthorityState LocalAuthority::Open(const std::string& folder, std::int64_t now,
                                    std::string hostName) {
  folder_ = folder.empty() ? std::string(".") : folder;
  created_ = false;
  detail_.clear();
  certificate_.reset();
  key_.reset();
  struct stat info {};
  if (::lstat(KeyPath().c_str(), &info) == 0 || errno != ENOENT) {
    state_ = Load(now);
    return state_;
  }
  bool lostRace = false;
  state_ = Create(now, hostName.empty() ? SystemHostName() : hostName, lostRace);
  // Another process made the key between the look and the create: use its.
  if (lostRace) state_ = Load(now);
  return state_;
}

AuthorityState LocalAuthority::Load(std::int64_t now) {
  std::string keyPem;
  const PemRead keyRead = ReadKeyFile(KeyPath(), keyPem, detail_);
  if (keyRead == PemRead::kOpenToOthers) return AuthorityState::kKeyOpenToOthers;
  if (keyRead != PemRead::kRead) return AuthorityState::kUnreadable;
  std::string certPem;
  const PemRead certRead = ReadPublicFile(CertificatePath(), certPem, detail_);
  if (certRead == PemRead::kMissing) return AuthorityState::kCertificateMissing;
  if (certRead != PemRead::kRead) return AuthorityState::kUnreadable;
  key_ = KeyFromPem(keyPem);
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  certificate_ = CertificateFromPem(certPem);
  if (!key_ || !certificate_ || X509_check_private_key(certificate_.get(), key_.get()) != 1) {
    detail_ = "the certificate and the key do not belong together";
    ERR_clear_error();
    return AuthorityState::kUnreadable;
  }
  return Finish(now);
}

AuthorityState LocalAuthority::Create(std::int64_t now, const std::string& hostName,
                                      bool& lostRace) {
  key_ = MakeP256Key();
  if (key_) certificate_ = MakeAuthorityCertificate(key_.get(), now, hostName);
  if (!key_ || !certificate_) {
    detail_ = LibraryError();
    return AuthorityState::kCannotCreate;
  }
  // The certificate is written beside the profile first under a temporary
  // name; the key claims its name exclusively; only then the certificate
  // takes its own. A lost race leaves the other process's files untouched.
  std::string pending;
  if (!WritePendingPublicFile(CertificatePath(), PemOfCertificate(certificate_.get()), pending,
                              detail_)) {
    return AuthorityState::kCannotCreate;
  }
  const KeyWrite written = WriteKeyFileExclusive(KeyPath(), key_.get(), detail_);
  if (written != KeyWrite::kWritten || !CommitPendingFile(pending, CertificatePath(), detail_)) {
    ::unlink(pending.c_str());
    lostRace = written == KeyWrite::kExists;
    key_.reset();
    certificate_.reset();
    return AuthorityState::kCannotCreate;
  }
  created_ = true;
  return Finish(now);
}

AuthorityState LocalAuthority::Finish(std::int64_t now) {
  notAfter_ = SecondsOf(X509_get0_notAfter(certificate_.get()));
  if (notAfter_ <= now) return AuthorityState::kExpired;
  return AuthorityState::kReady;
}

std::string LocalAuthority::Problem() const {
  const std::string key = KeyPath();
  switch (state_) {
    case AuthorityState::kReady:
      return {};
    case AuthorityState::kNotOpened:
      return "The local certificate authority has not been opened.";
    case AuthorityState::kKeyOpenToOthers:
      return "The authority's key " + key +
             " can be read by other users of this computer; HTTPS interception stays off. "
             "Make it private (chmod 600 " + key + ") and start again.";
    case AuthorityState::kCertificateMissing:
      return "The authority's key " + key + " exists without its certificate " +
             CertificatePath() +
             "; HTTPS interception stays off. Move both away to make a new authority.";
    case AuthorityState::kUnreadable:
      return "The local certificate authority in " + folder_ + " cannot be used (" + detail_ +
             "); HTTPS interception stays off.";
    case AuthorityState::kExpired:
      return "The local certificate authority " + CertificatePath() +
             " has expired; HTTPS interception stays off. Move both files away to make a new one.";
    case AuthorityState::kCannotCreate:
      return "The local certificate authority cannot be made in " + folder_ + " (" + detail_ +
             "); HTTPS interception stays off.";
  }
  return {};
}

std::string LocalAuthority::CertificatePem() const {
  return certificate_ ? PemOfCertificate(certificate_.get()) : std::string();
}

std::string LocalAuthority::Fingerprint() const { return FingerprintOf(certificate_.get()); }

bool LocalAuthority::ReadCertificate(const std::string& folder, std::string& pem,
                                     std::string& fingerprint) {
  std::string text;
  std::string detail;
  const std::string path = (folder.empty() ? std::string(".") : folder) + "/" +
                           std::string(kCertificateName);
  if (ReadPublicFile(path, text, detail) != PemRead::kRead) return false;
  const X509Ptr certificate = CertificateFromPem(text);
  if (!certificate) return false;
  pem = PemOfCertificate(certificate.get());
  fingerprint = FingerprintOf(certificate.get());
  return !pem.empty();
}

std::string LocalAuthority::FingerprintOf(x509_st* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
    return {};
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i != 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::unique_ptr<MintedLeaf> LocalAuthority::Mint(std::string_view host, std::int64_t now) const {
  const std::string name(host);
  const bool address = IsAddressLiteral(name);
  if (!ready() || notAfter_ <= now || (!address && !IsPlainHostName(host))) return nullptr;
  auto leaf = std::make_unique<MintedLeaf>();
  leaf->host = name;
  leaf->key = MakeP256Key();
  leaf->notAfter = std::min(now + kLeafDays * kDay, notAfter_);
  if (leaf->key) leaf->certificate = NewCertificate(leaf->key.get(), now - kBackdate, leaf->notAfter);
  X509* c = leaf->certificate.get();
  X509* ca = certificate_.get();
  if (c == nullptr) return nullptr;
  X509_NAME* subject = X509_get_subject_name(c);
  if ((!address && name.size() <= 64 && !AddNameEntry(subject, "CN", name)) ||
      X509_set_issuer_name(c, X509_get_subject_name(ca)) != 1 ||
      !AddExtension(c, ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(c, ca, NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(c, ca, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(c, ca, NID_subject_key_identifier, "hash") ||
      !AddExtension(c, ca, NID_authority_key_identifier, "keyid:always") ||
      !AddSubjectAltName(c, name, address) || X509_sign(c, key_.get(), EVP_sha256()) == 0) {
    ERR_clear_error();
    return nullptr;
  }
  return leaf;
}

bool LocalAuthority::CertificatePemIn(const std::string& folder, std::int64_t now,
                                      std::string& pem, std::string& problem) {
  LocalAuthority authority;
  if (authority.Open(folder, now) != AuthorityState::kReady) {
    problem = authority.Problem();
    return false;
  }
  pem = authority.CertificatePem();
  return true;
}

}  // namespace korvane
