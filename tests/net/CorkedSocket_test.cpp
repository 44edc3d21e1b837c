#include "net/CorkedSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

#include "net/NetSocket.h"
#include "net/TlsStream.h"
#include "support/LoopbackPair.h"

using namespace korvane;

namespace {

int CorkOf(SocketHandle h) {
  int on = -1;
  socklen_t size = sizeof on;
  ::getsockopt(h, IPPROTO_TCP, TCP_CORK, &on, &size);
  return on;
}

// A plain socket is corked while the object lives. A stream that encrypts
// is left alone: it sends whole records, and a cork would hold a record's
// tail back while its sender waits under the limit on unsent bytes a stored
// file is sent with (until the cork's timer).
TEST(CorkedSocketTest, CorksPlainSocketsOnly) {
  loopback::Pair pair;
  ASSERT_TRUE(pair.Open());
  TlsStream tls(pair.server);
  const struct {
    const char* what;
    ByteStream* stream;
    int whileCorked;
  } kCases[] = {{"plain", &pair.server, 1}, {"TLS", &tls, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      CorkedSocket corked(*c.stream);
      EXPECT_EQ(c.whileCorked, CorkOf(pair.server.handle()));
      corked.Flush();
      EXPECT_EQ(c.whileCorked, CorkOf(pair.server.handle()));
    }
    EXPECT_EQ(0, CorkOf(pair.server.handle()));
  }
}

}  // namespace
