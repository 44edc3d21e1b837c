#pragma once
// One host's certificate signed by the local authority, with its private
// key. Made by LocalAuthority::Mint, kept by LeafTable, shared (read-only)
// by every browser connection that presents it.

#include <cstdint>
#include <string>

#include "net/OpenSslFree.h"

namespace korvane {

struct MintedLeaf {
  std::string host;         // the name or address literal it was made for
  X509Ptr certificate;
  PkeyPtr key;
  std::int64_t notAfter = 0;  // end of validity, seconds since 1970
};

}  // namespace korvane
