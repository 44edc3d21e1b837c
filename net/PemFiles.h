#pragma once
// The files of the local authority: PEM text to and from OpenSSL objects,
// and the careful reads and writes of the two files (the key private and
// never overwritten, the certificate replaced only by a whole new file).
// Used by LocalAuthority; no other folder sees these.

#include <string>

#include "net/OpenSslFree.h"

namespace korvane {

enum class PemRead {
  kRead,          // the file's text is in `out`
  kMissing,       // no such file
  kOpenToOthers,  // a key file with a group or other permission bit (not read)
  kFailed,        // not a regular file, too large, or a read error (`detail` says)
};

enum class KeyWrite {
  kWritten,  // the key file was made, mode 0600
  kExists,   // a file of that name exists (left untouched)
  kFailed,   // the folder cannot take it (`detail` says)
};

// Bounded reads (64 KiB) that never follow a symbolic link at the last step.
PemRead ReadKeyFile(const std::string& path, std::string& out, std::string& detail);
PemRead ReadPublicFile(const std::string& path, std::string& out, std::string& detail);

// Creates `path` with O_EXCL and mode 0600 and writes the key's PEM into it.
// A partly written file is removed again.
KeyWrite WriteKeyFileExclusive(const std::string& path, evp_pkey_st* key, std::string& detail);
// Writes `text` to a new temporary file beside `finalPath` (mode 0644),
// named in `pending`; CommitPendingFile renames it to `finalPath`.
bool WritePendingPublicFile(const std::string& finalPath, const std::string& text,
                            std::string& pending, std::string& detail);
bool CommitPendingFile(const std::string& pending, const std::string& finalPath,
                       std::string& detail);

std::string PemOfCertificate(x509_st* certificate);
X509Ptr CertificateFromPem(const std::string& pem);
PkeyPtr KeyFromPem(const std::string& pem);

}  // namespace korvane
