#pragma once
// What every intercepted connection of a running proxy shares: the local
// authority, the leaves it signed this run, the two TLS contexts (toward
// browsers and toward origin servers) and the hosts whose browser refused
// a leaf (so that the log view says so once per host and run).
//
// Opened once, at the proxy's start when interception is on or at the first
// intercepted tunnel; an authority that cannot be used (a key that others
// can read, broken files) leaves interception off for the rest of the run,
// with problem() saying why. The further roots file is read at that open.
//
// Threads: every member from any thread; Open is serialised by a mutex and
// the rest reads what it set, or has locks of its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "net/BrowserTls.h"
#include "net/LeafTable.h"
#include "net/LocalAuthority.h"
#include "net/OriginTls.h"
#include "net/TlsSessionPool.h"

namespace korvane {

class Interception {
 public:
  Interception();
  ~Interception();
  Interception(const Interception&) = delete;
  Interception& operator=(const Interception&) = delete;

  // Opens the authority in `folder` (making it there at the first use) and
  // the origin side's trust with `extraRootsFile` (may be empty). Only the
  // first call does anything; every call gives its result: true ready.
  bool Open(const std::string& folder, const std::string& extraRootsFile, std::int64_t now);
  // After a profile reload: the origin side's trust is made again with
  // `extraRootsFile` (the file is read again even when its name is the
  // same), and every kept origin session and connection is dropped, so
  // nothing verified against the old roots is used again. Nothing to do
  // (true) while interception is not ready; false when the file cannot be
  // read (problem() says so; the system's roots alone are trusted then).
  bool ReloadRoots(const std::string& extraRootsFile);
  // Whether the origin side's trust was last made with `extraRootsFile`.
  [[nodiscard]] bool RootsFileIs(const std::string& extraRootsFile) const;
  [[nodiscard]] bool opened() const;
  [[nodiscard]] bool ready() const;
  // Why interception is off (the authority's problem), or a note on the
  // further roots; empty when all is well.
  [[nodiscard]] std::string problem() const;

  // The leaf for `host`, minted at its first use; nullptr when not ready or
  // the host is no name a leaf may carry.
  std::shared_ptr<const MintedLeaf> LeafFor(std::string_view host, std::int64_t now);
  // Only once ready (a leaf was given): made by Open, so that a run without
  // interception never starts the TLS library.
  [[nodiscard]] const BrowserTls& browserSide() const { return *browserSide_; }
  [[nodiscard]] OriginTls& originSide() { return originSide_; }
  // Idle verified connections to origin servers, shared by every
  // intercepted browser connection.
  [[nodiscard]] TlsSessionPool& originConnections() { return originConnections_; }
  // The authority's certificate (PEM) and fingerprint; empty unless ready.
  [[nodiscard]] std::string CertificatePem() const;
  [[nodiscard]] std::string Fingerprint() const;

  // true the first time in this run that the browser refused `host`'s leaf.
  bool FirstRefusalOf(const std::string& host);

 private:
  mutable std::mutex openLock_;
  bool opened_ = false;      // guarded by openLock_
  bool ready_ = false;       // guarded by openLock_
  std::string problem_;      // guarded by openLock_
  std::string rootsFile_;    // guarded by openLock_: the further roots file last read
  LocalAuthority authority_;  // set under openLock_ before ready_, then read-only
  std::unique_ptr<LeafTable> leaves_;  // likewise
  std::unique_ptr<BrowserTls> browserSide_;  // likewise
  OriginTls originSide_;
  TlsSessionPool originConnections_;
  std::mutex refusalLock_;
  std::unordered_set<std::string> refusedHosts_;  // guarded by refusalLock_
};

}  // namespace korvane
