#pragma once
// An OpenSSL BIO over a non-blocking socket descriptor that is not its own:
// reads with recv, writes with send(MSG_NOSIGNAL) so a peer that has gone
// never raises SIGPIPE, and would-block is reported as a retry. Freeing the
// BIO leaves the descriptor open (its NetSocket closes it).
//
// A gathering BIO keeps written records (up to kGatherCapacity bytes) and
// sends them together on BIO_flush, so a large write costs a few sends
// rather than one per record. Its owner must flush after each write it
// wants on the wire; a flush that finds the socket full sets a write retry
// and leaves the rest gathered for the next one.

#include <cstddef>

struct bio_st;

namespace korvane {

inline constexpr std::size_t kGatherCapacity = 288 * 1024;

// A new BIO over `fd`, or nullptr when the library is out of memory.
bio_st* NewSocketBio(int fd, bool gathers = false);

}  // namespace korvane
