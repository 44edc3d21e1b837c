#pragma once
// The proxy's own page /ca.pem: the certificate of the local authority of
// HTTPS interception, for the user to install in a browser. Only the
// certificate is ever served (parsed and written anew); the key is never
// read here. 404 while no authority has been made.

#include <string>

#include "proxy/SelfAnswer.h"
#include "proxy/SelfRequest.h"

namespace korvane {

class ProxySettings;

SelfAnswer AnswerAuthorityCertificate(const SelfRequest& request);

// The SHA-256 fingerprint of the authority beside the profile of
// `settings`, or empty when there is none.
std::string AuthorityFingerprint(const ProxySettings& settings);

}  // namespace korvane
