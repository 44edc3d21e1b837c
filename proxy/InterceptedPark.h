#pragma once
// Where an intercepted browser connection waits for its next request without
// holding a worker. Its descriptor alone cannot carry it on (the TLS session
// with the browser lives in this process), so the session and the tunnel's
// host go with it: the event loop watches the descriptor and, once bytes
// arrive (or the browser leaves), hands the connection back to the workers
// (WorkerPool::Offer) with this object as what it carries
// (ProxyWorker::carried). The worker that takes it goes on with the
// requests inside the session, as the one that parked it would have.
//
// Whoever parks must first make sure the session holds no bytes already
// decrypted or received (TlsStream::BytesAhead, HasBuffered): a wait on the
// descriptor would never see them.
//
// The limits are those of a parked plain connection: closed when silent for
// the keep-alive idle limit, and when the loop stops. The request header's
// own limit (Timeout from its first byte) is kept by the worker that reads
// it, since only the session can tell where a header begins.
//
// Threads: Park from any thread; the watch runs on the loop thread; the
// object is then the taking worker's.

#include <chrono>

#include "net/CarriedState.h"
#include "net/NetSocket.h"
#include "net/OpenSslFree.h"
#include "proxy/TunnelRequest.h"

namespace korvane {

class EventLoop;
class WorkerPool;

class InterceptedPark final : public CarriedState {
 public:
  InterceptedPark(SslPtr session, TunnelTarget target)
      : session(std::move(session)), target(std::move(target)) {}

  SslPtr session;       // the browser's TLS session, over the parked descriptor
  TunnelTarget target;  // the host and port of the CONNECT it was opened with

  // Parks `handle` (owned from now on: closed or offered to `pool`) with
  // `session` and `target`. false when the loop is not running; the
  // connection is closed then.
  static bool Park(EventLoop& loop, WorkerPool& pool, SocketHandle handle, SslPtr session,
                   TunnelTarget target, std::chrono::milliseconds idle);
};

}  // namespace korvane
