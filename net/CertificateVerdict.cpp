#include "net/CertificateVerdict.h"

#include <openssl/x509_vfy.h>

namespace korvane {

CertificateVerdict VerdictOfVerifyCode(long code) {
  switch (code) {
    case X509_V_OK:
      return CertificateVerdict::kTrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertificateVerdict::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateVerdict::kNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CertificateVerdict::kWrongHost;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return CertificateVerdict::kSelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CertificateVerdict::kUntrustedChain;
    default:
      return CertificateVerdict::kOtherProblem;
  }
}

}  // namespace korvane
