#include "proxy/AuthorityPage.h"

#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "net/LocalAuthority.h"

namespace korvane {

namespace {

bool ReadAuthority(const ProxySettings& settings, std::string& pem, std::string& fingerprint) {
  const std::string folder = ProxyService::AuthorityFolder(settings.GetProfilePath()).string();
  return LocalAuthority::ReadCertificate(folder, pem, fingerprint);
}

}  // namespace

SelfAnswer AnswerAuthorityCertificate(const SelfRequest& request) {
  SelfAnswer answer;
  std::string fingerprint;
  if (!ReadAuthority(request.settings, answer.body, fingerprint)) {
    answer.status = 404;
    return answer;
  }
  answer.contentType = "application/x-pem-file";
  return answer;
}

std::string AuthorityFingerprint(const ProxySettings& settings) {
  std::string pem;
  std::string fingerprint;
  return ReadAuthority(settings, pem, fingerprint) ? fingerprint : std::string();
}

}  // namespace korvane
