#include "net/Interception.h"

namespace korvane {

Interception::Interception() = default;
Interception::~Interception() = default;

bool Interception::Open(const std::string& folder, const std::string& extraRootsFile,
                        std::int64_t now) {
  std::lock_guard<std::mutex> hold(openLock_);
  if (opened_) return ready_;
  opened_ = true;
  rootsFile_ = extraRootsFile;
  if (authority_.Open(folder, now) != AuthorityState::kReady) {
    problem_ = authority_.Problem();
    return false;
  }
  std::string rootsProblem;
  if (!originSide_.Load(extraRootsFile, rootsProblem)) {
    // Without the further roots the system's still hold; without a
    // context at all nothing can be verified, and nothing is intercepted.
    problem_ = "HTTPS interception: " + rootsProblem + ".";
    if (originSide_.AcquireContext() == nullptr) return false;
  }
  browserSide_ = std::make_unique<BrowserTls>();
  if (browserSide_->context() == nullptr) {
    problem_ = "HTTPS interception stays off: the TLS library cannot make a server context.";
    return false;
  }
  leaves_ = std::make_unique<LeafTable>(authority_);
  ready_ = true;
  return true;
}

bool Interception::ReloadRoots(const std::string& extraRootsFile) {
  std::lock_guard<std::mutex> hold(openLock_);
  if (!ready_) return true;
  std::string rootsProblem;
  rootsFile_ = extraRootsFile;
  const bool loaded = originSide_.Load(extraRootsFile, rootsProblem);
  originConnections_.Clear();
  problem_ = loaded ? std::string() : "HTTPS interception: " + rootsProblem + ".";
  return loaded;
}

bool Interception::RootsFileIs(const std::string& extraRootsFile) const {
  std::lock_guard<std::mutex> hold(openLock_);
  return rootsFile_ == extraRootsFile;
}

bool Interception::opened() const {
  std::lock_guard<std::mutex> hold(openLock_);
  return opened_;
}

bool Interception::ready() const {
  std::lock_guard<std::mutex> hold(openLock_);
  return ready_;
}

std::string Interception::problem() const {
  std::lock_guard<std::mutex> hold(openLock_);
  return problem_;
}

std::shared_ptr<const MintedLeaf> Interception::LeafFor(std::string_view host, std::int64_t now) {
  if (!ready()) return nullptr;
  return leaves_->Get(host, now);
}

std::string Interception::CertificatePem() const {
  return ready() ? authority_.CertificatePem() : std::string();
}

std::string Interception::Fingerprint() const {
  return ready() ? authority_.Fingerprint() : std::string();
}

bool Interception::FirstRefusalOf(const std::string& host) {
  std::lock_guard<std::mutex> hold(refusalLock_);
  return refusedHosts_.insert(host).second;
}

}  // namespace korvane
