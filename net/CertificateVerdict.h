#pragma once
// What checking an origin server's certificate found. There is no verdict
// that lets a failed check through: every one but kTrusted ends the
// request with an error page.

#include <string_view>

namespace korvane {

enum class CertificateVerdict {
  kTrusted,                 // the chain leads to a trusted root and names the host
  kExpired,                 // a certificate of the chain is past its end
  kNotYetValid,             // a certificate of the chain starts in the future
  kWrongHost,               // the server's certificate names neither the host nor its address
  kSelfSigned,              // the chain is one certificate, or ends in one, signed by itself and not trusted
  kUntrustedChain,          // the chain leads to no root in the trust store
  kClientCertificateAsked,  // the server asks for a client certificate, which the proxy has none of
  kOtherProblem,            // any other failed check (a bad signature, purpose, revocation, ...)
};

// The verdict for a result code of the library's chain check (0 is kTrusted).
CertificateVerdict VerdictOfVerifyCode(long code);

// The reason shown for kClientCertificateAsked.
inline constexpr std::string_view kClientCertificateReason =
    "the server asks for a client certificate; add it to PassHosts";

}  // namespace korvane
