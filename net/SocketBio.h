#pragma once
// An OpenSSL BIO over a non-blocking socket descriptor that is not its own:
// reads with recv, writes with send(MSG_NOSIGNAL) so a peer that has gone
// never raises SIGPIPE, and would-block is reported as a retry. Freeing the
// BIO leaves the descriptor open (its NetSocket closes it).

struct bio_st;

namespace korvane {

// A new BIO over `fd`, or nullptr when the library is out of memory.
bio_st* NewSocketBio(int fd);

}  // namespace korvane
